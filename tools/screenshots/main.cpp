// sarn-screenshots: draws the windows of the shared services offscreen into PNG
// files, filled from information reads of running meter emulators. Run by
// scripts/screenshots; each window adds its capture to Captures below.

#include "CommandLine.h"
#include "DiagrammFrame.h"
#include "ElectricMeter.h"
#include "ReaderShots.h"
#include "ShotFiles.h"
#include "TerminalShots.h"
#include "ToolCommandLine.h"
#include "about.h"
#include "connection.h"
#include "fExcept.h"
#include "process.h"
#include "rjobs.h"
#include "wTrans.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QLineEdit>
#include <QLocale>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace {

QString ThreePhase;  // host:port of a three-phase emulator
QString SinglePhase; // host:port of a single-phase emulator

// Prints the reason to stderr and counts it; main's exit code is 1 once any capture called this.
void Fail(const QString& what)
{
    std::fprintf(stderr, "screenshots: %s\n", qPrintable(what));
    ++Failures;
}

// Runs an information read against the emulator at address; onProgress sees
// every progress event. False when the session did not end or reported an error.
bool ReadInfo(TElectricMeter& meter, const QString& address,
              const std::function<void(int, int)>& onProgress = nullptr)
{
    // The emulator is reached over TCP; the session settings are reset on every call, so one meter
    // can be reused for several reads.
    meter.SetConnectionType(ctTCP);
    meter.SetTCPAddress(address);
    meter.SetOptions(TMeterOptions{moSetDTR, moEmulate7Bit});
    meter.SetAutoClearUnusedJobs(true);
    meter.ClearJobs();
    GenerateReadParamsJob(meter);
    // Set by the callbacks below, which capture these locals by reference.
    bool ended = false;
    int errors = 0;
    meter.OnEndJobs = [&](TElectricMeter*) { ended = true; };
    // Errors flagged as ignorable are neither counted nor reported.
    meter.OnMeterError = [&](TElectricMeter*, int code, bool ignore) {
        if (!ignore) {
            ++errors;
            Fail(QStringLiteral("%1: %2").arg(address, GetMeterErrorMessage(code, 0)));
        }
    };
    meter.OnMeterProgress = [&](TElectricMeter*, int current, int max) {
        if (onProgress)
            onProgress(current, max);
    };
    meter.RunJobs();
    // The loop waits up to 30 s, handling events in steps of at most 100 ms, so the callbacks can
    // run while it waits.
    QDeadlineTimer deadline(30000);
    while (!ended && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    // The callbacks hold references to locals of this call, so they are removed before it returns.
    meter.OnEndJobs = nullptr;
    meter.OnMeterError = nullptr;
    meter.OnMeterProgress = nullptr;
    if (!ended)
        Fail(QStringLiteral("%1: the information read did not end").arg(address));
    // A session that never ended is reported here; reported errors were already passed to Fail one
    // by one.
    return ended && errors == 0;
}

void CaptureConnection()
{
    struct Shot
    {
        const char* name;
        int type;
    };
    // Each type is a connection type index for cbType; -1 leaves the combo without a selection and
    // shows the port-only variant.
    const Shot shots[] = {{"connection-optical", 0},
                          {"connection-rs485", 1},
                          {"connection-modem", 2},
                          {"connection-tcp", 3},
                          {"connection-port-only", -1}};
    for (const Shot& s : shots) {
        // A new dialog per picture, so no setting carries over from the previous shot.
        TfrmConnection dlg;
        dlg.edModem->setText(QStringLiteral("AT&F E0 V1"));
        dlg.cbType->setCurrentIndex(s.type);
        dlg.edTcp->setText(ThreePhase);
        dlg.edImei->setText(QStringLiteral("356938035643809"));
        // The IMEI mode is checked only on the TCP picture (type 3).
        dlg.cbImeiMode->setChecked(s.type == 3);
        // Runs after all fields are set, so the controls follow the chosen type before
        // SetOnlySelectPort and the picture.
        dlg.UpdateControls();
        dlg.SetOnlySelectPort(s.type == -1);
        dlg.show();
        // Sized to its contents after show, before it is saved.
        dlg.adjustSize();
        Save(&dlg, QString::fromLatin1(s.name));
    }
}

void CaptureProgress()
{
    TElectricMeter meter;
    // Makes sure only one progress picture is taken during the read.
    bool shot = false;
    // As the reader shows it: its progress prefix and a log event of the session.
    ShowProgress(Translate(QStringLiteral("InOut"), QStringLiteral("Обмен со счетчиком\r\n")) +
                     Translate(QStringLiteral("LogIdentifying"), QStringLiteral("Идентификация...")),
                 [&](TfrmProcess*) { meter.Cancel(); });
    // The read drives the progress dialog through this callback; cancelling the dialog cancels the
    // meter's session.
    ReadInfo(meter, ThreePhase, [&](int current, int max) {
        UpdateProgress(current, max);
        // Half way means current at least max / 2: with max 40 the picture is taken at 20; with
        // max 0 already at the first event.
        if (!shot && current * 2 >= max) {
            shot = true;
            Save(ProgressDialog(), QStringLiteral("progress"), false);
        }
    });
    // Hidden whether or not the read succeeded.
    HideProgress();
    if (!shot)
        Fail(QStringLiteral("the progress dialog was never half way"));
}

void CaptureAbout()
{
    TfrmAbout reader(TAboutProgram::Reader);
    reader.show();
    Save(&reader, QStringLiteral("about-reader"));
    TfrmAbout writer(TAboutProgram::Writer);
    writer.show();
    Save(&writer, QStringLiteral("about-writer"));
}

void CaptureDiagram(const QString& address, const QString& name)
{
    TElectricMeter meter;
    // A failed read was already reported by ReadInfo, so the diagram is simply skipped.
    if (!ReadInfo(meter, address))
        return;
    TframeDiagramm frame;
    // Fixed size before show, so both diagram pictures have the same dimensions.
    frame.resize(1000, 760);
    frame.show();
    // Phase count and parameter list come from the read just made.
    frame.SetPhases(meter.Phases());
    const TStringList params = GetOnlyParameters(meter);
    frame.SetParameters(&params);
    frame.SetNote(QStringLiteral("ТП-14, щит 3, подъезд 2"));
    frame.SetInfoHeight(330);
    Save(&frame, name);
}

void CaptureCommandLine()
{
    TfrmCommandLine dialog;
    dialog.SetProgram(QStringLiteral("/opt/sarn/bin/SarnRead"));
    dialog.SetFileName(QStringLiteral("/srv/meters/Подстанция 7/m17.sbd"));
    dialog.SetInfo(piCurrent | piDays | piMonths);
    dialog.show();
    Save(&dialog, QStringLiteral("commandline"));
}

} // namespace

