// The reader's document without any window: new, open, save and the archive's
// lock; "new file for this meter" keeping the meter's address and password
// for the next reading; and whole unattended polls of two archives run from
// one event loop against two meter emulators over loopback TCP.

#include "ArchivePoll.h"
#include "MeterSim.h"
#include "MeterTestSupport.h"
#include "ReadController.h"
#include "ReadDocument.h"
#include "sbdfile.h"

#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace sim = sarn::sim;

namespace {

// The sign-on frames the client sent to the emulator, in order.
QList<QByteArray> SignOns(const sim::MeterSim& meterSim)
{
    // Keeps only frames sent toward the meter that begin with "/?", in transcript order. For
    // example "/?87654321!\r\n" is kept and any later frame is dropped. An empty result means no
    // sign-on reached the emulator, which the poll tests use to show the meter was never
    // contacted.
    QList<QByteArray> out;
    for (const sim::TranscriptEntry& e : meterSim.transcript())
        if (e.kind == sim::TranscriptEntry::Kind::ToMeter && e.bytes.startsWith("/?"))
            out << e.bytes;
    return out;
}

// Starts an emulator of the given model with the given address and password, plus a second
// password fixed at "99887766" for every emulator here. listenTcp returns an optional port; when
// it is empty the port becomes 0, which each caller rejects with ASSERT_NE before using it. The
// emulator is returned by unique_ptr so it keeps serving until the test's scope ends.
std::unique_ptr<sim::MeterSim> StartSim(sim::Model model, const QByteArray& address,
                                        const QByteArray& password, quint16& port)
{
    sim::Options options;
    options.model = model;
    options.address = address;
    options.password = password;
    options.readPassword = "99887766";
    auto meterSim = std::make_unique<sim::MeterSim>(options);
    port = meterSim->listenTcp().value_or(0);
    return meterSim;
}

TReadLink TcpLink(quint16 port)
{
    TReadLink link;
    link.Type = ctTCP;
    link.TcpAddress = QStringLiteral("127.0.0.1:%1").arg(port);
    return link;
}

// Each test gets a fresh temporary folder, so archive names such as "a.sbd" never collide between
// tests.
class ReadDocumentTest : public ::testing::Test
{
protected:
    QTemporaryDir Dir;
    QString Path(const QString& name) const { return Dir.filePath(name); }

    // An archive whose link, address and password are given.
    QString Archive(const QString& name, const TReadLink& link, const QString& address = {},
                    const QString& password = {})
    {
        // Every link field and the meter's address and password go into a new archive. The
        // store-password flag is set only when a password is given, so an archive made without one
        // saves none. A failed save is only an EXPECT, so the path is still returned and later
        // steps report their own failures.
        TSBDFile f;
        f.SetConnectionType(link.Type);
        f.SetTCPAddress(link.TcpAddress);
        f.SetPortPath(link.PortPath);
        f.SetPortNumber(link.PortNumber);
        f.SetPhoneNumber(link.Phone);
        f.SetAddress(address);
        f.SetPassword(password);
        f.SetStorePassword(!password.isEmpty());
        QString error;
        EXPECT_TRUE(f.SaveToFile(Path(name), error)) << error.toStdString();
        return Path(name);
    }

