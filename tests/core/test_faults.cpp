// A misbehaving meter never makes sarnmeter report success: every fault of the meter's
// dialogue, played by the emulator over TCP (and the password-stage ones over a
// pseudo-terminal too), ends with exit code 1, the session's error text and no value
// printed for the code that failed.

#include "SessionFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

enum class TLink
{
    Tcp,
    Pty,
};

struct TFaultCase
{
    const char* what;
    QStringList faults;
    QStringList command; // after the link options
    int error;           // session error whose text stderr must hold
    QStringList links;
    // Upper bound of the run: a fault that used to hold the session forever must end well
    // within it.
    int maxMs;
    QStringList extra; // options before the command
};

const QString kRead = QStringLiteral("96.1.1.255");
const QString kAddress = QStringLiteral("12345678"); // the emulator's address (600101FF)

// The cases: each names its fault(s), what sarnmeter is asked to do and the error expected.
std::vector<TFaultCase> Cases()
{
    const QStringList read = {"read", kRead, "0.9.2.255"};
    const QStringList write = {"write", kRead, "87654321"};
    const QStringList exec = {"exec", "10.0.103.255", "00"};
    // TCP adds 7 s to the answer time-out: 8 s with --timeout 1, and 1024 characters at
    // 9600 Bd on top make the deadline of one answer.
    const int tcpDeadlineMs = 8000 + 1067;
    const auto tcp = [](const char* what, const char* fault, const QStringList& command,
                        int error) {
        return TFaultCase{what, {fault}, command, error, {"tcp"}, 6000, {}};
    };
    const auto both = [&](const char* what, const char* fault, const QStringList& command,
                          int error) {
        TFaultCase c = tcp(what, fault, command, error);
        c.links = {"tcp", "pty"};
        return c;
    };
    return {
        // The password request missing or damaged: nothing may run, nothing be reported done.
        both("option select answered with ACK, read", "bad-option=ack", read,
             MERR_PASSWORD_REQUEST),
        both("option select answered with ACK, write", "bad-option=ack", write,
             MERR_PASSWORD_REQUEST),
        both("option select answered with a break, exec", "bad-option=break", exec,
             MERR_PASSWORD_REQUEST),
        both("password request with a wrong BCC, read", "bad-option", read, MERR_PASSWORD_REQUEST),
        both("password request with a wrong BCC, write", "bad-option", write,
             MERR_PASSWORD_REQUEST),
        // A write or execute is done only when the meter acknowledges it.
        tcp("write answered with a data frame", "bad-answer=data:600101FF", write, MERR_BAD_ANSWER),
        tcp("execute answered with a data frame", "bad-answer=data:0A0067FF", exec,
            MERR_BAD_ANSWER),
        tcp("write refused with a text", "refuse=600101FF:BUSY", write, MERR_JOB),
        // An answer is taken only when it answers the request.
        tcp("answer for another code", "bad-answer=other-code:600101FF", read, MERR_BAD_ANSWER),
        tcp("another code whose value is the requested one", "bad-answer=code-in-value:600101FF",
            read, MERR_BAD_ANSWER),
        tcp("STX inside the data", "bad-answer=stx-inside:600101FF", read, MERR_BAD_ANSWER),
        tcp("no closing bracket", "bad-answer=no-close:600101FF", read, MERR_BAD_ANSWER),
        tcp("the check character is the only bracket", "bad-answer=close-is-bcc:600101FF", read,
            MERR_BAD_ANSWER),
        tcp("ACK to a read", "bad-answer=ack:600101FF", read, MERR_BAD_ANSWER),
        // A refusal with a text is a refusal, not "no result".
        tcp("refusal whose text is not a number", "refuse=600101FF:ABC", read, MERR_JOB),
        // The peer closing the connection ends the session at once.
        tcp("connection closed during the password stage", "drop-after=2", read,
            MERR_CONNECTION_CLOSED),
        tcp("connection closed during a read", "drop-after=3", read, MERR_CONNECTION_CLOSED),
        // A meter cannot hold a session: one byte every 0.6 s, or "F" every 0.5 s.
        TFaultCase{"answer trickling in byte by byte",
                   {"chunks=1:600"},
                   read,
                   MERR_TIMEOUT,
                   {"tcp"},
                   tcpDeadlineMs + 3000,
                   {"--retries", "0"}},
        TFaultCase{"repeat requests without end",
                   {"repeat-every=500:600101FF"},
                   read,
                   MERR_TIMEOUT,
                   {"tcp"},
                   tcpDeadlineMs + 3000,
                   {}},
    };
}

// One sarnmeter run against an emulator of its own.
struct TRun
{
    const TFaultCase* c = nullptr;
    TLink link = TLink::Tcp;
    std::unique_ptr<sim::MeterSim> sim;
    std::unique_ptr<QProcess> process;
    QElapsedTimer clock;
    qint64 elapsedMs = -1;

