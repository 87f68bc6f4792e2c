// The LCD configuration file: look-ups, shared menus, the layout written, the
// sample file shipped with the writer, and damaged files refused.

#include "ByteStream.h"
#include "ForeignFiles.h"
#include "WriterPrint.h"
#include "WriterTestSupport.h"
#include "lcdfile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

// Two configurations sharing the menu "Energy" and the frame "Total".
std::unique_ptr<TLCDFile> TwoConfigs()
{
    // Menus and frames are created once and handed out as pointers; the configurations below only
    // refer to them, so "Energy" and "Total" are the same objects in ABC and ABC3.
    auto f = std::make_unique<TLCDFile>();
    TItem* energy = f->AddMenu(10, 1, QStringLiteral("Энергия"));
    TItem* net = f->AddMenu(20, 3, QStringLiteral("Сеть"));
    TItem* total = f->AddFrame(100, 1, QStringLiteral("Сумма"));
    TItem* t1 = f->AddFrame(101, 2, QStringLiteral("Тариф 1"));
    TItem* volts = f->AddFrame(102, 9, QStringLiteral("Напряжение"));
    // ABC's single menu lists two frames; ABC3 reuses the same energy and total pointers, which
    // the saved file must keep as references rather than copies.
    f->AddConfig(QStringLiteral("ABC")).menus.push_back({energy, {total, t1}});
    TConfig& abc3 = f->AddConfig(QStringLiteral("ABC3"));
    abc3.menus.push_back({energy, {total}});
    abc3.menus.push_back({net, {volts}});
    // A configuration with no menus; being added last, it ends the saved file, which the layout
    // test below relies on.
    f->AddConfig(QStringLiteral("EMPTY"));
    return f;
}

TEST(LCDFile, DetectConfigTakesTheLongestNameInTheType)
{
    const auto f = TwoConfigs();
    // DetectConfig looks for each configuration's name inside the type. "SARNABC3.0001" contains
    // both "ABC" and "ABC3", and the longer "ABC3" wins; "xABCx3" contains only "ABC", because the
    // 3 is not adjacent.
    const struct
    {
        const char* Type;
        const char* Expected; // nullptr: none
    } cases[] = {
        {"SARNABC3.0001", "ABC3"},
        {"xABCx3", "ABC"},
        {"ABC", "ABC"},
        {"abc3", nullptr}, // the type is compared with letter case
        {"", nullptr},
        {"EMPTY", "EMPTY"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Type);
        const TConfig* found = f->DetectConfig(QString::fromLatin1(c.Type));
        if (!c.Expected) {
            EXPECT_EQ(found, nullptr);
        } else {
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(found->name, QLatin1String(c.Expected));
        }
    }
    // Of equally long names the first; an empty name never matches.
    TLCDFile g;
    // An empty name is contained in every string, so "XY" yielding nothing shows such a name is
    // skipped; "AB" and "BC" are both two letters long and both inside "ABC", so the earlier one
    // is chosen.
    g.AddConfig(QString());
    g.AddConfig(QStringLiteral("AB"));
    g.AddConfig(QStringLiteral("BC"));
    ASSERT_NE(g.DetectConfig(QStringLiteral("ABC")), nullptr);
    EXPECT_EQ(g.DetectConfig(QStringLiteral("ABC"))->name, QLatin1String("AB"));
    EXPECT_EQ(g.DetectConfig(QStringLiteral("XY")), nullptr);
}

TEST(LCDFile, LookUpsByNameAndId)
{
    const auto f = TwoConfigs();
    // Unlike DetectConfig, the look-up by name ignores letter case but needs the whole name, so
    // "ABC 3" matches nothing.
    ASSERT_NE(f->GetConfigByName(QStringLiteral("abc3")), nullptr);
    EXPECT_EQ(f->GetConfigByName(QStringLiteral("abc3"))->name, QLatin1String("ABC3"));
    EXPECT_EQ(f->GetConfigByName(QStringLiteral("abc"))->name, QLatin1String("ABC"));
    EXPECT_EQ(f->GetConfigByName(QStringLiteral("ABC 3")), nullptr);
    EXPECT_EQ(f->GetMenuByID(20)->name, QStringLiteral("Сеть"));
    EXPECT_EQ(f->GetMenuByID(30), nullptr);
    EXPECT_EQ(f->GetFrameByID(101)->code, 2);
    // 10 is a menu's id; the frame look-up searches only the frames.
    EXPECT_EQ(f->GetFrameByID(10), nullptr);
}

