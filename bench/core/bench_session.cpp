// Time of one request/answer round of a meter session: TElectricMeter reads 1,000
// codes from the meter emulator over loopback TCP. In the same run a plain blocking
// client (POSIX sockets, one write and reads until the answer is whole) speaks the
// same frames to the same emulator; "ratio" is our round over its round, which
// cancels the cost of the emulator and of the loopback that both share.
//
// The emulator runs on a thread of its own so that the blocking client can wait on
// its socket while the emulator answers.

#include "ElectricMeter.h"
#include "MeterSim.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int kReads = 1000;
constexpr char kPassword[] = "11111111"; // the emulator's password of full access

// Codes the emulator answers from memory or from its generated readings.
const std::array<int32_t, 4> kCodes[] = {
    {96, 1, 1, 255},
    {0, 9, 2, 255},
    {0, 9, 1, 255},
    {96, 1, 0, 255},
};

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// The emulator with its own event loop on its own thread.
class SimThread
{
public:
    SimThread()
    {
        FThread.start();
        FContext.moveToThread(&FThread);
        Run([this] {
            sarn::sim::Options options;
            options.password = kPassword;
            FSim = std::make_unique<sarn::sim::MeterSim>(options);
            FPort = FSim->listenTcp();
        });
    }
    ~SimThread()
    {
        Run([this] { FSim.reset(); });
        FThread.quit();
        FThread.wait();
    }
    std::optional<quint16> Port() const { return FPort; }
    void ClearTranscript()
    {
        Run([this] { FSim->clearTranscript(); });
    }

private:
    template <class F> void Run(F f)
    {
        QMetaObject::invokeMethod(&FContext, f, Qt::BlockingQueuedConnection);
    }

    QThread FThread;
    QObject FContext; // lives on FThread; queued calls to it run there
    std::unique_ptr<sarn::sim::MeterSim> FSim;
    std::optional<quint16> FPort;
};

// --- the plain client: its own frame helpers, nothing of the core ---

std::string WithBcc(std::string frame)
{
    char bcc = 0;
    for (size_t i = 1; i < frame.size(); ++i)
        bcc ^= frame[i];
    frame += bcc;
    return frame;
}

// Even parity in bit 7, as a 7E1 line carries it.
std::string WithParity(std::string bytes)
{
    for (char& c : bytes) {
        const auto low = uint8_t(uint8_t(c) & 0x7F);
        c = char(std::popcount(low) % 2 ? low | 0x80 : low);
    }
    return bytes;
}

std::string WireCodeOf(const std::array<int32_t, 4>& code)
{
    char text[9];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X", code[0], code[1], code[2], code[3]);
    return text;
}

class PlainClient
{
public:
    ~PlainClient()
    {
        if (FFd >= 0)
            ::close(FFd);
    }

