/*
 * Sets up a meter session against the emulator. TSessionBench owns the emulator and a
 * TElectricMeter, and a TEventRecorder is attached to the meter as soon as the bench is built. A
 * test first calls one of UseTcp, UsePty or UseModem to connect the meter to the emulator, then
 * queues reads with AddRead and starts the meter. It then waits with WaitFinished and checks the
 * recorder's lists through SentCount, ErrorCodes and the emulator's Transcript.
 */
#pragma once

// A meter session against the in-process meter emulator, over loopback TCP or a
// pseudo-terminal: real bytes both ways.

#include "ElectricMeter.h"
#include "MeterSim.h"
#include "MeterTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace sim = sarn::sim;

// A fault text that does not parse adds a non-fatal failure with the parser's error and returns a
// default Fault, so the test goes on.
inline sim::Fault MakeFault(const QString& faultText)
{
    QString error;
    const auto fault = sim::Fault::parse(faultText, &error);
    EXPECT_TRUE(fault.has_value()) << faultText.toStdString() << ": " << error.toStdString();
    return fault.value_or(sim::Fault());
}

struct TSessionBench
{
    std::unique_ptr<sim::MeterSim> sim;
    TElectricMeter meter;
    // Declared after meter, so meter is already built when the recorder installs its handlers on
    // it.
    TEventRecorder rec{meter};
    QString ptyPath;

    explicit TSessionBench(const sim::Options& options = sim::Options())
        : sim(std::make_unique<sim::MeterSim>(options))
    {
        // The programs' defaults: DTR raised, parity emulated in software.
        meter.SetOptions(TMeterOptions{moSetDTR, moEmulate7Bit});
    }

    void UseTcp()
    {
        QString error;
        // The port the emulator reports becomes the meter's TCP address. If listening fails,
        // ASSERT_TRUE returns from this method and the meter is left unconfigured.
        const auto port = sim->listenTcp(QHostAddress(QHostAddress::LocalHost), 0, &error);
        ASSERT_TRUE(port.has_value()) << error.toStdString();
        meter.SetConnectionType(ctTCP);
        meter.SetTCPAddress(QStringLiteral("127.0.0.1:%1").arg(*port));
    }

    // A pseudo-terminal as an RS-485 line (or optical probe); the answer time-out is 1 s.
    void UsePty(TConnectionType type = ctRS)
    {
        QString error;
        ptyPath = sim->openPty(&error);
        ASSERT_FALSE(ptyPath.isEmpty()) << error.toStdString();
        meter.SetConnectionType(type);
        meter.SetPortPath(ptyPath);
        meter.SetTimeout(1);
    }

    void UseModem()
    {
        QString error;
        ptyPath = sim->openModemPty(&error);
        ASSERT_FALSE(ptyPath.isEmpty()) << error.toStdString();
        meter.SetConnectionType(ctModem);
        meter.SetPortPath(ptyPath);
        meter.SetPhone(QStringLiteral("+79001234567"));
        meter.SetTimeout(1);
        meter.SetAnswerTimeout(5);
    }

    // The read is built with MakeCommand's defaults (CM_R, no parameter, DEVS_ALL). The job that
    // AddJob returns gets the ignore-errors flag.
    TMeterCmd* AddRead(const QString& name, std::array<int32_t, 4> code, bool ignoreErrors = false)
    {
        TMeterCmd* job = meter.AddJob(new TMeterCmd(MakeCommand(name, code)));
        job->SetIgnoreErrors(ignoreErrors);
        return job;
    }

    bool WaitFinished(int count = 1, int ms = 20000)
    {
        // Finished counts ends plus checks, so count 2 is met by one end and one check as well as
        // by two ends.
        return WaitUntil([&] { return rec.Finished() >= count; }, ms);
    }

    // Frames sent whose text starts with head.
    int SentCount(const QString& head) const
    {
        int n = 0;
        for (const QString& s : rec.sent)
            if (s.startsWith(head))
                ++n;
        return n;
    }

    // A break is SOH B0 ETX; matching on the head ignores the check character that follows it.
    bool BreakSent() const { return SentCount(QStringLiteral("\001B0\003")) > 0; }

    QStringList ErrorCodes() const
    {
        QStringList out;
        // Code -2 reported as ignored becomes "-2i", and reported as not ignored becomes "-2".
        for (auto [code, ignore] : rec.errors)
            out << QStringLiteral("%1%2").arg(code).arg(ignore ? "i" : "");
        return out;
    }

    std::string Transcript() const { return sim->transcriptText().toStdString(); }
};

// The emulator's stored value for a wire code such as "600101FF", as Latin-1 text.
inline QString ExpectedValue(const sim::MeterSim& s, const char* wire)
{
    return QString::fromLatin1(s.read(wire).value);
}
