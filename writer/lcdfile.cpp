#include "lcdfile.h"

#include "ByteStream.h"
#include "wTrans.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QSaveFile>

namespace {

constexpr TTextKey kLCDErrorDamaged{
    "LCDDamaged", u"Файл конфигурации LCD повреждён или неполон: его содержимое не соответствует формату."};

} // namespace

const char16_t* const LCDErrorDamaged = kLCDErrorDamaged.Text;

namespace {

constexpr int32_t FormatNumber = 1;
// The smallest size of each kind of entry, so that no count can promise more
// entries than the bytes left could hold.
constexpr int MinItemSize = 12;  // id, code, empty name
constexpr int MinConfigSize = 8; // empty name, menu count
constexpr int MinMenuSize = 8;   // position, frame count
constexpr int PositionSize = 4;
// What the file can mean: a name longer than the editor's name column (128 characters) is
// no name of a menu, frame or meter type; a configuration offers at most one menu per menu
// code and a menu one frame per frame code, and both codes are two decimal digits in an LCD
// entry (MMFFSS). Files beyond that are refused as damaged, so that no count or name can
// make the writer (or a dump) hold or print more than the meter could ever use.
constexpr qsizetype MaxNameLength = 128;
constexpr size_t MaxMenusPerConfig = 100;
constexpr size_t MaxFramesPerMenu = 100;

bool ReadName(TByteReader& r, QString& name)
{
    name = r.Str();
    return r.Ok() && name.size() <= MaxNameLength;
}

bool ReadItems(TByteReader& r, std::vector<std::unique_ptr<TItem>>& items)
{
    size_t n = 0;
    if (!r.Count(MinItemSize, n))
        return false;
    items.reserve(n);
    for (size_t i = 0; i < n && r.Ok(); ++i) {
        auto item = std::make_unique<TItem>();
        item->id = r.I32();
        item->code = r.I32();
        if (!ReadName(r, item->name))
            return false;
        items.push_back(std::move(item));
    }
    return r.Ok();
}

void WriteItems(QByteArray& out, const std::vector<std::unique_ptr<TItem>>& items)
{
    AppendI32(out, int32_t(items.size()));
    for (const auto& item : items) {
        AppendI32(out, item->id);
        AppendI32(out, item->code);
        AppendStr(out, item->name);
    }
}

int32_t PositionOf(const std::vector<std::unique_ptr<TItem>>& items, const TItem* item)
{
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].get() == item)
            return int32_t(i);
    return -1;
}

// Latin letters compared without case, every other character as it stands.
bool SameNameLatin(const QString& a, const QString& b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        char16_t x = a.at(i).unicode(), y = b.at(i).unicode();
        if (x >= u'a' && x <= u'z')
            x = char16_t(x - 32);
        if (y >= u'a' && y <= u'z')
            y = char16_t(y - 32);
        if (x != y)
            return false;
    }
    return true;
}

} // namespace

std::unique_ptr<TLCDFile> TLCDFile::LoadFromBytes(const QByteArray& bytes, QString& error)
{
    auto f = std::make_unique<TLCDFile>();
    TByteReader r(bytes.constData(), size_t(bytes.size()));
    r.I32(); // format number
    bool ok = r.Ok() && ReadItems(r, f->FMenus) && ReadItems(r, f->FFrames);
    size_t configs = 0;
    ok = ok && r.Count(MinConfigSize, configs);
    for (size_t c = 0; ok && c < configs; ++c) {
        TConfig config;
        size_t menus = 0;
        ok = ReadName(r, config.name) && r.Count(MinMenuSize, menus) && menus <= MaxMenusPerConfig;
        if (ok)
            config.menus.reserve(menus);
        for (size_t m = 0; ok && m < menus; ++m) {
            TMenu menu;
            const int32_t at = r.I32();
            size_t frames = 0;
            ok = r.Count(PositionSize, frames) && frames <= MaxFramesPerMenu && at >= 0 &&
                 size_t(at) < f->FMenus.size();
            if (!ok)
                break;
            menu.item = f->FMenus[size_t(at)].get();
            menu.frames.reserve(frames);
            for (size_t k = 0; ok && k < frames; ++k) {
                const int32_t fat = r.I32();
                ok = r.Ok() && fat >= 0 && size_t(fat) < f->FFrames.size();
                if (ok)
                    menu.frames.push_back(f->FFrames[size_t(fat)].get());
            }
            config.menus.push_back(std::move(menu));
        }
        f->FConfigs.push_back(std::move(config));
    }
    if (!ok || !r.Ok()) {
        error = Translate(kLCDErrorDamaged);
        return nullptr;
    }
    return f;
}

