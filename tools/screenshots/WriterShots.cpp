// sarn-write-screenshots: draws SarnWrite's main window offscreen into PNG
// files: the empty window and its information page, every page with a sample
// parameter file of our own in which every page is filled, and the window on
// an emulated meter (after a check and a read, the password dialog, a write
// to a list of addresses with the failed row's reason, the exchange log). Run
// by scripts/screenshots.

#include "AnswerKeys.h"
#include "DateTimeUtil.h"
#include "ElectricMeter.h"
#include "MeterSim.h"
#include "PasswordDialog.h"
#include "ShotFiles.h"
#include "WriteController.h"
#include "ToolCommandLine.h"
#include "WriteEditors.h"
#include "WriteMain.h"
#include "WritePages.h"
#include "sbnfile.h"
#include "wTrans.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QLineEdit>
#include <QLocale>
#include <QSplitter>
#include <QTabWidget>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Runs a meter action of the window to its end; false when it did not end in time.
bool RunAction(TfrmMain& window, QAction* action)
{
    bool done = false;
    const QMetaObject::Connection c = QObject::connect(
        &window.Controller(), &TWriteController::finished, [&done](TWriteAction, bool) { done = true; });
    action->trigger();
    QDeadlineTimer d(120000);
    while (!(done && !window.Meter()->MeterActive()) && !d.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    QObject::disconnect(c);
    if (!done) {
        std::fprintf(stderr, "screenshots: %s did not end\n", qPrintable(action->objectName()));
        ++Failures;
    }
    return done;
}

// The window on an emulated three-phase meter with the address 00000017: a
// check and a read fill every page; then the password dialog; then a write to
// three addresses where nobody answers for the second, drawn while the third
// is written; then the exchange log.
void MeterShots(const QString& lcdFile)
{
    sarn::sim::Options options;
    options.address = "00000017";
    sarn::sim::MeterSim meterSim(options);
    const auto port = meterSim.listenTcp();
    if (!port) {
        std::fprintf(stderr, "screenshots: the emulator did not start\n");
        ++Failures;
        return;
    }
    TPrompts prompts;
    prompts.Ask = [](QMessageBox::Icon icon, const QString& text, QMessageBox::StandardButtons buttons,
                     QMessageBox::StandardButton) {
        // The question of the write to all is answered Yes, the one about saving
        // the document before the read (the check stored the phase count) No;
        // anything else is a failure.
        // The window's texts are those of the desktop's language.
        const QString saveQuestion = Translate(
            QStringLiteral("WriteConfirmSave"),
            QStringLiteral("Параметры были изменены. Записать изменения в файл?"));
        if (buttons.testFlag(QMessageBox::Cancel) && icon == QMessageBox::Question)
            return text == saveQuestion ? QMessageBox::No : QMessageBox::Yes;
        std::fprintf(stderr, "screenshots: the window asked: %s\n", qPrintable(text));
        ++Failures;
        return QMessageBox::No;
    };
    prompts.Connection = [](int&, int&, QString&, QString&, bool&, QString&, QString&) {
        return false;
    };
    // No file dialog may open: nobody would close it.
    prompts.FileName = [](bool, const QString& caption, const QString&, const QString&) {
        std::fprintf(stderr, "screenshots: the window asked for a file: %s\n", qPrintable(caption));
        ++Failures;
        return QString();
    };
    TfrmMain window({QStringLiteral("/NOREG")}, prompts);
    window.resize(ShotWidth, ShotHeight);
    window.show();
    if (!window.LoadLCDFile(lcdFile)) {
        ++Failures;
        return;
    }
    window.SetConnection(ctTCP, -1, QString(), QStringLiteral("127.0.0.1:%1").arg(*port));
    TWriteEditors& e = window.Editors();
    e.AppendAddress();
    e.memAddress.Edit();
    e.memAddress.SetString(adADDRESS, QStringLiteral("00000017"));
    e.memAddress.Post();
    if (!RunAction(window, window.actCheck) || !RunAction(window, window.actMeterReadAll) ||
        !RunAction(window, window.actReadInfo))
        return;
    const char* const names[] = {"parameters", "info", "scales", "calendar", "specdays", "lcd"};
    for (int page = 0; page < 6; ++page) {
        window.pcMain->setCurrentIndex(page);
        Save(&window, QStringLiteral("writer-meter-") + QLatin1String(names[page]));
    }

    window.pcMain->setCurrentIndex(0);
    window.pageParameters->edFullPassword->setText(QStringLiteral("33333333"));
    {
        TfrmPassword dialog(QStringLiteral("ПОЛНЫЙ ДОСТУП"), &window);
        dialog.edPassword->setText(QStringLiteral("3333"));
        dialog.show();
        Save(&dialog, QStringLiteral("writer-password"));
    }
    window.pageParameters->edFullPassword->clear();

    // Three addresses; nobody answers for the second.
    for (const char* address : {"00000018", "00000017"}) {
        e.AppendAddress();
        e.memAddress.Edit();
        e.memAddress.SetString(adADDRESS, QLatin1String(address));
        e.memAddress.Post();
    }
    e.memAddress.First();
    int sessions = 0;
    QObject::connect(window.Meter(), &TElectricMeter::started, [&] {
        if (++sessions == 3)
            Save(&window, QStringLiteral("writer-write-all"));
    });
    window.pageParameters->SetFixDateTime(2506);
    RunAction(window, window.actSaveParameters);
    Save(&window, QStringLiteral("writer-write-all-done"));
    // The failed row with its reason: the side panel wide enough to read it.
    if (auto* split = qobject_cast<QSplitter*>(window.centralWidget()))
        split->setSizes({520, 680});
    window.panAddress->gridAddress->resizeColumnsToContents();
    Save(&window, QStringLiteral("writer-write-all-reason"));
    window.pcMain->setCurrentWidget(window.tabLog);
    Save(&window, QStringLiteral("writer-meter-log"));
}

// A script of (hour, minute, tariff) switches.
TScaleRecord Script(std::initializer_list<std::tuple<int, int, int>> lines)
{
    TScaleRecord r;
    size_t i = 0;
    for (const auto& [h, m, t] : lines)
        r.ScaleLines[i++] = {EncodeTime(h, m, 0), uint8_t(t)};
    return r;
}

// A parameter file with every page filled: three scripts, a season calendar,
// holidays, an LCD sequence of the three-phase meter type, limits, addresses.
bool WriteSample(const QString& fileName)
{
    TSBNFile f;
    f.SetScaleRecord(0, Script({{7, 0, 1}, {10, 0, 2}, {17, 0, 1}, {21, 0, 2}, {23, 0, 3}}));
    f.SetScaleRecord(1, Script({{8, 0, 1}, {20, 0, 3}}));
    f.SetScaleRecord(2, Script({{0, 0, 4}}));
    const int year = QDate::currentDate().year();
    f.SetCalendarLine(0, {EncodeDate(year, 1, 1), 1, 2, 3});
    f.SetCalendarLine(1, {EncodeDate(year, 4, 15), 1, 1, 2});
    f.SetCalendarLine(2, {EncodeDate(year, 10, 1), 1, 2, 3});
    const std::pair<int, int> holidays[] = {{1, 1}, {1, 7}, {2, 23}, {3, 8}, {5, 1}, {5, 9},
                                            {6, 12}, {11, 4}};
    int i = 0;
    for (const auto& [month, day] : holidays)
        f.SetSpecDayLines(i++, {EncodeDate(year, month, day), 3});
    const TFrameLine frames[] = {{1, 1, 8}, {1, 2, 4}, {1, 3, 4}, {2, 2, 4}, {3, 2, 6}, {4, 2, 4}};
    i = 0;
    for (const TFrameLine& line : frames)
        f.SetFrameLines(i++, line);
    f.SetMeterType(QStringLiteral("SARNKT3"));
    f.SetConfigByte(0x25);
    f.SetTimeZoneChange(true);
    f.SetFixDate({1, 0});
    f.SetMeasurePeriod(30);
    f.SetDateTime({false, Now(), 3});
    f.SetVoltageMaxLimit({true, 265, 10, 0});
    f.SetVoltageMinLimit({true, 180, 10, 0});
    f.SetActivePowerMaxLimit({true, 15000, 60, 90});
    f.SetActiveEnergyMaxLimit({false, 500, 0, 90});
    f.SetAddress(TStringList(QStringList{QStringLiteral("00000017"), QStringLiteral("00000018"),
                                         QStringLiteral("00000019")}));
    f.SetMemo(QStringLiteral("ТП-14, щит 3, подъезд 2"));
    f.SetPhases(3);
    using namespace AnswerKey;
    const std::pair<QLatin1StringView, const char*> values[] = {
        {Number, "01234567"},      {Date, "261213"},          {Time, "101530"},
        {Temperature, "24"},       {Supply, "50.00"},         {Voltage1, "229.8"},
        {Voltage2, "231.2"},       {Voltage3, "228.5"},       {Current1, "4.125"},
        {Current2, "3.870"},       {Current3, "5.010"},       {CurActive1, "0.912"},
        {CurActive2, "0.850"},     {CurActive3, "1.104"},     {Power1, "0.940"},
        {Power2, "0.880"},         {Power3, "0.910"},         {UL1UL2, "120.1"},
        {UL2UL3, "119.8"},         {UL3UL1, "120.1"},         {ReactivePower1Plus, "0.221"},
        {ReactivePower2Plus, "0.198"}, {ReactivePower3Plus, "0.305"},
    };
    QString parameters;
    for (const auto& [key, value] : values)
        parameters += QString(key) + QLatin1Char('=') + QLatin1String(value) + QStringLiteral("\r\n");
    f.SetParameters(parameters);
    QString error;
    if (!f.SaveToFile(fileName, error)) {
        std::fprintf(stderr, "screenshots: %s\n", qPrintable(error));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    TToolCommandLine cli(
        QStringLiteral("sarn-write-screenshots"),
        QStringLiteral("Usage: sarn-write-screenshots --out DIR --lcd FILE\n"
                       "\n"
                       "Draws SarnWrite's main window into PNG files in DIR: the empty window and\n"
                       "every page with a sample parameter file, and the window on an emulated\n"
                       "meter of its own (check, read, password dialog, write to a list of\n"
                       "addresses, exchange log); FILE is the LCD configuration file whose meter\n"
                       "types the LCD page lists. scripts/screenshots runs it offscreen. Prints\n"
                       "the path of each picture.\n"
                       "\n"
                       "Options:\n"
                       "  --out DIR    folder of the pictures (created when missing)\n"
                       "  --lcd FILE   the LCD configuration file (sarn-lcd-sample writes one)\n"
                       "  -h, --help   this text\n"
                       "  --version    the program's version\n"
                       "\n"
                       "Exit codes:\n"
                       "  0  every picture was drawn and written\n"
                       "  1  a picture failed (the reason on stderr)\n"
                       "  2  wrong command line\n"));
    const QCommandLineOption out(QStringLiteral("out"), QString(), QStringLiteral("DIR"));
    const QCommandLineOption lcd(QStringLiteral("lcd"), QString(), QStringLiteral("FILE"));
    cli.AddOptions({out, lcd});
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (const auto code = cli.Parse(arguments))
        return *code;
    const QCommandLineParser& parser = cli.Parser();
    if (!parser.isSet(out) || !parser.isSet(lcd))
        return cli.UsageError(QStringLiteral("give --out and --lcd"));

    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("sarn-write-screenshots"));
    OutDir = parser.value(out);
    if (!QDir().mkpath(OutDir)) {
        std::fprintf(stderr, "screenshots: cannot create %s\n", qPrintable(OutDir));
        return 1;
    }
    // The writer's texts: its language file beside these programs.
    SetLangFileBase(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("SarnWrite")));

    QTemporaryDir work;
    const QString sample = work.filePath(QStringLiteral("Подстанция 7.sbn"));
    if (!work.isValid() || !WriteSample(sample))
        return 1;

    TPrompts prompts;
    prompts.Ask = [](QMessageBox::Icon, const QString& text, QMessageBox::StandardButtons,
                     QMessageBox::StandardButton) {
        std::fprintf(stderr, "screenshots: the window asked: %s\n", qPrintable(text));
        ++Failures;
        return QMessageBox::No;
    };
    // No connection is chosen at the first activation.
    prompts.Connection = [](int&, int&, QString&, QString&, bool&, QString&, QString&) {
        return false;
    };
    {
        TfrmMain empty({QStringLiteral("/NOREG")}, prompts);
        empty.resize(ShotWidth, ShotHeight);
        empty.show();
        Save(&empty, QStringLiteral("writer-empty"));
        // The information page before anything is read.
        empty.pcMain->setCurrentWidget(empty.tabInfo);
        Save(&empty, QStringLiteral("writer-empty-info"));
    }
    TfrmMain window({QStringLiteral("/NOREG")}, prompts);
    window.resize(ShotWidth, ShotHeight);
    window.show();
    if (!window.LoadLCDFile(parser.value(lcd)) || !window.OpenFile(sample))
        return 1;
    window.SetLimitVersion(2);
    const char* const names[] = {"parameters", "info",     "scales",   "calendar",
                                 "specdays",   "lcd",      "terminal", "log"};
    for (int page = 0; page < window.pcMain->count(); ++page) {
        window.pcMain->setCurrentIndex(page);
        Save(&window, QStringLiteral("writer-") + QLatin1String(names[page]));
    }
    MeterShots(parser.value(lcd));
    return Failures == 0 ? 0 : 1;
}