TEST(LCDFile, SharedMenusAreStoredOnceAndStayShared)
{
    const auto f = TwoConfigs();
    // The file opens with an int32 format number and an int32 menu count. The name's UTF-16 bytes
    // occur exactly once, so the menu shared by two configurations is written a single time and
    // referred to by position.
    const QByteArray b = f->SaveToBytes();
    // Format 1; two menus; the name "Энергия" once in the whole file.
    EXPECT_EQ(qFromLittleEndian<qint32>(b.constData()), 1);
    EXPECT_EQ(qFromLittleEndian<qint32>(b.constData() + 4), 2);
    const QString energy = QStringLiteral("Энергия");
    const QByteArray energyBytes(reinterpret_cast<const char*>(energy.utf16()), energy.size() * 2);
    EXPECT_EQ(b.count(energyBytes), 1);
    // The configuration without menus ends the file: its name, then menu count 0.
    EXPECT_EQ(b.right(4), QByteArray(4, '\0'));
    // Before the final count come the five UTF-16 characters of "EMPTY", 10 bytes, after their
    // int32 length.
    const QString empty = QStringLiteral("EMPTY");
    EXPECT_EQ(b.mid(b.size() - 4 - 10, 10),
              QByteArray(reinterpret_cast<const char*>(empty.utf16()), 10));

    QString error;
    const auto g = TLCDFile::LoadFromBytes(b, error);
    ASSERT_TRUE(g) << error.toStdString();
    ASSERT_EQ(g->configs().size(), 3u);
    // After loading, both configurations point at the very same menu and frame objects, owned by
    // the loaded file's own lists; saving again reproduces the input byte for byte.
    const TConfig& abc = g->configs()[0];
    const TConfig& abc3 = g->configs()[1];
    EXPECT_EQ(abc.menus[0].item, abc3.menus[0].item);
    EXPECT_EQ(abc.menus[0].item, g->menus()[0].get());
    EXPECT_EQ(abc.menus[0].frames[0], abc3.menus[0].frames[0]);
    EXPECT_EQ(abc3.menus[1].frames[0]->name, QStringLiteral("Напряжение"));
    EXPECT_TRUE(g->configs()[2].menus.empty());
    EXPECT_EQ(g->SaveToBytes(), b);
}

TEST(LCDFile, AReferenceOutsideTheListsIsWrittenAsMinusOneAndRefused)
{
    auto f = TwoConfigs();
    // This item belongs to none of the file's lists, so the writer has no position for it.
    TItem stray{1, 1, QStringLiteral("stray")};
    f->AddConfig(QStringLiteral("BAD")).menus.push_back({&stray, {}});
    const QByteArray b = f->SaveToBytes();
    // The stray menu is saved as position -1 followed by a frame count of 0, the last 8 bytes.
    EXPECT_EQ(b.right(8), QByteArray("\xFF\xFF\xFF\xFF\0\0\0\0", 8));
    QString error;
    EXPECT_FALSE(TLCDFile::LoadFromBytes(b, error));
    EXPECT_EQ(error, QString::fromUtf16(LCDErrorDamaged));
}

TEST(LCDFile, PositionsOutsideTheListsAreRefused)
{
    const QByteArray good = TwoConfigs()->SaveToBytes();
    // Offsets of the first configuration's menu position and first frame position.
    const qsizetype config = good.indexOf(QByteArray("A\0B\0C\0", 6)) - 4;
    const qsizetype menuPos = config + 4 + 6 + 4;
    const qsizetype framePos = menuPos + 8;
    ASSERT_EQ(qFromLittleEndian<qint32>(good.constData() + menuPos), 0);
    ASSERT_EQ(qFromLittleEndian<qint32>(good.constData() + framePos), 0);
    // With two menus the valid positions are 0 and 1, and with three frames 0 to 2; each patched
    // value lies just outside, or below zero.
    for (auto [at, value] : {std::pair{menuPos, 2}, {menuPos, -1}, {framePos, 3}, {framePos, -7}}) {
        SCOPED_TRACE(testing::Message() << at << " := " << value);
        QByteArray bad = good;
        qToLittleEndian<qint32>(value, bad.data() + at);
        QString error;
        EXPECT_FALSE(TLCDFile::LoadFromBytes(bad, error));
        EXPECT_EQ(error, QString::fromUtf16(LCDErrorDamaged));
    }
}