std::unique_ptr<TLCDFile> TLCDFile::LoadFromStream(QIODevice& stream, QString& error)
{
    return LoadFromBytes(stream.readAll(), error);
}

std::unique_ptr<TLCDFile> TLCDFile::LoadFromFile(const QString& fileName, QString& error)
{
    // A FIFO or a device is refused without waiting for or reading from it, and a
    // file larger than any catalogue before anything is read.
    QFile file;
    QByteArray bytes;
    if (!OpenRegularFile(fileName, file, error) ||
        !ReadBoundedBytes(fileName, file, LCDMaxFileSize, bytes, error))
        return nullptr;
    return LoadFromBytes(bytes, error);
}

std::unique_ptr<TLCDFile> TLCDFile::LoadIfPresent(const QString& fileName, QString& error)
{
    error.clear();
    if (!QFileInfo::exists(fileName))
        return nullptr;
    return LoadFromFile(fileName, error);
}

QByteArray TLCDFile::SaveToBytes() const
{
    QByteArray out;
    AppendI32(out, FormatNumber);
    WriteItems(out, FMenus);
    WriteItems(out, FFrames);
    AppendI32(out, int32_t(FConfigs.size()));
    for (const TConfig& c : FConfigs) {
        AppendStr(out, c.name);
        AppendI32(out, int32_t(c.menus.size()));
        for (const TMenu& m : c.menus) {
            AppendI32(out, PositionOf(FMenus, m.item));
            AppendI32(out, int32_t(m.frames.size()));
            for (const TItem* frame : m.frames)
                AppendI32(out, PositionOf(FFrames, frame));
        }
    }
    return out;
}

bool TLCDFile::SaveToStream(QIODevice& stream, QString& error) const
{
    const QByteArray bytes = SaveToBytes();
    if (stream.write(bytes) != bytes.size()) {
        error = stream.errorString();
        return false;
    }
    return true;
}

bool TLCDFile::SaveToFile(const QString& fileName, QString& error) const
{
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) {
        error = FileAccessError(fileName, file.errorString());
        return false;
    }
    const QByteArray bytes = SaveToBytes();
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        error = FileAccessError(fileName, file.errorString());
        file.cancelWriting();
        return false;
    }
    return true;
}

const TConfig* TLCDFile::GetConfigByName(const QString& name) const
{
    for (const TConfig& c : FConfigs)
        if (SameNameLatin(c.name, name))
            return &c;
    return nullptr;
}

const TConfig* TLCDFile::DetectConfig(const QString& meterType) const
{
    const TConfig* best = nullptr;
    for (const TConfig& c : FConfigs) {
        if (c.name.isEmpty() || !meterType.contains(c.name, Qt::CaseSensitive))
            continue;
        if (!best || c.name.size() > best->name.size())
            best = &c;
    }
    return best;
}

const TItem* TLCDFile::GetMenuByID(int32_t id) const
{
    for (const auto& m : FMenus)
        if (m->id == id)
            return m.get();
    return nullptr;
}

const TItem* TLCDFile::GetFrameByID(int32_t id) const
{
    for (const auto& f : FFrames)
        if (f->id == id)
            return f.get();
    return nullptr;
}

TItem* TLCDFile::AddMenu(int32_t id, int32_t code, const QString& name)
{
    FMenus.push_back(std::make_unique<TItem>(TItem{id, code, name}));
    return FMenus.back().get();
}

TItem* TLCDFile::AddFrame(int32_t id, int32_t code, const QString& name)
{
    FFrames.push_back(std::make_unique<TItem>(TItem{id, code, name}));
    return FFrames.back().get();
}

TConfig& TLCDFile::AddConfig(const QString& name)
{
    FConfigs.push_back(TConfig{name, {}});
    return FConfigs.back();
}

QString LCDFileNameFor(const QString& programPath)
{
    const QFileInfo info(programPath);
    return info.dir().filePath(info.completeBaseName() + QStringLiteral(".LCD"));
}