    // Tries to take the archive's lock with a wait of 0, so the probe never blocks on a holder. A
    // null result means someone else holds the lock.
    static bool LockFree(const QString& path)
    {
        QString error;
        return LockArchive(path, 0, error) != nullptr;
    }
};

TEST_F(ReadDocumentTest, OpenTakesTheArchivesMeterAndLinkAndHoldsItsLock)
{
    TReadLink link;
    link.Type = ctRS;
    link.PortPath = QStringLiteral("/dev/ttyUSB7");
    link.PortNumber = 7;
    link.Phone = QStringLiteral("+79001234567");
    const QString path = Archive(QStringLiteral("a.sbd"), link, QStringLiteral("87654321"),
                                 QStringLiteral("55443322"));

    TReadDocument doc;
    EXPECT_TRUE(doc.IsNew());
    QString error;
    // Starts as true, so the EXPECT_FALSE below proves that a successful Open writes the flag.
    bool held = true;
    TReadOpenOptions options;
    // Only "/dev/ttyUSB7" is reported present, so the archive's serial port is accepted along with
    // the rest of its link.
    options.PortPresent = [](const QString& p) { return p == QLatin1String("/dev/ttyUSB7"); };
    ASSERT_TRUE(doc.Open(path, error, options, &held)) << error.toStdString();
    EXPECT_FALSE(held);
    EXPECT_FALSE(doc.IsNew());
    EXPECT_FALSE(doc.IsChanged());
    EXPECT_EQ(doc.FileName(), path);
    EXPECT_EQ(doc.Address(), QStringLiteral("87654321"));
    EXPECT_EQ(doc.Password(), QStringLiteral("55443322"));
    EXPECT_TRUE(doc.StorePassword());
    EXPECT_EQ(doc.Link(), link);

    // Nobody else opens or saves it meanwhile.
    EXPECT_FALSE(LockFree(path));
    TReadDocument other;
    // The second document fails while the first holds the lock. It sets held, names the path in
    // the error and stays new.
    ASSERT_FALSE(other.Open(path, error, {}, &held));
    EXPECT_TRUE(held);
    EXPECT_TRUE(error.contains(path)) << error.toStdString();
    EXPECT_TRUE(other.IsNew());

    // A port that is not here keeps the document's own.
    TReadDocument third;
    // This document has its own optical link on another port. The first document is made new next,
    // which releases its lock so this one can open the same archive.
    TReadLink mine;
    mine.Type = ctOptical;
    mine.PortPath = QStringLiteral("/dev/ttyS0");
    mine.PortNumber = 1;
    third.SetLink(mine);
    doc.New();
    // With no port present, the archive supplies the type and phone, but the port path and number
    // stay this document's own.
    options.PortPresent = [](const QString&) { return false; };
    ASSERT_TRUE(third.Open(path, error, options)) << error.toStdString();
    EXPECT_EQ(third.Link().Type, ctRS);
    EXPECT_EQ(third.Link().Phone, link.Phone);
    EXPECT_EQ(third.Link().PortPath, mine.PortPath);
    EXPECT_EQ(third.Link().PortNumber, mine.PortNumber);
}

TEST_F(ReadDocumentTest, NewReleasesTheLockAndForgetsTheMeterButKeepsTheLink)
{
    const TReadLink link = TcpLink(5000);
    const QString path = Archive(QStringLiteral("a.sbd"), link, QStringLiteral("87654321"),
                                 QStringLiteral("55443322"));
    TReadDocument doc;
    QString error;
    ASSERT_TRUE(doc.Open(path, error)) << error.toStdString();
    ASSERT_FALSE(LockFree(path));
    doc.New();
    EXPECT_TRUE(doc.IsNew());
    // New drops the lock, which the probe then confirms can be taken.
    EXPECT_FALSE(doc.Locked());
    EXPECT_TRUE(LockFree(path));
    EXPECT_TRUE(doc.Address().isEmpty());
    EXPECT_TRUE(doc.Password().isEmpty());
    EXPECT_EQ(doc.Link(), link);
    // The readings are forgotten together with the meter.
    EXPECT_EQ(doc.Data().memCurrent.RecordCount(), 0);
    // A new document has no name to save under.
    EXPECT_FALSE(doc.Save(error));
}

TEST_F(ReadDocumentTest, SaveAsWritesTheMeterAndLinkAndMovesTheLock)
{
    const QString first = Archive(QStringLiteral("a.sbd"), TcpLink(5000));
    TReadDocument doc;
    QString error;
    ASSERT_TRUE(doc.Open(first, error)) << error.toStdString();
    doc.SetAddress(QStringLiteral("87654321"));
    doc.SetPassword(QStringLiteral("55443322"));
    doc.SetStorePassword(true);
    TReadLink link = TcpLink(6000);
    link.Phone = QStringLiteral("+79007654321");
    doc.SetLink(link);
    // The setters alone mark the document changed before any save.
    EXPECT_TRUE(doc.IsChanged());

    const QString second = Path(QStringLiteral("b.sbd"));
    ASSERT_TRUE(doc.SaveAs(second, error)) << error.toStdString();
    EXPECT_FALSE(doc.IsChanged());
    EXPECT_EQ(doc.FileName(), second);
    // SaveAs moves the lock to the new name and releases the old one, as the two probes below
    // show.
    EXPECT_EQ(doc.LockedFile(), second);
    EXPECT_TRUE(LockFree(first));
    EXPECT_FALSE(LockFree(second));

    std::unique_ptr<TSBDFile> saved = TSBDFile::Load(second, error);
    ASSERT_TRUE(saved) << error.toStdString();
    EXPECT_EQ(saved->Address(), QStringLiteral("87654321"));
    EXPECT_EQ(saved->Password(), QStringLiteral("55443322"));
    EXPECT_EQ(saved->TCPAddress(), link.TcpAddress);
    EXPECT_EQ(saved->PhoneNumber(), link.Phone);
    EXPECT_EQ(saved->ConnectionType(), ctTCP);

    // Saved under its own name again; a save where another program holds the
    // lock is refused and changes nothing.
    ASSERT_TRUE(doc.Save(error)) << error.toStdString();
    // A second document holds this third archive. Its bytes are read before the refused SaveAs and
    // compared afterwards, which shows the file was not touched. The document also keeps its
    // previous name.
    const QString third = Archive(QStringLiteral("c.sbd"), TcpLink(7000));
    TReadDocument holder;
    ASSERT_TRUE(holder.Open(third, error)) << error.toStdString();
    QFile before(third);
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    const QByteArray bytes = before.readAll();
    EXPECT_FALSE(doc.SaveAs(third, error));
    EXPECT_TRUE(error.contains(third)) << error.toStdString();
    EXPECT_EQ(doc.FileName(), second);
    QFile after(third);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), bytes);
}