int main(int argc, char** argv)
{
    // The command line is read before the application exists: --help and
    // --version need no display.
    TToolCommandLine cli(
        QStringLiteral("sarn-screenshots"),
        QStringLiteral(
            "Usage: sarn-screenshots --out DIR --three HOST:PORT --single HOST:PORT\n"
            "\n"
            "Draws the windows of SarnRead and of the shared services into PNG files in DIR,\n"
            "filled from information reads of two running sarn-meter-sim emulators;\n"
            "scripts/screenshots runs it offscreen. Prints the path of each picture.\n"
            "\n"
            "Options:\n"
            "  --out DIR           folder of the pictures (created when missing)\n"
            "  --three HOST:PORT   a three-phase emulator (sarn-meter-sim --model 3ph)\n"
            "  --single HOST:PORT  a single-phase emulator (sarn-meter-sim --model 1ph)\n"
            "  -h, --help          this text\n"
            "  --version           the program's version\n"
            "\n"
            "Exit codes:\n"
            "  0  every picture was drawn and written\n"
            "  1  a read or a picture failed (the reason on stderr)\n"
            "  2  wrong command line\n"));
    // Each option takes a value; none has a description of its own, as the usage text above lists
    // them.
    const QCommandLineOption out(QStringLiteral("out"), QString(), QStringLiteral("DIR"));
    const QCommandLineOption three(QStringLiteral("three"), QString(), QStringLiteral("HOST:PORT"));
    const QCommandLineOption single(QStringLiteral("single"), QString(),
                                    QStringLiteral("HOST:PORT"));
    cli.AddOptions({out, three, single});
    // Built from argv in the local 8-bit encoding, as no QApplication exists yet to provide
    // arguments.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // When Parse yields a value the run ends with it as the exit code, before any window system is
    // touched.
    if (const auto code = cli.Parse(arguments))
        return *code;
    const QCommandLineParser& parser = cli.Parser();
    // All three options are required; the usage error stands for exit code 2 in the text above.
    if (!parser.isSet(out) || !parser.isSet(three) || !parser.isSet(single))
        return cli.UsageError(QStringLiteral("give --out, --three and --single"));
    if (!parser.positionalArguments().isEmpty())
        return cli.UsageError(
            QStringLiteral("unexpected argument: %1").arg(parser.positionalArguments().first()));

    // Errors thrown in slots reach the report dialog, whose pictures are taken too.
    TExceptApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("sarn-screenshots"));
    OutDir = parser.value(out);
    ThreePhase = parser.value(three);
    SinglePhase = parser.value(single);
    // mkpath also creates missing parent folders; failing that, the run ends with 1 before any
    // picture.
    if (!QDir().mkpath(OutDir)) {
        std::fprintf(stderr, "screenshots: cannot create %s\n", qPrintable(OutDir));
        return 1;
    }

    // The programs' texts: the reader's language file beside these programs,
    // English on a desktop that does not speak Russian, as the reader chooses.
    SetLangFileBase(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("SarnRead")));
    // Any system language other than Russian switches the texts to English.
    if (QLocale::system().language() != QLocale::Russian)
        SetCurLang(QStringLiteral("eng"));

    // Later windows add their captures here.
    CaptureConnection();
    // Needs the three-phase emulator; the dialog is captured during a live read.
    CaptureProgress();
    CaptureAbout();
    CaptureDiagram(ThreePhase, QStringLiteral("diagram-3ph"));
    CaptureDiagram(SinglePhase, QStringLiteral("diagram-1ph"));
    // Forwards to this file's Save and Fail, so failures of the reader, report and terminal
    // captures count toward the exit code too.
    TShotSink readerSink;
    readerSink.Save = [](QWidget* w, const QString& name) { Save(w, name); };
    readerSink.Fail = [](const QString& what) { Fail(what); };
    CaptureReader(ThreePhase, SinglePhase, readerSink);
    CaptureReports(ThreePhase, QStringLiteral(SARN_REPORTS_DIR), readerSink);
    CaptureCommandLine();
    CaptureTerminal(readerSink);
    // 0 only when no capture called Fail.
    return Failures == 0 ? 0 : 1;
}