// A file takes no more than the format can mean: names of at most 128 characters (the editor's
// name column), at most 100 menus in a configuration and 100 frames in a menu (the codes are
// two decimal digits). One beyond each limit refuses the file; the limit itself loads.
TEST(LCDFile, NamesAndCountsBeyondWhatTheFormatCanMeanAreRefused)
{
    // 128 characters is the limit and loads; the cases add one character, one menu or one frame on
    // top of it.
    const QString longest(128, QChar(u'Ж'));
    const struct
    {
        const char* Name;
        std::function<void(TLCDFile&, TItem* menu, TItem* frame, int extra)> Fill;
    } cases[] = {
        {"menu name",
         [&](TLCDFile& f, TItem*, TItem*, int extra) {
             f.AddMenu(2, 2, longest + QString(extra, u'x'));
         }},
        {"frame name",
         [&](TLCDFile& f, TItem*, TItem*, int extra) {
             f.AddFrame(2, 2, longest + QString(extra, u'x'));
         }},
        {"configuration name",
         [&](TLCDFile& f, TItem*, TItem*, int extra) {
             f.AddConfig(longest + QString(extra, u'x'));
         }},
        {"menus of a configuration",
         [](TLCDFile& f, TItem* menu, TItem* frame, int extra) {
             TConfig& c = f.AddConfig(QStringLiteral("C"));
             for (int i = 0; i < 100 + extra; ++i)
                 c.menus.push_back({menu, {frame}});
         }},
        {"frames of a menu",
         [](TLCDFile& f, TItem* menu, TItem* frame, int extra) {
             f.AddConfig(QStringLiteral("C"))
                 .menus.push_back({menu, std::vector<const TItem*>(size_t(100 + extra), frame)});
         }},
    };
    for (const auto& c : cases) {
        for (int extra : {0, 1}) {
            SCOPED_TRACE(testing::Message() << c.Name << " +" << extra);
            TLCDFile f;
            TItem* menu = f.AddMenu(1, 1, QStringLiteral("M"));
            TItem* frame = f.AddFrame(1, 1, QStringLiteral("F"));
            c.Fill(f, menu, frame, extra);
            QString error;
            const auto loaded = TLCDFile::LoadFromBytes(f.SaveToBytes(), error);
            // Only the case at the limit may load; one beyond must be refused with the
            // damaged-file text.
            EXPECT_EQ(loaded != nullptr, extra == 0) << error.toStdString();
            if (extra) {
                EXPECT_EQ(error, QString::fromUtf16(LCDErrorDamaged));
            }
        }
    }
}

// Under AddressSanitizer this also proves that nothing is read past the data.
TEST(LCDFile, TruncatedAtEveryOffsetIsRefusedAndCorruptionNeverCrashes)
{
    const QByteArray full = TwoConfigs()->SaveToBytes();
    QString error;
    // Every prefix shorter than the whole file, including the empty one, must be refused.
    for (int len = 0; len < full.size(); ++len) {
        const QByteArray cut(full.constData(), len);
        EXPECT_FALSE(TLCDFile::LoadFromBytes(cut, error)) << "length " << len;
    }
    // Each byte in turn is overwritten with each of these values. A change inside a name can still
    // load, so loading is allowed, but the result must be consistent.
    for (int at = 0; at < full.size(); ++at) {
        for (char value : {'\xFF', '\x7F', '\x80', '\x00', '\x01'}) {
            QByteArray bad(full.constData(), full.size());
            bad[at] = value;
            const auto f = TLCDFile::LoadFromBytes(bad, error);
            if (!f)
                continue;
            // Whatever loaded refers only to items of its own lists.
            auto owns = [](const auto& list, const TItem* item) {
                return std::any_of(list.begin(), list.end(),
                                   [&](const auto& p) { return p.get() == item; });
            };
            for (const TConfig& c : f->configs())
                for (const TMenu& m : c.menus) {
                    EXPECT_TRUE(owns(f->menus(), m.item)) << "offset " << at;
                    for (const TItem* frame : m.frames)
                        EXPECT_TRUE(owns(f->frames(), frame)) << "offset " << at;
                }
        }
    }
}