TEST_F(ReadDocumentTest, AFileThatIsNoArchiveLeavesTheDocumentAsItWas)
{
    // Address "1" marks the good archive, so the checks below show the failed Open did not replace
    // its data.
    const QString good = Archive(QStringLiteral("a.sbd"), TcpLink(5000), QStringLiteral("1"));
    const QString bad = Path(QStringLiteral("bad.sbd"));
    QFile f(bad);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("no archive at all");
    f.close();
    TReadDocument doc;
    QString error;
    ASSERT_TRUE(doc.Open(good, error));
    bool held = true;
    EXPECT_FALSE(doc.Open(bad, error, {}, &held));
    // A file that is not an archive is reported as an ordinary error, not as a held lock.
    EXPECT_FALSE(held);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(doc.FileName(), good);
    EXPECT_EQ(doc.Address(), QStringLiteral("1"));
    // The lock stays on the good archive and is recorded under its absolute path.
    EXPECT_EQ(doc.LockedFile(), QFileInfo(good).absoluteFilePath());
}

// A reading of another meter into a document of this one: the person starts a
// new file for that meter, and the next reading signs on with its address and
// password (with none, every meter of an RS-485 line would answer, with the
// default password this one refuses).
TEST_F(ReadDocumentTest, ANewFileForTheMeterKeepsItsAddressAndPasswordForTheNextReading)
{
    quint16 portA = 0, portB = 0;
    // The two emulators differ in model and address, so phases and sign-on frames show which meter
    // was read.
    auto simA = StartSim(sim::Model::ThreePhase, "12345678", "11111111", portA);
    auto simB = StartSim(sim::Model::SinglePhase, "87654321", "55443322", portB);
    ASSERT_NE(portA, 0);
    ASSERT_NE(portB, 0);

    TReadController controller;
    controller.Meter().SetTimeout(1);
    controller.Meter().SetAutoClearUnusedJobs(true);
    controller.NewFile();
    int asked = 0;
    TReadQuestions questions;
    // Counts how often the controller asks about a different meter. Before answering yes it starts
    // a new file for that meter, and the reading then goes on into that file.
    questions.AcceptOtherMeter = [&](const QString&) {
        ++asked;
        controller.NewFileForMeter();
        return true;
    };
    controller.SetQuestions(questions);
    QList<bool> ends;
    // Records each reading's ok flag in the order the readings end.
    QObject::connect(&controller, &TReadController::finished, &controller,
                     [&](TReadAction, bool ok, const QString&) { ends << ok; });
    // Notes how many readings have ended, starts one, then waits up to 60000 for a further end and
    // returns its flag. value(before, false) gives false if no end arrived.
    auto run = [&](TReadAction action) {
        const qsizetype before = ends.size();
        EXPECT_TRUE(controller.Read(action));
        EXPECT_TRUE(WaitUntil([&] { return ends.size() > before; }, 60000));
        return ends.value(before, false);
    };

    // The first reading goes to meter A, and its three phases show its data is now in the
    // document.
    controller.SetAddress(QStringLiteral("12345678"));
    controller.SetLink(TcpLink(portA));
    ASSERT_TRUE(run(raReadAll));
    ASSERT_EQ(controller.Data().Phases(), 3);

    controller.SetAddress(QStringLiteral("87654321"));
    controller.SetPassword(QStringLiteral("55443322"));
    controller.SetLink(TcpLink(portB));
    // The document holds meter A's data, so reading meter B triggers exactly one question.
    // Afterwards the document is new and holds B's single phase, address, password and link.
    EXPECT_TRUE(run(raReadAll));
    ASSERT_EQ(asked, 1);
    EXPECT_TRUE(controller.Document().IsNew());
    EXPECT_EQ(controller.Data().Phases(), 1);
    EXPECT_EQ(controller.Document().Address(), QStringLiteral("87654321"));
    EXPECT_EQ(controller.Document().Password(), QStringLiteral("55443322"));
    EXPECT_EQ(controller.Document().Link(), TcpLink(portB));

    // Clearing the transcript means only the sign-ons of the next reading are counted.
    simB->clearTranscript();
    EXPECT_TRUE(run(raCurrent));
    const QList<QByteArray> signOns = SignOns(*simB);
    ASSERT_FALSE(signOns.isEmpty()) << simB->transcriptText().toStdString();
    for (const QByteArray& s : signOns)
        EXPECT_EQ(s, QByteArray("/?87654321!\r\n"));
    // The meter's two readings, in its own file.
    EXPECT_EQ(controller.Data().memCurrent.RecordCount(), 2);
    // The meter's link goes with its new file.
    QString error;
    // Saving the new file must write meter B's address and TCP link.
    const QString saved = Path(QStringLiteral("b.sbd"));
    ASSERT_TRUE(controller.SaveFileAs(saved, error)) << error.toStdString();
    std::unique_ptr<TSBDFile> file = TSBDFile::Load(saved, error);
    ASSERT_TRUE(file) << error.toStdString();
    EXPECT_EQ(file->Address(), QStringLiteral("87654321"));
    EXPECT_EQ(file->TCPAddress(), TcpLink(portB).TcpAddress);
}