    std::string Name() const
    {
        return std::string(c->what) + (link == TLink::Tcp ? " (tcp)" : " (pty)");
    }
};

TEST(MeterFaults, NeverEndWithSuccess)
{
    std::vector<TFaultCase> cases = Cases();
    std::vector<std::unique_ptr<TRun>> runs;
    for (const TFaultCase& c : cases) {
        for (const QString& linkName : c.links) {
            auto run = std::make_unique<TRun>();
            run->c = &c;
            run->link = linkName == QLatin1String("tcp") ? TLink::Tcp : TLink::Pty;
            sim::Options o;
            for (const QString& f : c.faults)
                o.faults << MakeFault(f);
            run->sim = std::make_unique<sim::MeterSim>(o);
            QStringList args;
            QString error;
            if (run->link == TLink::Tcp) {
                const auto port =
                    run->sim->listenTcp(QHostAddress(QHostAddress::LocalHost), 0, &error);
                ASSERT_TRUE(port.has_value()) << error.toStdString();
                args << "--tcp" << QStringLiteral("127.0.0.1:%1").arg(*port);
            } else {
                const QString path = run->sim->openPty(&error);
                ASSERT_FALSE(path.isEmpty()) << error.toStdString();
                args << "--serial" << path;
            }
            args << "--timeout"
                 << "1" << c.extra << c.command;
            run->process = std::make_unique<QProcess>();
            // A Russian system: the text is compared with the built-in one.
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("LC_ALL"), QStringLiteral("ru_RU.UTF-8"));
            env.insert(QStringLiteral("LANG"), QStringLiteral("ru_RU.UTF-8"));
            run->process->setProcessEnvironment(env);
            run->process->start(QStringLiteral(SARNMETER_PATH), args);
            run->clock.start();
            runs.push_back(std::move(run));
        }
    }

    // All runs at once, so that the slow cases share their wait.
    const auto allDone = [&] {
        bool done = true;
        for (auto& run : runs) {
            if (run->process->state() == QProcess::NotRunning) {
                if (run->elapsedMs < 0)
                    run->elapsedMs = run->clock.elapsed();
            } else if (run->clock.elapsed() > run->c->maxMs) {
                run->process->kill(); // held beyond its bound: reported below
                run->process->waitForFinished(2000);
                run->elapsedMs = run->clock.elapsed();
            } else {
                done = false;
            }
        }
        return done;
    };
    ASSERT_TRUE(WaitUntil(allDone, 60000));

    for (auto& run : runs) {
        const std::string name = run->Name();
        QProcess& p = *run->process;
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        const QString err = QString::fromUtf8(p.readAllStandardError());
        if (p.exitStatus() != QProcess::NormalExit) {
            ADD_FAILURE() << name << ": held for " << run->elapsedMs << " ms";
            continue;
        }
        EXPECT_LE(run->elapsedMs, run->c->maxMs) << name;
        EXPECT_EQ(p.exitCode(), 1) << name << "\n" << err.toStdString();
        const QString text = GetMeterErrorMessage(run->c->error, 0);
        EXPECT_TRUE(err.contains(text))
            << name << ": expected \"" << text.toStdString() << "\" in\n"
            << err.toStdString();
        // No value for the code that failed: at most its refusal.
        const QString code = run->c->command.value(1);
        for (const QString& line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            if (line.startsWith(code + QLatin1Char('='))) {
                EXPECT_TRUE(line.mid(code.size() + 1).startsWith(QLatin1String("ERROR-")))
                    << name << ": printed " << line.toStdString();
            }
        }
    }

    // Nothing reached the meter's settings when the password stage failed.
    for (auto& run : runs) {
        if (run->c->error == MERR_PASSWORD_REQUEST) {
            EXPECT_EQ(ExpectedValue(*run->sim, "600101FF"), kAddress) << run->Name();
            EXPECT_EQ(ExpectedValue(*run->sim, "0A0067FF"), QStringLiteral("01")) << run->Name();
        }
    }
}

// The peer's close is reported at once, not after the answer time-out (8 s here).
TEST(MeterFaults, ClosedConnectionEndsAtOnce)
{
    sim::Options o;
    o.faults << MakeFault("drop-after=2"); // identification, password request, then close
    TSessionBench b(o);
    b.UseTcp();
    b.meter.SetTimeout(1);
    b.AddRead("Address", {96, 1, 1, 255});
    QElapsedTimer clock;
    clock.start();
    b.meter.RunJobs();
    ASSERT_TRUE(b.WaitFinished(1, 15000));
    EXPECT_LT(clock.elapsed(), 3000) << b.Transcript();
    EXPECT_EQ(b.ErrorCodes(), QStringList{QString::number(MERR_CONNECTION_CLOSED)});
    EXPECT_EQ(b.rec.ends, 1);
    EXPECT_EQ(b.meter.Parameters().IndexOfName("Address"), -1);
}

} // namespace