TEST(LCDFile, AMissingFileIsNoErrorAnUnreadableOneIs)
{
    QTemporaryDir dir;
    // Prefilled so that a missing file is shown to clear the error text rather than leave the old
    // one.
    QString error = QStringLiteral("stale");
    EXPECT_FALSE(TLCDFile::LoadIfPresent(dir.filePath(QStringLiteral("SarnWrite.LCD")), error));
    EXPECT_TRUE(error.isEmpty());

    const QString path = dir.filePath(QStringLiteral("x.LCD"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Format 1 and a menu count of 5, with no menu data following.
    file.write("\x01\0\0\0\x05\0\0\0", 8); // five menus promised, none there
    file.close();
    EXPECT_FALSE(TLCDFile::LoadIfPresent(path, error));
    EXPECT_EQ(error, QString::fromUtf16(LCDErrorDamaged));

    ASSERT_TRUE(TwoConfigs()->SaveToFile(path, error));
    const auto f = TLCDFile::LoadIfPresent(path, error);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->configs().size(), 3u);
    // The LCD file is named after the program beside it, with ".exe" dropped and ".LCD" appended.
    EXPECT_EQ(LCDFileNameFor(QStringLiteral("/opt/sarn/bin/SarnWrite")),
              QStringLiteral("/opt/sarn/bin/SarnWrite.LCD"));
    EXPECT_EQ(LCDFileNameFor(QStringLiteral("C:/Sarn/SarnWrite.exe")),
              QStringLiteral("C:/Sarn/SarnWrite.LCD"));
}

// What is not a regular file is refused without waiting for or reading from it; a
// file larger than any catalogue before anything is read.
TEST(LCDFile, NonRegularAndOversizedFilesAreRefusedUnread)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Each of the three special files must fail with the not-a-regular-file error for its own
    // path.
    const QList<TSpecialFile> special = NonRegularFiles(dir.path(), QStringLiteral(".LCD"));
    ASSERT_EQ(special.size(), 3);
    for (const TSpecialFile& c : special) {
        SCOPED_TRACE(c.What);
        QString error;
        EXPECT_FALSE(TLCDFile::LoadIfPresent(c.Path, error));
        EXPECT_EQ(error, NotRegularFileError(c.Path));
    }
    const QString huge = dir.filePath(QStringLiteral("huge.LCD"));
    // One byte over the limit, and 1536 << 20 = 1,610,612,736 bytes; both are refused with the
    // too-large error naming the limit.
    for (const qint64 size : {LCDMaxFileSize + 1, qint64(1536) << 20}) {
        SCOPED_TRACE(size);
        ASSERT_TRUE(MakeSparseFile(huge, size));
        QString error;
        EXPECT_FALSE(TLCDFile::LoadFromFile(huge, error));
        EXPECT_EQ(error, FileTooLargeError(huge, LCDMaxFileSize));
    }
}

TEST(LCDFile, TheSampleFileServesTheEmulatorsMeterTypes)
{
    QString error;
    const auto f = TLCDFile::LoadFromFile(QStringLiteral(SARN_SAMPLE_LCD), error);
    ASSERT_TRUE(f) << error.toStdString();
    const struct
    {
        const char* Type;
        const char* Config;
    } cases[] = {
        {"SARNKT112.1001", "SARNKT1"},
        {"SARNKT301.2001", "SARNKT3"},
        {"SARNKT348.0201", "SARNKT348"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Type);
        const TConfig* config = f->DetectConfig(QString::fromLatin1(c.Type));
        ASSERT_NE(config, nullptr);
        EXPECT_EQ(config->name, QLatin1String(c.Config));
        EXPECT_FALSE(config->menus.empty());
        for (const TMenu& m : config->menus)
            EXPECT_FALSE(m.frames.empty()) << m.item->name.toStdString();
    }
    // No configuration name of the sample occurs in this type.
    EXPECT_EQ(f->DetectConfig(QStringLiteral("SARNDX999.0001")), nullptr);
    // The three share their menus.
    EXPECT_EQ(f->configs()[0].menus[0].item, f->configs()[1].menus[0].item);
}

// The window keeps the configuration it applied while more are added.
TEST(LCDFile, ConfigurationReferencesSurviveLaterAdditions)
{
    TLCDFile f;
    // The test keeps a reference and a pointer to this configuration and checks that 500 later
    // additions leave them valid, so the configuration storage must not move existing elements
    // when it grows.
    TConfig& first = f.AddConfig(QStringLiteral("ABC"));
    first.menus.push_back(TMenu{f.AddMenu(1, 1, QStringLiteral("Энергия")), {}});
    // "SARNABC301" contains "ABC", the only configuration so far.
    const TConfig* detected = f.DetectConfig(QStringLiteral("SARNABC301"));
    ASSERT_EQ(detected, &first);
    for (int i = 0; i < 500; ++i)
        f.AddConfig(QStringLiteral("T%1").arg(i));
    EXPECT_EQ(&f.configs().front(), &first);
    EXPECT_EQ(f.GetConfigByName(QStringLiteral("abc")), detected);
    EXPECT_EQ(detected->name, QLatin1String("ABC"));
    ASSERT_EQ(detected->menus.size(), 1u);
    EXPECT_EQ(detected->menus[0].item->name, QStringLiteral("Энергия"));
}

} // namespace