// Two archives, each with its own controller, polled from one event loop
// against two emulators: each poll signs on with its own archive's meter,
// saves its own archive and ends once with code 0.
TEST_F(ReadDocumentTest, TwoArchivesArePolledFromOneEventLoop)
{
    quint16 port1 = 0, port2 = 0;
    auto sim1 = StartSim(sim::Model::ThreePhase, "12345678", "11111111", port1);
    auto sim2 = StartSim(sim::Model::SinglePhase, "87654321", "55443322", port2);
    ASSERT_NE(port1, 0);
    ASSERT_NE(port2, 0);
    // The first archive has no address or password, and the second carries meter B's. The sign-on
    // frames below differ accordingly.
    const QString a1 = Archive(QStringLiteral("one.sbd"), TcpLink(port1));
    const QString a2 = Archive(QStringLiteral("two.sbd"), TcpLink(port2), QStringLiteral("87654321"),
                               QStringLiteral("55443322"));

    // Holds one poll's log lines, error lines and finish codes. The lambdas capture runs by
    // reference together with their index, so each writes only to its own entry.
    struct TRun
    {
        std::unique_ptr<TArchivePoll> Poll;
        QStringList Log, Errors;
        QList<int> Codes;
    };
    TRun runs[2];
    const QString archives[2] = {a1, a2};
    for (int i = 0; i < 2; ++i) {
        TArchivePollOptions options;
        options.Info = piCurrent | piDays | piMonths | piLoad | piEvents;
        // A wait of 0 means a held lock fails at once instead of stalling the poll.
        options.LockWaitMs = 0;
        options.Log = [&runs, i](const QString& line) { runs[i].Log << line; };
        options.Error = [&runs, i](const QString& line) { runs[i].Errors << line; };
        runs[i].Poll = std::make_unique<TArchivePoll>(archives[i], options);
        QObject::connect(runs[i].Poll.get(), &TArchivePoll::finished, runs[i].Poll.get(),
                         [&runs, i](int code) { runs[i].Codes << code; });
        // Open first: the link is known before the poll starts.
        ASSERT_TRUE(runs[i].Poll->Open());
    }
    // After Open each poll already reports its archive's TCP link.
    EXPECT_EQ(runs[0].Poll->Link(), TcpLink(port1));
    EXPECT_EQ(runs[1].Poll->Link(), TcpLink(port2));
    for (TRun& r : runs)
        r.Poll->Start();
    // Both sessions run at once.
    EXPECT_TRUE(WaitUntil([&] {
        return runs[0].Poll->Controller().Busy() && runs[1].Poll->Controller().Busy();
    }));
    ASSERT_TRUE(WaitUntil([&] { return !runs[0].Codes.isEmpty() && !runs[1].Codes.isEmpty(); },
                          120000));
    // One more pass of the event loop handles anything still queued after the last finished
    // signal, so the checks see the final counts.
    QCoreApplication::processEvents();

    // An archive with no address signs on as "/?!\r\n", while the second carries its meter's
    // address.
    const QByteArray signOn[2] = {"/?!\r\n", "/?87654321!\r\n"};
    const sim::MeterSim* sims[2] = {sim1.get(), sim2.get()};
    for (int i = 0; i < 2; ++i) {
        const TRun& r = runs[i];
        // Exactly one code, ExitPollOk, is allowed. A second finish would make the list longer and
        // fail the check.
        EXPECT_EQ(r.Codes, QList<int>{ExitPollOk}) << i << ": " << r.Errors.join(u'\n').toStdString();
        EXPECT_TRUE(r.Errors.isEmpty()) << r.Errors.join(u'\n').toStdString();
        // The log must open with the poll's heading line, contain the line naming the written
        // archive, and end with the success line giving code 0.
        EXPECT_EQ(r.Log.value(0), QStringLiteral("Автоматический опрос:"));
        EXPECT_TRUE(r.Log.contains(QStringLiteral("Файл данных записан: ") + archives[i]))
            << r.Log.join(u'\n').toStdString();
        EXPECT_EQ(r.Log.value(r.Log.size() - 1),
                  QStringLiteral("Опрос завершен успешно. Код завершения: 0"));
        const QList<QByteArray> s = SignOns(*sims[i]);
        ASSERT_FALSE(s.isEmpty());
        for (const QByteArray& b : s)
            EXPECT_EQ(b, signOn[i]) << i;
        const TArchivePollResult result = r.Poll->Result();
        EXPECT_EQ(result.Quantities, PollQuantities(PollInfoAll)) << i;
        EXPECT_EQ(result.Address, i == 0 ? QString() : QStringLiteral("87654321"));

        QString error;
        // Each reloaded archive must hold one current record, some days, months, load and event
        // records, and the phases of its emulator's model.
        std::unique_ptr<TSBDFile> f = TSBDFile::Load(archives[i], error);
        ASSERT_TRUE(f) << error.toStdString();
        EXPECT_EQ(f->CurrentsCount(), 1) << i;
        EXPECT_GT(f->DaysCount(), 0) << i;
        EXPECT_GT(f->MonthsCount(), 0) << i;
        EXPECT_GT(f->LoadsCount(), 0) << i;
        EXPECT_GT(f->EventsCount(), 0) << i;
        EXPECT_EQ(f->Phases(), i == 0 ? 3 : 1) << i;
        // The archive's own meter stays in it.
        EXPECT_EQ(f->Address(), i == 0 ? QString() : QStringLiteral("87654321"));
    }
    // Each archive stays locked while its poll lives.
    EXPECT_FALSE(LockFree(a1));
    // Destroying the first poll frees its archive's lock, while the second poll still holds its
    // own.
    runs[0].Poll.reset();
    EXPECT_TRUE(LockFree(a1));
    EXPECT_FALSE(LockFree(a2));
}