    bool Connect(quint16 port)
    {
        FFd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return FFd >= 0 && ::connect(FFd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }

    bool Send(const std::string& wire)
    {
        return ::send(FFd, wire.data(), wire.size(), 0) == ssize_t(wire.size());
    }

    // Reads until the answer (parity removed) is whole: a line ends with CR LF, a block
    // with ETX and its check character, ACK stands alone. Empty on a closed link.
    std::string Answer()
    {
        std::string a;
        char buf[512];
        for (;;) {
            const ssize_t n = ::recv(FFd, buf, sizeof buf, 0);
            if (n <= 0)
                return {};
            for (ssize_t i = 0; i < n; ++i)
                a += char(buf[i] & 0x7F);
            if (Whole(a))
                return a;
        }
    }

private:
    static bool Whole(const std::string& a)
    {
        if (a[0] == '\x06')
            return true;
        if (a[0] == '/')
            return a.size() >= 2 && a.compare(a.size() - 2, 2, "\r\n") == 0;
        return a.size() >= 4 && a[a.size() - 2] == '\x03';
    }

    int FFd = -1;
};

bool BlockOk(const std::string& a)
{
    return a.size() >= 4 && WithBcc(a.substr(0, a.size() - 1)).back() == a.back();
}

// One whole session of the plain client, sign-on to break; false when the meter did not
// answer every read with its code and a good check character.
bool PlainSession(quint16 port, const std::string (&requests)[std::size(kCodes)],
                  const std::string (&codes)[std::size(kCodes)])
{
    PlainClient c;
    if (!c.Connect(port) || !c.Send(WithParity("/?!\r\n")))
        return false;
    const std::string id = c.Answer();
    if (id.size() < 5 || !c.Send(WithParity(std::string("\x06") + '0' + id[4] + "1\r\n")))
        return false;
    const std::string p0 = c.Answer();
    if (!BlockOk(p0) ||
        !c.Send(WithParity(WithBcc(std::string("\x01P1\x02(") + kPassword + ")\x03"))))
        return false;
    if (c.Answer() != "\x06")
        return false;
    bool ok = true;
    for (int i = 0; i < kReads; ++i) {
        const size_t k = size_t(i) % std::size(kCodes);
        if (!c.Send(requests[k]))
            return false;
        const std::string a = c.Answer();
        ok = ok && BlockOk(a) && a.compare(1, 8, codes[k]) == 0;
    }
    c.Send(WithParity(WithBcc(std::string("\x01") + "B0\x03")));
    return ok;
}

// --- our session ---

// With log, the session is followed as a program's exchange log follows it: every text,
// frame and progress step reaches a handler.
bool MeterSession(quint16 port, bool log)
{
    TElectricMeter meter;
    meter.SetConnectionType(ctTCP);
    meter.SetTCPAddress(QStringLiteral("127.0.0.1:%1").arg(port));
    meter.SetOptions(TMeterOptions{moSetDTR, moEmulate7Bit});
    meter.SetMeterPassword(QString::fromLatin1(kPassword)); // not the default from the settings
    for (int i = 0; i < kReads; ++i) {
        TMeterCommand c;
        c.Cmd = kCodes[i % std::size(kCodes)];
        c.Name = QStringLiteral("R%1").arg(i);
        c.Devices = DEVS_ALL;
        meter.AddJob(new TMeterCmd(c));
    }
    bool failed = false;
    QEventLoop loop;
    meter.OnMeterError = [&](TElectricMeter*, int, bool) { failed = true; };
    meter.OnEndJobs = [&](TElectricMeter*) { loop.quit(); };
    qint64 followed = 0;
    if (log) {
        meter.OnMeterLogEvent = [&](TElectricMeter*, const QString& text) {
            followed += text.size();
        };
        meter.OnMeterSend = meter.OnMeterReceive = [&](TElectricMeter*, const QString& frame) {
            followed += frame.size();
        };
        meter.OnMeterProgress = [&](TElectricMeter*, int current, int) { followed += current; };
    }
    QTimer::singleShot(120000, &loop, &QEventLoop::quit); // never hang the benchmark
    meter.RunJobs();
    loop.exec();
    return !failed && meter.Parameters().Count() >= kReads && (!log || followed > kReads);
}

// Each iteration runs one plain session and one of ours against the same emulator, in
// turns first and second; the iteration's time is ours. Counters: round_us and
// plain_round_us per request/answer round (whole sessions divided by their reads); ratio,
// the median over the iterations of our session's time over the plain one's (the machine
// may be busy with other work: the median of pairs taken side by side is what stays put).
// Argument log: 1 when handlers follow every event of our session (see MeterSession).
void BM_SessionRead1000(benchmark::State& state)
{
    const bool log = state.range(0) != 0;
    SimThread sim;
    const auto port = sim.Port();
    if (!port) {
        state.SkipWithError("the emulator cannot listen");
        return;
    }
    std::string requests[std::size(kCodes)];
    std::string codes[std::size(kCodes)];
    for (size_t k = 0; k < std::size(kCodes); ++k) {
        codes[k] = WireCodeOf(kCodes[k]);
        requests[k] = WithParity(WithBcc("\x01R1\x02" + codes[k] + "()\x03"));
    }

    int plainFailures = 0;
    int failures = 0;
    double ours = 0;
    double plain = 0;
    std::vector<double> ratios;
    for (auto _ : state) {
        const auto timePlain = [&] {
            const auto t0 = Clock::now();
            if (!PlainSession(*port, requests, codes))
                ++plainFailures;
            return Seconds(Clock::now() - t0);
        };
        const auto timeOurs = [&] {
            const auto t0 = Clock::now();
            if (!MeterSession(*port, log))
                ++failures;
            return Seconds(Clock::now() - t0);
        };
        double p = 0;
        double o = 0;
        if (ratios.size() % 2 == 0) {
            p = timePlain();
            o = timeOurs();
        } else {
            o = timeOurs();
            p = timePlain();
        }
        sim.ClearTranscript();
        plain += p;
        ours += o;
        ratios.push_back(o / p);
        state.SetIterationTime(o);
    }
    if (failures)
        state.SkipWithError("a session did not read every code");
    else if (plainFailures)
        state.SkipWithError("the plain client did not read every code");
    const double rounds = double(state.iterations()) * kReads;
    state.SetItemsProcessed(int64_t(rounds));
    state.counters["round_us"] = ours / rounds * 1e6;
    state.counters["plain_round_us"] = plain / rounds * 1e6;
    std::sort(ratios.begin(), ratios.end());
    state.counters["ratio"] = ratios.empty() ? 0 : ratios[ratios.size() / 2];
}
BENCHMARK(BM_SessionRead1000)
    ->ArgName("log")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(7)
    ->UseManualTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