// A poll whose archive is held by another program fails without touching the
// meter; one whose archive is missing is refused; a cancelled poll fails once.
TEST_F(ReadDocumentTest, APollEndsOnceWithItsCodeHoweverItEnds)
{
    quint16 port = 0;
    auto meterSim = StartSim(sim::Model::ThreePhase, "12345678", "11111111", port);
    ASSERT_NE(port, 0);
    const QString held = Archive(QStringLiteral("held.sbd"), TcpLink(port));
    // This document holds the "held" archive's lock for the whole test, so the poll of that
    // archive cannot take it.
    TReadDocument holder;
    QString error;
    ASSERT_TRUE(holder.Open(held, error));
    const QString idle = Archive(QStringLiteral("idle.sbd"), TcpLink(port));

    struct Case
    {
        const char* name;
        QString archive;
        bool cancel;
        int code;
    };
    // A held archive fails and a missing one is refused. A poll cancelled right after Start fails,
    // with its archive otherwise free.
    const Case cases[] = {
        {"held", held, false, ExitPollFailed},
        {"missing", Path(QStringLiteral("none.sbd")), false, ExitPollRefused},
        {"cancelled", idle, true, ExitPollFailed},
    };
    for (const Case& c : cases) {
        meterSim->clearTranscript();
        TArchivePollOptions options;
        options.LockWaitMs = 0;
        QStringList errors;
        options.Error = [&errors](const QString& line) { errors << line; };
        TArchivePoll poll(c.archive, options);
        QList<QPair<int, QString>> ends;
        QObject::connect(&poll, &TArchivePoll::finished, &poll,
                         [&ends](int code, const QString& e) { ends << qMakePair(code, e); });
        poll.Start();
        if (c.cancel)
            poll.Cancel();
        ASSERT_TRUE(WaitUntil([&] { return !ends.isEmpty(); }, 60000)) << c.name;
        QCoreApplication::processEvents();
        // Exactly one finish per poll, whatever the reason it ended, and its message begins with
        // the archive path.
        EXPECT_EQ(ends.size(), 1) << c.name;
        EXPECT_EQ(ends.value(0).first, c.code) << c.name;
        EXPECT_TRUE(ends.value(0).second.startsWith(c.archive)) << c.name << ": "
                                                                << ends.value(0).second.toStdString();
        EXPECT_FALSE(errors.isEmpty()) << c.name;
        // The sign-on check applies only to the held and missing cases.
        if (!c.cancel) {
            EXPECT_TRUE(SignOns(*meterSim).isEmpty()) << c.name;
        }
    }
    // The poll never wrote into the held archive, so it still has no current record.
    std::unique_ptr<TSBDFile> f = TSBDFile::Load(held, error);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->CurrentsCount(), 0);
}

} // namespace
