// The writer's main window against the meter emulator over loopback TCP (and
// its modem on a pseudo-terminal), offscreen: checks of meters of every
// capability, reads into the editors, writes to one meter and to a list, the
// password questions, the modem call, the exchange log and the exception log.
// Message boxes and the password dialog are answered by the test.

#include "DBGrid.h"
#include "EnumPorts.h"
#include "USBNotify.h"
#include "ExchangeLog.h"
#include "MeterBus.h"
#include "PasswordDialog.h"
#include "SessionFixture.h"
#include "SimConfig.h"
#include "WriteController.h"
#include "WriteEditors.h"
#include "WriteExcept.h"
#include "WriteMain.h"
#include "WritePages.h"
#include "desktop/PromptScript.h"
#include "process.h"
#include "sbnfile.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

// Builds emulator options for a meter of the given model that answers at the given address, with
// every other option left at its default; several of these with different addresses can share one
// bus.
sim::Options MeterAt(const char* address, sim::Model model = sim::Model::ThreePhase)
{
    sim::Options o;
    o.model = model;
    o.address = address;
    return o;
}

// Fixture shared by every test here. It owns the main window, answers its password prompt from a
// queue, and counts the controller's finished runs so that Run can wait for the end of a run.
// Start must be called before any other helper, because the helpers use the window.
class WriteMainMeterTest : public ::testing::Test, protected TPromptScript
{
protected:
    // Created in Start and destroyed in TearDown; a test that needs a fresh window resets it and
    // calls Start again.
    std::unique_ptr<TfrmMain> window;
    // One entry is popped for each password prompt. An empty queue and a nullopt entry both mean
    // the prompt was cancelled.
    std::deque<std::optional<QString>> passwords; // default: cancelled
    // The info text of every password prompt, in the order asked, so a test can check which
    // password was requested and how many times.
    QStringList passwordInfos;
    // Holds the files the tests save and open, and is removed with the fixture.
    QTemporaryDir dir;
    // Raised once for each TWriteController::finished signal, whatever the action or its outcome;
    // Run and the direct triggers compare it against a count taken before.
    int finished = 0;
    // While true, the Connection prompt throws instead of declining, so the error escapes the
    // action's handler.
    bool connectionThrows = false;

    void SetUp() override
    {
        // Every test that writes a file depends on this folder.
        ASSERT_TRUE(dir.isValid());
        // Sets the clock offset to zero at the start of each test, and TearDown sets it to zero
        // again, so an offset set by one test cannot carry into the next.
        ClockOffsetHours = 0;
    }
    void TearDown() override
    {
        // Destroys the window explicitly, so it is gone before the offset is reset and before the
        // fixture's other members are destroyed.
        window.reset();
        ClockOffsetHours = 0;
    }

    void Start()
    {
        // ScriptPrompts fills the prompts with the scripted answers. Only the Connection prompt is
        // replaced below.
        TPrompts prompts;
        ScriptPrompts(prompts);
        // Ignores all of its out-parameters and returns false, so triggering actConnection changes
        // nothing. With connectionThrows set, it throws instead.
        prompts.Connection = [this](int&, int&, QString&, QString&, bool&, QString&, QString&) {
            if (connectionThrows)
                throw std::runtime_error("Сбой обработчика");
            return false;
        };
        // /NOREG is the only command-line argument the window gets.
        window = std::make_unique<TfrmMain>(QStringList{QStringLiteral("/NOREG")}, prompts);
        // Records each prompt's info text, then answers with the front of the queue, or with
        // cancelled once the queue is empty.
        window->SetPasswordPrompt([this](const QString& info) {
            passwordInfos << info;
            if (passwords.empty())
                return std::optional<QString>();
            const std::optional<QString> p = passwords.front();
            passwords.pop_front();
            return p;
        });
        // Counts every finished run, with or without success; Run relies on this count.
        QObject::connect(&window->Controller(), &TWriteController::finished,
                         [this](TWriteAction, bool) { ++finished; });
    }

    void ConnectTo(quint16 port)
    {
        window->SetConnection(ctTCP, -1, QString(), QStringLiteral("127.0.0.1:%1").arg(port));
        // The connection is part of the document; the tests start from a saved one.
        window->CurrentFile()->ResetChange();
        // Redraws the title so it loses the " *" changed mark that several tests look for.
        window->UpdateCaption();
    }

    // An emulator of its own on a TCP port, the window connected to it.
    std::unique_ptr<sim::MeterSim> Meter(const sim::Options& options = sim::Options())
    {
        // The emulator lives as long as the returned pointer, so each test keeps it for its whole
        // body.
        auto s = std::make_unique<sim::MeterSim>(options);
        const auto port = s->listenTcp();
        // If listening fails, this records a failure but does not stop the test. Port 0 is then
        // connected, and the test fails later at its own checks.
        EXPECT_TRUE(port.has_value());
        ConnectTo(port.value_or(0));
        return s;
    }

    // Replaces the address list with the given addresses, in order, and leaves the cursor on the
    // first row, where a run over the list begins.
    void SetAddresses(const QStringList& addresses)
    {
        TWriteEditors& e = window->Editors();
        // Moves to the first row before each delete, so the loop always removes the current first
        // record until the table is empty.
        while (!e.memAddress.IsEmpty()) {
            e.memAddress.First();
            e.memAddress.Delete();
        }
        for (const QString& a : addresses) {
            // A fatal assertion here only returns from this helper; the calling test goes on with
            // a partly filled list.
            ASSERT_TRUE(e.AppendAddress());
            ASSERT_TRUE(e.memAddress.Edit());
            e.memAddress.SetString(adADDRESS, a);
            ASSERT_TRUE(e.memAddress.Post());
        }
        e.memAddress.First();
    }

    // Triggers the action and waits until its run has ended.
    bool Run(QAction* action, int ms = 60000)
    {
        const int before = finished;
        // Triggering a disabled action does nothing. This expectation names the action, and the
        // wait below then times out and returns false.
        EXPECT_TRUE(action->isEnabled()) << action->objectName().toStdString();
        action->trigger();
        // Returns true once at least one run has finished since the trigger and the meter is no
        // longer active; returns false after ms milliseconds, 60 s by default.
        return WaitUntil([&] { return finished > before && !window->Meter()->MeterActive(); }, ms);
    }

    QStringList ResultColumn() const
    {
        // One result per row, in display order: RowAt maps each display position to its record
        // before the column is read.
        QStringList out;
        TMemTable& t = window->Editors().memAddress;
        for (int pos = 0; pos < t.RecordCount(); ++pos)
            out << t.StringAt(t.RowAt(pos), adRESULTNAME);
        return out;
    }
};

// ------------------------------------------------------------------ checks

struct TCapabilityCase
{
    // Used as the test's name suffix and printed in place of the whole case.
    const char* Name;
    sim::Model Model;
    // Passed to the emulator as its capabilities; the fields below are what the window is expected
    // to detect from them.
    sim::Capabilities Caps;
    // LimitVersion -1 means no limits are expected; the checks below enable limit editors by
    // comparing it with -1 and with 2.
    int ScaleCount, LimitVersion;
    // Checked is the expected result of the check. ProductLine decides whether the scale,
    // calendar, special-day and LCD pages are visible and whether the full read and the
    // daylight-saving write are offered.
    bool Checked, ProductLine;
};

// Makes gtest print a case by its name instead of dumping its bytes.
void PrintTo(const TCapabilityCase& c, std::ostream* os)
{
    *os << c.Name;
}

// Runs the capability test once for each entry in kCapabilityCases.
class WriteMainCheck : public WriteMainMeterTest,
                       public ::testing::WithParamInterface<TCapabilityCase>
{
};

TEST_P(WriteMainCheck, EnablesTheEditorsTheMeterHas)
{
    const TCapabilityCase& c = GetParam();
    Start();
    // Built field by field, and not with MeterAt, because the capabilities must also be set.
    sim::Options o;
    o.model = c.Model;
    o.capabilities = c.Caps;
    auto meter = Meter(o);
    // Without a valid port none of the meter actions could be enabled, so the expectations below
    // would mean nothing.
    ASSERT_TRUE(window->PortValid());
    // Nothing is written or read before a check.
    for (QAction* a : {window->actMeterReadAll, window->actSaveParameters, window->actSaveDst,
                       window->actSaveOptions})
        EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
    EXPECT_TRUE(window->actCheck->isEnabled());
    EXPECT_TRUE(window->actReadInfo->isEnabled());

    // The check is the first session; it decides everything the rest of the test expects.
    ASSERT_TRUE(Run(window->actCheck));
    EXPECT_TRUE(ErrorsShown().isEmpty()) << ErrorsShown().join(u'\n').toStdString();
    EXPECT_EQ(window->Checked(), c.Checked);
    // The document takes the meter's phase count.
    EXPECT_EQ(window->CurrentFile()->Phases(), c.Model == sim::Model::ThreePhase ? 3 : 1);

    // Saving parameters needs only a successful check; the full read and the daylight-saving write
    // also need a meter in the product line.
    EXPECT_EQ(window->actSaveParameters->isEnabled(), c.Checked);
    EXPECT_EQ(window->actMeterReadAll->isEnabled(), c.Checked && c.ProductLine);
    EXPECT_EQ(window->actSaveDst->isEnabled(), c.Checked && c.ProductLine);
    // The product-line pages are hidden with setTabVisible rather than removed, so indexOf still
    // finds them.
    for (QWidget* page : {window->tabScales, window->tabCalendar, window->tabSpecDays,
                          window->tabLCD})
        EXPECT_EQ(window->pcMain->isTabVisible(window->pcMain->indexOf(page)), c.ProductLine)
            << page->objectName().toStdString();
    // Outside the product line, none of the detected counts below are checked, so that case's
    // ScaleCount and LimitVersion values are never compared.
    if (!c.ProductLine)
        return;
    // The status text starts with the emulator's own model text for this model.
    EXPECT_TRUE(window->labStatusMeter->text().startsWith(
        QString::fromLatin1(sim::modelTypeText(c.Model))))
        << window->labStatusMeter->text().toStdString();
    EXPECT_EQ(window->Controller().Capabilities().DetectedScaleCount, c.ScaleCount);
    EXPECT_EQ(window->Controller().Capabilities().LimitVersion, c.LimitVersion);
    EXPECT_EQ(window->Controller().Capabilities().DetectedSpecDayCount, c.Caps.specDayCount);
    EXPECT_EQ(window->Controller().Capabilities().DetectedLCDFrameCount, c.Caps.lcdCount);
    EXPECT_EQ(window->ConfigSize(), c.Caps.configSize);
    EXPECT_EQ(window->actSaveOptions->isEnabled(), c.Caps.configSize > 0);
    // With LimitVersion -1, all limit editors and their actions are disabled. Version 1 enables
    // the voltage and active-power limits but not the energy limit. Version 2 enables all three.
    EXPECT_EQ(window->pageParameters->cbVoltageMaxLimit->isEnabled(), c.LimitVersion != -1);
    EXPECT_EQ(window->pageParameters->cbActivePowerMaxLimit->isEnabled(), c.LimitVersion != -1);
    EXPECT_EQ(window->pageParameters->cbActiveEnergyMaxLimit->isEnabled(), c.LimitVersion == 2);
    EXPECT_EQ(window->actSaveVoltageMaxLimit->isEnabled(), c.LimitVersion != -1);
    EXPECT_EQ(window->actSaveActiveEnergyMaxLimit->isEnabled(), c.LimitVersion == 2);
    // The demand editor is enabled whatever the limit version.
    EXPECT_TRUE(window->pageParameters->seDemand->isEnabled());
}

// Worked example: NoLimitsNoConfiguration expects LimitVersion -1 and a disabled actSaveOptions.
// The Family case lists 36 and 2 as expected values, but with ProductLine false the test returns
// before comparing them.
const TCapabilityCase kCapabilityCases[] = {
    {"Scripts36Limits2", sim::Model::ThreePhase, {36, 2, 32, 16, 2}, 36, 2, true, true},
    {"Scripts32Limits1FewerDaysAndFrames", sim::Model::ThreePhase, {32, 1, 20, 8, 1}, 32, 1, true,
     true},
    {"NoLimitsNoConfiguration", sim::Model::ThreePhase, {36, 0, 32, 16, 0}, 36, -1, true, true},
    {"SinglePhase", sim::Model::SinglePhase, {32, 1, 16, 8, 1}, 32, 1, true, true},
    {"FamilyOutsideTheProductLine", sim::Model::Family, {0, 0, 0, 0, 0}, 36, 2, true, false},
};

// Names each instance after its case, for example
// Variants/WriteMainCheck.EnablesTheEditorsTheMeterHas/SinglePhase.
INSTANTIATE_TEST_SUITE_P(Variants, WriteMainCheck, ::testing::ValuesIn(kCapabilityCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// ------------------------------------------------------------------ reads and writes

TEST_F(WriteMainMeterTest, ReadAllFillsEveryEditorAndLeavesTheFileUnchanged)
{
    Start();
    auto meter = Meter();
    // Changes the emulator's stored settings; the counts and values expected after the read are
    // the ones it then holds.
    Reconfigure(*meter);
    ASSERT_TRUE(Run(window->actCheck));
    // The check stored the phase count; the document is saved before the read.
    window->CurrentFile()->ResetChange();
    // The full read is enabled only after a successful check of a product-line meter.
    ASSERT_TRUE(Run(window->actMeterReadAll));
    EXPECT_TRUE(ErrorsShown().isEmpty()) << ErrorsShown().join(u'\n').toStdString();
    TWriteEditors& e = window->Editors();
    EXPECT_EQ(e.memScales.RecordCount(), 2);
    EXPECT_EQ(e.memCalendar.RecordCount(), 2);
    EXPECT_EQ(e.memSpecDays.RecordCount(), 2);
    EXPECT_EQ(e.memLCD.RecordCount(), 3);
    // FixDateTime holds day times 100 plus hour: 2506 is day 25 at hour 06, the same value the
    // editor shows as "25 числа в 06 час." in a later test.
    EXPECT_EQ(window->pageParameters->FixDateTime(), 2506);
    EXPECT_EQ(window->pageParameters->seDemand->value(), 15);
    EXPECT_EQ(window->pageParameters->cbDST->currentIndex(), 0);
    EXPECT_EQ(window->pageParameters->edNewAddress->text(), QStringLiteral("12345678"));
    EXPECT_TRUE(window->pageParameters->cbVoltageMaxLimit->isChecked());
    // 0x1770 is 6000 in decimal.
    EXPECT_EQ(window->pageParameters->seActivePowerMax->value(), 0x1770);
    EXPECT_EQ(window->CurrentFile()->ScaleCount(), 2);
    // Read from an unchanged document: nothing to save.
    EXPECT_FALSE(window->CurrentFile()->Changed());
    EXPECT_FALSE(window->windowTitle().endsWith(QStringLiteral(" *")));
    // No save question before a read of an unchanged document.
    for (const TAsked& a : asked)
        EXPECT_FALSE(a.Text.contains(QStringLiteral("Параметры были изменены")));
    // The exchange log holds the connection line and the frames.
    const QString log = window->memLog->toPlainText();
    EXPECT_TRUE(log.contains(QStringLiteral("TCP: \"127.0.0.1:"))) << log.left(300).toStdString();
    // More than 20 line breaks means at least 21 lines of connection and frame text.
    EXPECT_GT(log.count(u'\n'), 20);
}

TEST_F(WriteMainMeterTest, AReadOfAChangedDocumentAsksToSaveAndCancelStopsIt)
{
    Start();
    auto meter = Meter();
    ASSERT_TRUE(Run(window->actCheck));
    window->pageParameters->seDemand->setValue(7);
    ASSERT_TRUE(window->CurrentFile()->Changed());
    // The first scripted answer goes to the save question; Cancel must stop the read before any
    // session starts.
    answers = {QMessageBox::Cancel};
    const int before = finished;
    // Triggered directly, not through Run: a cancelled read runs no session, but finished is still
    // emitted once, before trigger returns.
    window->actReadParameters->trigger();
    EXPECT_EQ(finished, before + 1);
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].Text, QStringLiteral("Параметры были изменены. Записать изменения в файл?"));
    // The edited value survives the cancelled read.
    EXPECT_EQ(window->pageParameters->seDemand->value(), 7);
    // No: the read runs and the document stays marked as changed.
    answers = {QMessageBox::No};
    ASSERT_TRUE(Run(window->actReadParameters));
    // Stored returns the emulator's setting as text; toInt makes it comparable with the spin box.
    EXPECT_EQ(window->pageParameters->seDemand->value(), Stored(*meter, "demand").toInt());
    EXPECT_TRUE(window->CurrentFile()->Changed());
    EXPECT_TRUE(window->windowTitle().endsWith(QStringLiteral(" *")));
}

TEST_F(WriteMainMeterTest, AnInformationReadShowsTheMeterInTheStatusBarAndTheInfoPage)
{
    Start();
    // A distinct address, so the status bar and the document's parameters can be checked for it.
    auto meter = Meter(MeterAt("00000042"));
    // No check is needed for it.
    ASSERT_TRUE(Run(window->actReadInfo));
    EXPECT_TRUE(ErrorsShown().isEmpty()) << ErrorsShown().join(u'\n').toStdString();
    const QString status = window->labStatusMeter->text();
    EXPECT_TRUE(status.startsWith(QStringLiteral("SARNKT301.2001, Адр: 00000042, Вер.ПО ")))
        << status.toStdString();
    // The information read also puts its text into the document's parameters.
    EXPECT_FALSE(window->CurrentFile()->Parameters().isEmpty());
    EXPECT_TRUE(window->CurrentFile()->Parameters().contains(QStringLiteral("00000042")));
}

TEST_F(WriteMainMeterTest, AnEditedScriptIsWrittenToOneMeter)
{
    Start();
    auto meter = Meter();
    Reconfigure(*meter);
    ASSERT_TRUE(Run(window->actCheck));
    ASSERT_TRUE(Run(window->actMeterReadAll));
    // The second line of script 1 gets tariff 2 in the grid.
    TWriteEditors& e = window->Editors();
    // Selects script 1. memScale holds the lines of the script selected in memScales, and SetRecNo
    // counts from 1, so 2 is the second line.
    e.memScales.First();
    ASSERT_GE(e.memScale.RecordCount(), 2);
    e.memScale.SetRecNo(2);
    ASSERT_TRUE(e.memScale.Edit());
    ASSERT_TRUE(e.memScale.SetValue(slSCALE, 2));
    ASSERT_TRUE(e.memScale.Post());
    ASSERT_TRUE(window->CurrentFile()->Changed());
    // The edited script as the document encodes it; after the write, the emulator must hold
    // exactly this text.
    const QString script = window->CurrentFile()->GetScaleRecord(0).GetData(8);
    EXPECT_TRUE(script.contains(QStringLiteral("063002"))) << script.toStdString();
    ASSERT_TRUE(window->actMeterWriteAll->isEnabled());
    ASSERT_TRUE(Run(window->actMeterWriteAll));
    EXPECT_TRUE(ErrorsShown().isEmpty()) << ErrorsShown().join(u'\n').toStdString();
    // Reads the object back from the emulator and compares it with the document's encoded script.
    EXPECT_EQ(QString::fromLatin1(meter->read("0A0164FF").value), script);
    // One address: no question about the others.
    for (const TAsked& a : asked)
        EXPECT_FALSE(a.Text.startsWith(QStringLiteral("Записать информацию во все счетчики?")));
}

TEST_F(WriteMainMeterTest, WriteToThreeAddressesMarksEachRowAndKeepsTheWindowAlive)
{
    // All three emulators sit behind one TCP address; the window reaches each one through the
    // address in its row.
    TMeterBus bus;
    sim::MeterSim& first = bus.Add(MeterAt("00000001"));
    sim::Options o = MeterAt("00000002");
    o.faults = {MakeFault("refuse=000802FF:5")}; // the daylight-saving write
    sim::MeterSim& second = bus.Add(o);
    sim::MeterSim& third = bus.Add(MeterAt("00000003"));
    Start();
    window->SetConnection(ctTCP, -1, QString(), bus.TcpAddress());
    // A 100 ms pause between addresses keeps the run short.
    window->Controller().SetAddressPause(100);
    SetAddresses({"00000001", "00000002", "00000003"});
    ASSERT_TRUE(Run(window->actCheck));
    ASSERT_TRUE(window->Checked());
    // Index 1 is stored as "01" by the meters that accept the write, as checked below.
    window->pageParameters->cbDST->setCurrentIndex(1);
    window->pageParameters->SetFixDateTime(2506);
    ASSERT_EQ(window->CurrentFile()->FixDate().Day, 25);
    // A script and a calendar line to write.
    TWriteEditors& e = window->Editors();
    // With no script, calendar or LCD line, there is nothing for the write to all to send.
    EXPECT_FALSE(window->actMeterWriteAll->isEnabled()) << "no script, calendar or LCD line yet";
    ASSERT_TRUE(e.AppendScaleLine());
    ASSERT_TRUE(e.AppendCalendar());
    EXPECT_TRUE(window->actSaveScales->isEnabled());
    // The LCD save is enabled only once an LCD line exists.
    EXPECT_FALSE(window->actSaveLCD->isEnabled());
    ASSERT_TRUE(e.AppendLCD());
    EXPECT_TRUE(window->actSaveLCD->isEnabled());
    ASSERT_TRUE(window->actMeterWriteAll->isEnabled());

    // The event loop goes on through the whole run: a timer keeps ticking,
    // and each session shows its place in the caption and the list.
    QTimer ticker;
    // longestGap is the widest interval between two ticks; under one second shows the event loop
    // was never blocked for long.
    int ticks = 0, longestGap = 0;
    QElapsedTimer sinceTick;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (sinceTick.isValid())
            longestGap = std::max<int>(longestGap, int(sinceTick.elapsed()));
        sinceTick.restart();
        ++ticks;
    });
    QStringList captions;
    QList<int> currentRows;
    int enabledDuringRun = 0;
    QObject::connect(window->Meter(), &TElectricMeter::started, [&] {
        // Keeps the caption up to its first ']'; for example, "[2/3] …" gives "[2/3]".
        captions << window->windowTitle().section(u']', 0, 0) + u']';
        // RecNo counts from 1, so the first address is 1.
        currentRows << window->Editors().memAddress.RecNo();
        for (QAction* a : {window->actMeterWriteAll, window->actCheck, window->actMeterReadAll,
                           window->actSaveParameters, window->actConnection})
            enabledDuringRun += a->isEnabled() ? 1 : 0;
    });
    ticker.start(20);
    // Yes to the question about writing to all the meters, which comes before any session.
    answers = {QMessageBox::Yes};
    ASSERT_TRUE(Run(window->actMeterWriteAll, 120000));
    ticker.stop();
    ASSERT_FALSE(asked.isEmpty());
    EXPECT_TRUE(asked[0].Text.startsWith(QStringLiteral("Записать информацию во все счетчики?")));
    EXPECT_TRUE(ErrorsShown().isEmpty()) << "no error box during a write to all: "
                                    << ErrorsShown().join(u'\n').toStdString();
    // The middle row fails because of the refused write; the other two succeed.
    EXPECT_EQ(ResultColumn(), QStringList({"ОК", "Ошибка", "ОК"}));
    // The failed row says why, in its reason column and its tip.
    {
        const TMemTable& t = window->Editors().memAddress;
        for (int row = 0; row < 3; ++row)
            EXPECT_EQ(t.StringAt(t.RowAt(row), adREASON).isEmpty(), row != 1) << "row " << row;
        const QString reason = t.StringAt(t.RowAt(1), adREASON);
        EXPECT_TRUE(window->panAddress->RowToolTip(1).contains(reason));
        EXPECT_TRUE(window->panAddress->RowToolTip(1).startsWith(QStringLiteral("Ошибка")));
    }
    // Only the failed row is tinted.
    {
        const TMemTableModel* model = window->panAddress->gridAddress->Model();
        // The colour is compared exactly, so any other shade counts as untinted.
        const QColor failed(244, 174, 151);
        for (int row = 0; row < 3; ++row)
            EXPECT_EQ(model->data(model->index(row, 0), Qt::BackgroundRole).value<QColor>() == failed,
                      row == 1)
                << "row " << row;
    }
    // Every address has two sessions: its check, then its write.
    EXPECT_EQ(captions, QStringList({"[1/3]", "[1/3]", "[2/3]", "[2/3]", "[3/3]", "[3/3]"}));
    EXPECT_EQ(currentRows, QList<int>({1, 1, 2, 2, 3, 3}));
    // Summed over all six session starts, so a single enabled action in any of them fails this
    // check.
    EXPECT_EQ(enabledDuringRun, 0) << "no second action while the list is written";
    EXPECT_TRUE(window->actMeterWriteAll->isEnabled());
    // At a 20 ms interval, more than 10 ticks means the timer kept running throughout the write.
    EXPECT_GT(ticks, 10);
    EXPECT_LT(longestGap, 1000);
    // Written where the row says so, and the third meter really.
    for (const sim::MeterSim* m : {&first, &third}) {
        EXPECT_EQ(Stored(*m, "dst"), QLatin1String("01"));
        EXPECT_EQ(Stored(*m, "fixation"), QLatin1String("2506"));
    }
    // Only the fixation is compared for the second meter; after its refused write its fixation is
    // not 2506.
    EXPECT_NE(Stored(second, "fixation"), QLatin1String("2506"));
    // After the run the caption has no prefix.
    EXPECT_FALSE(window->windowTitle().startsWith(u'['));
    // The exchange log names the error of the second meter with its time.
    EXPECT_TRUE(window->memLog->toPlainText().contains(QRegularExpression(
        QStringLiteral("\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d   \\S"))));
}

// Between the addresses of a write to all (the pause, the next link coming
// up) the document cannot be replaced or edited: every meter gets what the
// first got.
TEST_F(WriteMainMeterTest, EditsBetweenTheAddressesOfAWriteToAllAreRefused)
{
    TMeterBus bus;
    std::vector<sim::MeterSim*> meters;
    for (const char* a : {"00000001", "00000002", "00000003"})
        meters.push_back(&bus.Add(MeterAt(a)));
    Start();
    // Shown and active, so that the Ctrl+N sequence below reaches the window's shortcuts.
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    window->SetConnection(ctTCP, -1, QString(), bus.TcpAddress());
    // A 300 ms pause gives the probe scheduled after the first row time to run before the second
    // address starts.
    window->Controller().SetAddressPause(300);
    SetAddresses({"00000001", "00000002", "00000003"});
    ASSERT_TRUE(Run(window->actCheck));
    window->pageParameters->SetFixDateTime(2506);
    const TSBNFile* document = window->CurrentFile();
    // A log just short of its limit is not emptied by the run's later sessions.
    for (int i = window->memLog->document()->blockCount(); i < TExchangeLog::MaxLines - 5; ++i)
        window->memLog->appendPlainText(QStringLiteral("..."));
    window->memLog->appendPlainText(QStringLiteral("before the run"));

    struct TBetween
    {
        bool Checked = false;
        // Object names of every action and widget still enabled during the pause; the test expects
        // none.
        QStringList Enabled;  // what could still be used
        QString FixShown;     // the fixation box after typing into it
        int Questions = 0;    // questions asked by the keys
    } between;
    // The window is the context object, so the connection is dropped together with the window.
    QObject::connect(&window->Controller(), &TWriteController::rowFinished, window.get(),
                     [&](int row, int) {
        // Only the end of the first row is followed by the pause before the second address.
        if (row != 0)
            return;
        // In the pause before the second address.
        QTimer::singleShot(0, window.get(), [&] {
            between.Checked = true;
            for (QAction* a : {window->actFileNew, window->actFileOpen, window->actFileSave,
                               window->actFileSaveAs, window->actConnection, window->actLineAdd,
                               window->actMeterWriteAll, window->actCheck})
                if (a->isEnabled())
                    between.Enabled << a->objectName();
            for (QWidget* w : {static_cast<QWidget*>(window->pageParameters->edFixDate),
                               static_cast<QWidget*>(window->pageParameters->seDemand),
                               static_cast<QWidget*>(window->pageParameters->cbDST),
                               static_cast<QWidget*>(window->panAddress->gridAddress),
                               static_cast<QWidget*>(window->pageScales->gridScales),
                               static_cast<QWidget*>(window->pageLCD->gridLCD)})
                if (w->isEnabled())
                    between.Enabled << w->objectName();
            const int before = int(asked.size());
            // Ctrl+N must neither ask anything nor replace the document during the run.
            QTest::keySequence(window.get(), QKeySequence(QStringLiteral("Ctrl+N")));
            window->pageParameters->edFixDate->setFocus();
            window->pageParameters->edFixDate->setCursorPosition(0);
            // Typing at the start of the disabled fixation editor must change nothing it shows.
            QTest::keyClicks(window->pageParameters->edFixDate, QStringLiteral("0100"));
            between.FixShown = window->pageParameters->edFixDate->displayText();
            between.Questions = int(asked.size()) - before;
        });
    });
    answers = {QMessageBox::Yes};
    // The parameter save runs for every address after Yes to the write-to-all question.
    ASSERT_TRUE(Run(window->actSaveParameters, 120000));
    ASSERT_TRUE(between.Checked) << "no pause between the addresses";
    EXPECT_TRUE(between.Enabled.isEmpty()) << between.Enabled.join(u' ').toStdString();
    EXPECT_EQ(between.FixShown, QStringLiteral("25 числа в 06 час."));
    EXPECT_EQ(between.Questions, 0);
    // A pointer comparison: the same document object is still open.
    EXPECT_EQ(window->CurrentFile(), document);
    EXPECT_EQ(window->pageParameters->FixDateTime(), 2506);
    EXPECT_EQ(ResultColumn(), QStringList({"ОК", "ОК", "ОК"}));
    for (const sim::MeterSim* m : meters)
        EXPECT_EQ(Stored(*m, "fixation"), QLatin1String("2506"));
    // Every address's outcome is still in the exchange log.
    const QString log = window->memLog->toPlainText();
    EXPECT_TRUE(log.contains(QStringLiteral("before the run")));
    for (const char* a : {"00000001", "00000002", "00000003"})
        EXPECT_TRUE(log.contains(QStringLiteral("%1: записано.").arg(QLatin1String(a)))) << a;
    // After the run the document is the person's again.
    EXPECT_TRUE(window->actFileNew->isEnabled());
    EXPECT_TRUE(window->pageParameters->edFixDate->isEnabled());
}

// A file holding values the editors do not take opens, but no write starts
// with them: the message names each field and its range, the meter keeps
// its settings.
TEST_F(WriteMainMeterTest, AFileOutOfRangeIsNotWritten)
{
    Start();
    auto meter = Meter();
    // A text snapshot of all the emulator's settings, compared again at the end of the test.
    const std::string before = StoredSettings(*meter);
    TSBNFile f;
    // A fixation date and a measure period of 0 that the editors do not take; the expected
    // messages name the ranges 1 to 31 and 1…60.
    f.SetFixDate({0, 24});
    f.SetMeasurePeriod(0);
    // The file names the meter's connection (an opened file brings its own).
    f.SetConnectionType(ctTCP);
    // Uses the address the window is already connected to, so opening the file keeps the link to
    // this emulator.
    f.SetTCPAddress(window->Meter()->TCPAddress());
    QString error;
    const QString file = dir.filePath(QStringLiteral("wide.sbn"));
    ASSERT_TRUE(f.SaveToFile(file, error)) << error.toStdString();
    ASSERT_TRUE(Run(window->actCheck));
    // Clears the changed mark the check left, so opening the file asks no save question.
    window->CurrentFile()->ResetChange();
    // The scripted answer to the open dialog.
    fileNames = {file};
    window->actFileOpen->trigger();
    ASSERT_EQ(window->FileName(), file);
    ASSERT_TRUE(ErrorsShown().isEmpty()) << ErrorsShown().join(u'\n').toStdString();

    int sessions = 0;
    // Any session started by either action shows up here; the test expects none.
    QObject::connect(window->Meter(), &TElectricMeter::started, [&] { ++sessions; });
    const struct
    {
        QAction* Action;
        QStringList Named; // in the one message
        QStringList NotNamed;
    } writes[] = {
        {window->actSaveParameters,
         {QStringLiteral("Дата и время фиксации показаний"), QStringLiteral("от 1 до 31"),
          QStringLiteral("Интервал усреднения"), QStringLiteral("1…60")},
         {}},
        // A single write names only what it would send.
        {window->actSaveFixDateTime,
         {QStringLiteral("Дата и время фиксации показаний"), QStringLiteral("от 1 до 31")},
         {QStringLiteral("Интервал усреднения")}},
    };
    for (const auto& w : writes) {
        SCOPED_TRACE(w.Action->objectName().toStdString());
        // Cleared before each trigger, so the single error box expected below is this action's
        // own.
        asked.clear();
        ASSERT_TRUE(w.Action->isEnabled());
        w.Action->trigger();
        // The action shows exactly one error box and starts no run.
        ASSERT_EQ(ErrorsShown().size(), 1);
        const QString text = ErrorsShown()[0];
        for (const QString& part : w.Named)
            EXPECT_TRUE(text.contains(part)) << part.toStdString() << " in " << text.toStdString();
        for (const QString& part : w.NotNamed)
            EXPECT_FALSE(text.contains(part)) << part.toStdString() << " in " << text.toStdString();
    }
    EXPECT_EQ(sessions, 0);
    // The controller must be left free, ready for the next run.
    EXPECT_FALSE(window->Controller().Busy());
    EXPECT_EQ(StoredSettings(*meter), before);
    // A refused write leaves the action enabled.
    EXPECT_TRUE(window->actSaveParameters->isEnabled());
}

// A write to one meter shows its result in its row and the status bar; a
// refusal shows why.
TEST_F(WriteMainMeterTest, AWriteToOneMeterShowsItsResultAndReason)
{
    sim::Options o = MeterAt("00000005");
    // The emulator refuses the daylight-saving write, so the fixation write succeeds and the
    // daylight-saving write fails on the same meter.
    o.faults = {MakeFault("refuse=000802FF:5")}; // the daylight-saving write
    Start();
    auto meter = Meter(o);
    SetAddresses({"00000005"});
    ASSERT_TRUE(Run(window->actCheck));

    ASSERT_TRUE(Run(window->actSaveFixDateTime));
    // The single row shows the result, and the status bar shows the address with it.
    EXPECT_EQ(ResultColumn(), QStringList({"ОК"}));
    EXPECT_TRUE(window->labStatusMeter->text().contains(QStringLiteral("00000005")))
        << window->labStatusMeter->text().toStdString();
    EXPECT_TRUE(window->labStatusMeter->text().contains(QStringLiteral("ОК")));

    asked.clear();
    // The refused write marks the row with the error result, and the status bar shows the reason.
    ASSERT_TRUE(Run(window->actSaveDst));
    EXPECT_EQ(ResultColumn(), QStringList({"Ошибка"}));
    const TMemTable& t = window->Editors().memAddress;
    const QString reason = t.StringAt(t.RowAt(0), adREASON);
    EXPECT_FALSE(reason.isEmpty());
    EXPECT_TRUE(window->panAddress->RowToolTip(0).contains(reason));
    const QString status = window->labStatusMeter->text();
    EXPECT_TRUE(status.contains(QStringLiteral("00000005")) && status.contains(QStringLiteral("Ошибка")))
        << status.toStdString();
    // The status text carries the row's reason word for word.
    EXPECT_TRUE(status.contains(reason)) << status.toStdString();
}

TEST_F(WriteMainMeterTest, CancelFromTheProgressStopsAfterTheRunningAddress)
{
    TMeterBus bus;
    sim::MeterSim& first = bus.Add(MeterAt("00000001"));
    sim::MeterSim& second = bus.Add(MeterAt("00000002"));
    sim::MeterSim& third = bus.Add(MeterAt("00000003"));
    Start();
    window->SetConnection(ctTCP, -1, QString(), bus.TcpAddress());
    SetAddresses({"00000001", "00000002", "00000003"});
    ASSERT_TRUE(Run(window->actCheck));
    window->pageParameters->SetFixDateTime(2506);
    // Sessions 1 and 2 check and write the first address; the cancel comes
    // while the second is checked, before anything is written to it.
    int sessions = 0;
    // Each address runs a check session and then a write session. Session 3 is the check of the
    // second address, and the cancel arrives during it.
    QObject::connect(window->Meter(), &TElectricMeter::started, [&] {
        if (++sessions == 3)
            window->frmProcess->butCancelClick();
    });
    answers = {QMessageBox::Yes};
    ASSERT_TRUE(Run(window->actSaveParameters, 120000));
    EXPECT_EQ(sessions, 3);
    // The third address never gets a session, yet its row is marked with the error result just
    // like the cancelled second one.
    EXPECT_EQ(ResultColumn(), QStringList({"ОК", "Ошибка", "Ошибка"}));
    EXPECT_EQ(Stored(first, "fixation"), QLatin1String("2506"));
    EXPECT_NE(Stored(second, "fixation"), QLatin1String("2506"));
    EXPECT_NE(Stored(third, "fixation"), QLatin1String("2506"));
    // The rows not written say so.
    const TMemTable& t = window->Editors().memAddress;
    for (int row : {1, 2})
        EXPECT_FALSE(t.StringAt(t.RowAt(row), adREASON).isEmpty()) << "row " << row;
    // After the cancelled run the action is enabled again.
    EXPECT_TRUE(window->actSaveParameters->isEnabled());
}

// ------------------------------------------------------------------ passwords

struct TPasswordCase
{
    const char* Name;
    // true runs the whole parameter save, false only the full-access password write.
    bool WriteAll;                 // actSaveParameters, else actSaveFullPassword
    std::optional<QString> Typed;  // in the confirmation; nullopt: cancelled
    // Used only when the confirmation does not match, in the write to all, where the mismatch asks
    // whether to skip the password.
    QMessageBox::StandardButton Skip; // the answer to the skip question
    // SessionRuns expects two sessions, a check and a write; otherwise none. PasswordWritten
    // expects the new password in the emulator, otherwise its unchanged one.
    bool SessionRuns, PasswordWritten;
    // Tested through its first character: an empty string means no error box is expected.
    const char* Error;             // the error box, empty: none
};

void PrintTo(const TPasswordCase& c, std::ostream* os)
{
    *os << c.Name;
}

class WriteMainPassword : public WriteMainMeterTest,
                          public ::testing::WithParamInterface<TPasswordCase>
{
};

TEST_P(WriteMainPassword, IsWrittenOnlyWhenConfirmed)
{
    const TPasswordCase& c = GetParam();
    Start();
    auto meter = Meter();
    ASSERT_TRUE(Run(window->actCheck));
    // The new full-access password; the expectations below read the emulator's old one as
    // 11111111.
    window->pageParameters->edFullPassword->setText(QStringLiteral("33333333"));
    // 304 is day 3 at hour 04, which the emulator stores as "0304".
    window->pageParameters->SetFixDateTime(304);
    passwords = {c.Typed};
    // The answer to the skip question. It stays unused in the cases that never ask it.
    answers = {c.Skip};
    int sessions = 0;
    QObject::connect(window->Meter(), &TElectricMeter::started, [&] { ++sessions; });
    const int before = finished;
    (c.WriteAll ? window->actSaveParameters : window->actSaveFullPassword)->trigger();
    ASSERT_TRUE(WaitUntil(
        [&] { return finished > before && !window->Meter()->MeterActive(); }, 60000));
    // Exactly one confirmation is asked for, and it is for full access.
    EXPECT_EQ(passwordInfos, QStringList({QStringLiteral("ПОЛНЫЙ ДОСТУП")}));
    // A write runs as the meter's check, then the write.
    EXPECT_EQ(sessions, c.SessionRuns ? 2 : 0);
    EXPECT_EQ(Stored(*meter, "fullPassword"),
              c.PasswordWritten ? QLatin1String("33333333") : QLatin1String("11111111"));
    if (c.WriteAll) {
        EXPECT_EQ(Stored(*meter, "fixation") == QLatin1String("0304"), c.SessionRuns);
    }
    QStringList errors;
    for (const TAsked& a : asked)
        if (a.Icon == QMessageBox::Critical && !a.Text.contains(QStringLiteral("Пропустить")))
            errors << a.Text;
    EXPECT_EQ(errors, *c.Error ? QStringList{QString::fromUtf8(c.Error)} : QStringList());
}

// Worked example: AllMismatchSkippedWritesTheRest types 33333334 and answers Yes to skip. The test
// then expects 2 sessions, the password still 11111111, the fixation written as "0304", and no
// error box.
const TPasswordCase kPasswordCases[] = {
    {"SingleCancelled", false, std::nullopt, QMessageBox::No, false, false, ""},
    {"SingleMismatch", false, QStringLiteral("33333334"), QMessageBox::No, false, false,
     "Пароль НА ПОЛНЫЙ ДОСТУП не совпадает с введенным ранее.\rПопробуйте еще раз."},
    {"SingleConfirmed", false, QStringLiteral("33333333"), QMessageBox::No, true, true, ""},
    {"AllCancelledStopsEverything", true, std::nullopt, QMessageBox::No, false, false, ""},
    {"AllMismatchSkippedWritesTheRest", true, QStringLiteral("33333334"), QMessageBox::Yes, true,
     false, ""},
    {"AllMismatchNotSkippedStops", true, QStringLiteral("33333334"), QMessageBox::No, false, false,
     ""},
    {"AllConfirmed", true, QStringLiteral("33333333"), QMessageBox::No, true, true, ""},
};

INSTANTIATE_TEST_SUITE_P(Paths, WriteMainPassword, ::testing::ValuesIn(kPasswordCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(WriteMainMeterTest, ThePasswordDialogTakesExactlyEightCharacters)
{
    // The info text given to the dialog ends up in its label.
    TfrmPassword dialog(QStringLiteral("ЧТЕНИЕ"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Подтверждение пароля"));
    EXPECT_EQ(dialog.labInfo->text(), QStringLiteral("Необходимо подтвердить пароль на ЧТЕНИЕ"));
    EXPECT_EQ(dialog.edPassword->echoMode(), QLineEdit::Password);
    // OK stays disabled until exactly eight characters are entered; seven are not enough.
    EXPECT_FALSE(dialog.butOK->isEnabled());
    dialog.edPassword->setText(QStringLiteral("1234567"));
    EXPECT_FALSE(dialog.butOK->isEnabled());
    dialog.edPassword->setText(QStringLiteral("12345678"));
    EXPECT_TRUE(dialog.butOK->isEnabled());
    // A ninth character is cut off, leaving the first eight.
    dialog.edPassword->setText(QStringLiteral("123456789"));
    EXPECT_EQ(dialog.edPassword->text(), QStringLiteral("12345678"));

    // Confirmed and cancelled through the modal dialog itself.
    for (const bool confirm : {true, false}) {
        // The single shot fires inside the modal loop of DoConfirmPassword, where the dialog is
        // the active modal widget.
        QTimer::singleShot(0, [confirm] {
            auto* d = qobject_cast<TfrmPassword*>(QApplication::activeModalWidget());
            ASSERT_NE(d, nullptr);
            d->edPassword->setText(QStringLiteral("87654321"));
            (confirm ? d->butOK : d->butCancel)->click();
        });
        QString typed;
        // Returns true only for OK; on cancel the typed text stays empty.
        EXPECT_EQ(DoConfirmPassword(typed, QStringLiteral("ПОЛНЫЙ ДОСТУП")), confirm);
        EXPECT_EQ(typed, confirm ? QStringLiteral("87654321") : QString());
    }
}

// ------------------------------------------------------------------ files between meters

TEST_F(WriteMainMeterTest, AFileReadFromOneMeterMakesASecondMeterEqual)
{
    auto source = std::make_unique<sim::MeterSim>();
    // Makes the source differ from a default emulator, which the target stays.
    Reconfigure(*source);
    sim::MeterSim target;
    ASSERT_NE(StoredSettings(*source), StoredSettings(target));
    const auto sourcePort = source->listenTcp();
    const auto targetPort = target.listenTcp();
    ASSERT_TRUE(sourcePort && targetPort);
    Start();
    window->SetConnection(ctTCP, -1, QString(), QStringLiteral("127.0.0.1:%1").arg(*sourcePort));
    ASSERT_TRUE(Run(window->actCheck));
    ASSERT_TRUE(Run(window->actMeterReadAll));
    const QString file = dir.filePath(QStringLiteral("meter.sbn"));
    // The file holds everything the full read filled in.
    ASSERT_TRUE(window->SaveFile(file));

    // Starts a new window, so the write to the target uses only what the file holds.
    window.reset();
    Start();
    ASSERT_TRUE(window->OpenFile(file));
    window->SetConnection(ctTCP, -1, QString(), QStringLiteral("127.0.0.1:%1").arg(*targetPort));
    ASSERT_TRUE(Run(window->actCheck));
    // The write to the target needs its own check first.
    ASSERT_TRUE(Run(window->actMeterWriteAll));
    EXPECT_TRUE(ErrorsShown().isEmpty()) << ErrorsShown().join(u'\n').toStdString();
    // After the write, the target stores the same settings as the source.
    EXPECT_EQ(StoredSettings(target), StoredSettings(*source));
}

// ------------------------------------------------------------------ modem

TEST_F(WriteMainMeterTest, AModemIsDialledReadAndHungUp)
{
    sim::MeterSim meter;
    // The emulator answers as a modem on a pseudo-terminal; an empty path means it could not be
    // opened.
    const QString path = meter.openModemPty();
    ASSERT_FALSE(path.isEmpty());
    TPort p;
    p.DevicePath = path;
    p.SystemLocation = path;
    // Port enumeration returns only this pseudo-terminal until the source is reset at the end of
    // the test.
    SetPortSource([p] { return std::optional<TPortList>(TPortList{p}); });
    Start();
    window->SetConnection(ctModem, -1, path, QString());
    window->Meter()->SetAnswerTimeout(10);
    window->ScanAllPorts();
    ASSERT_TRUE(WaitUntil([this] { return window->PortValid(); }, 3000));
    // Without a number there is nothing to dial, and a check needs the line.
    window->edPhone->setEditText(QString());
    EXPECT_FALSE(window->actDisConnect->isEnabled());
    EXPECT_FALSE(window->actCheck->isEnabled());
    window->edPhone->setEditText(QStringLiteral("+7 900 123 45 67"));
    ASSERT_TRUE(window->actDisConnect->isEnabled());
    // The action's text tells its state: "Подключиться" before the call and "Отключиться" while
    // the line is up.
    EXPECT_EQ(window->actDisConnect->text(), QStringLiteral("Подключиться"));
    window->actDisConnect->trigger();
    ASSERT_TRUE(WaitUntil(
        [this] { return window->actDisConnect->text() == QStringLiteral("Отключиться"); }, 15000))
        << meter.transcriptText().right(2000).toStdString();
    EXPECT_TRUE(window->Meter()->ModemConnected());
    EXPECT_FALSE(window->edPhone->isEnabled());
    // The dialled number is kept in the phone list.
    EXPECT_GE(window->edPhone->findText(QStringLiteral("+7 900 123 45 67")), 0);
    EXPECT_TRUE(window->memLog->toPlainText().contains(QStringLiteral("Modem: Port")));

    // Closing while the line is up asks first; No keeps the window.
    answers = {QMessageBox::No};
    // close returns false because the No answer keeps the window open.
    EXPECT_FALSE(window->close());
    ASSERT_FALSE(asked.isEmpty());
    EXPECT_EQ(asked.back().Text,
              QStringLiteral("Установлено модемное соединение. Продолжить закрытие?"));

    // The check and the read go over the dialled line, and the line stays up afterwards.
    ASSERT_TRUE(Run(window->actCheck));
    EXPECT_TRUE(window->Checked());
    ASSERT_TRUE(Run(window->actReadParameters));
    EXPECT_TRUE(ErrorsShown().isEmpty()) << ErrorsShown().join(u'\n').toStdString();
    EXPECT_EQ(window->pageParameters->FixDateTime(), Stored(meter, "fixation").toInt());
    EXPECT_TRUE(window->Meter()->ModemConnected());

    // The same action now hangs up.
    window->actDisConnect->trigger();
    EXPECT_TRUE(WaitUntil(
        [this] { return window->actDisConnect->text() == QStringLiteral("Подключиться"); }, 15000));
    EXPECT_FALSE(window->Meter()->ModemConnected());
    EXPECT_TRUE(window->edPhone->isEnabled());
    // Without the line the meter actions wait for the next call.
    EXPECT_FALSE(window->actReadParameters->isEnabled());
    SetPortSource(nullptr);
}

TEST_F(WriteMainMeterTest, AnUnpluggedPortIsShownInRedAndItsActionsStop)
{
    sim::MeterSim meter;
    const QString path = meter.openPty();
    ASSERT_FALSE(path.isEmpty());
    TPort p;
    p.DevicePath = path;
    p.SystemLocation = path;
    // Captured by reference, so changing ports changes what the next enumeration returns.
    std::optional<TPortList> ports = TPortList{p};
    SetPortSource([&ports] { return ports; });
    Start();
    window->SetConnection(ctOptical, -1, path, QString());
    ASSERT_TRUE(WaitUntil([this] { return window->PortValid(); }, 3000));
    EXPECT_TRUE(window->actCheck->isEnabled());
    // The port label shows -1 when the port is gone, as checked after the unplug.
    EXPECT_FALSE(window->labPort->text().contains(QStringLiteral("-1")));
    auto* usb = window->findChild<TUSBNotify*>();
    ASSERT_NE(usb, nullptr);
    ports = TPortList{};
    // Acts as a removal notice; the enumeration now finds no ports, so the meter actions are
    // disabled.
    usb->Deliver(false);
    EXPECT_TRUE(WaitUntil([this] { return !window->actCheck->isEnabled(); }, 3000));
    EXPECT_TRUE(window->labPort->text().contains(QStringLiteral("-1")))
        << window->labPort->text().toStdString();
    // Plugged in again.
    ports = TPortList{p};
    // Acts as an arrival notice; with the port listed again, the check is enabled again.
    usb->Deliver(true);
    EXPECT_TRUE(WaitUntil([this] { return window->actCheck->isEnabled(); }, 3000));
    SetPortSource(nullptr);
}

// ------------------------------------------------------------------ logs

TEST_F(WriteMainMeterTest, TheExchangeLogSavesCopiesAndReportsAFailedSave)
{
    Start();
    auto meter = Meter();
    ASSERT_TRUE(Run(window->actCheck));
    ASSERT_FALSE(window->memLog->toPlainText().isEmpty());
    EXPECT_TRUE(window->actLogSave->isEnabled());
    // The debug box switches the meter's debug output.
    window->cbDebug->setChecked(true);
    // Checking the box turns moDebugOutput on in the meter's options, and unchecking it turns the
    // option off.
    EXPECT_TRUE(window->Meter()->Options().Contains(moDebugOutput));
    window->cbDebug->setChecked(false);
    EXPECT_FALSE(window->Meter()->Options().Contains(moDebugOutput));

    // A session starting with more than 1000 lines empties the log first.
    for (int i = 0; i < 1000; ++i)
        window->memLog->AppendLine(QStringLiteral("line %1").arg(i));
    ASSERT_TRUE(Run(window->actCheck));
    EXPECT_FALSE(window->memLog->toPlainText().contains(QStringLiteral("line 999")));
    // Only the new session's lines remain, fewer than 1000.
    EXPECT_LT(window->memLog->blockCount(), 1000);
    const QString text = window->memLog->toPlainText();

    const QString saved = dir.filePath(QStringLiteral("log.txt"));
    fileNames = {saved};
    window->actLogSave->trigger();
    QFile f(saved);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Compared after trimming, so line breaks at either end do not count.
    EXPECT_EQ(QString::fromUtf8(f.readAll()).trimmed(), text.trimmed());

    // A path in a folder that does not exist makes the save fail with one error box.
    fileNames = {dir.filePath(QStringLiteral("missing/folder/log.txt"))};
    window->actLogSave->trigger();
    EXPECT_EQ(ErrorsShown(), QStringList{QStringLiteral("Ошибка сохранения файла.")});

    window->actLogCopy->trigger();
    EXPECT_EQ(QApplication::clipboard()->text().trimmed(), text.trimmed());
    window->actLogClear->trigger();
    // Clearing empties the log completely.
    EXPECT_TRUE(window->memLog->toPlainText().isEmpty());
}

// The folders the exception log may go to, in a home of the test's own.
class TFolders
{
public:
    // Saves HOME, XDG_CONFIG_HOME and XDG_STATE_HOME, then points them into a temporary home, so
    // the exception log goes to folders of the test's own.
    TFolders()
    {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"})
            FSaved.emplace_back(name, qgetenv(name));
        qputenv("HOME", FHome.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", FHome.filePath(QStringLiteral(".config")).toUtf8());
        qputenv("XDG_STATE_HOME", FHome.filePath(QStringLiteral("state")).toUtf8());
    }
    // Puts back each saved variable's value, in the order saved.
    ~TFolders()
    {
        for (const auto& [name, value] : FSaved)
            qputenv(name, value);
    }
    QString Path(const QString& name) const { return FHome.filePath(name); }

private:
    // Declared before FSaved, so the temporary home is removed after the variables are restored.
    QTemporaryDir FHome;
    std::vector<std::pair<const char*, QByteArray>> FSaved;
};

// An error that escapes a handler is shown once in the exception report, which
// SarnWrite installs to keep every report in its exception log: SarnWrite.LOG in
// the documents folder, else in the state folder.
TEST_F(WriteMainMeterTest, AnErrorEscapingAHandlerIsReportedOnceAndKeptInTheExceptionLog)
{
    Start();
    // The first pass creates a Documents folder and expects the log there; the second pass has
    // none and expects it under state/sarn.
    for (const bool documents : {true, false}) {
        SCOPED_TRACE(documents ? "documents folder" : "no documents folder");
        TFolders folders;
        if (documents) {
            ASSERT_TRUE(QDir().mkpath(folders.Path(QStringLiteral("Documents"))));
        }
        const QString expected = documents ? folders.Path(QStringLiteral("Documents/SarnWrite.LOG"))
                                           : folders.Path(QStringLiteral("state/sarn/SarnWrite.LOG"));
        EXPECT_EQ(QDir::fromNativeSeparators(TfrmMain::ExceptionLogFile()), expected);
        // The options are built from the same argument list the window gets, and must point at the
        // same log file.
        const TExceptOptions options = WriteExceptOptions({QStringLiteral("/NOREG")});
        EXPECT_EQ(options.ExceptionLog, TfrmMain::ExceptionLogFile());
        ASSERT_TRUE(InitializeHandler(options));
        // Each report dialog is closed once its details are built.
        QStringList reports;
        QTimer closer;
        // Every 10 ms, looks for a visible report whose details are built and which has no result
        // yet, records its short text and accepts it. The result check keeps the same dialog from
        // being counted twice.
        QObject::connect(&closer, &QTimer::timeout, [&reports] {
            TfrmExcept* d = TfrmExcept::Current();
            if (d && d->isVisible() && d->DetailsComplete() && d->result() == 0) {
                reports << d->ShortText();
                d->done(QDialog::Accepted);
            }
        });
        closer.start(10);
        asked.clear();
        // Each trigger throws from the Connection prompt, so the two triggers must give two
        // reports.
        connectionThrows = true;
        window->actConnection->trigger();
        window->actConnection->trigger();
        connectionThrows = false;
        closer.stop();
        // Uninstalled before the log file is read.
        UnInitializeHandler();
        // Shown once for each, in the report and in no other box.
        ASSERT_EQ(reports.size(), 2);
        for (const QString& r : reports)
            EXPECT_TRUE(r.endsWith(QStringLiteral("Сбой обработчика."))) << r.toStdString();
        EXPECT_TRUE(ErrorsShown().isEmpty());
        // Appended to the log, one stamped report for each, with the error's text.
        QFile f(expected);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << expected.toStdString();
        const QString text = QString::fromUtf8(f.readAll());
        // The stamp that opens each report: 78 '=' characters, CR LF, then "= ".
        const QString stamp = QString(78, u'=') + QStringLiteral("\r\n= ");
        EXPECT_EQ(text.count(stamp), 2) << text.toStdString();
        EXPECT_EQ(text.count(QStringLiteral("Exception message: Сбой обработчика.")), 2);
        // Every report names the application title.
        EXPECT_TRUE(text.contains(QStringLiteral(" Application title: SarnWrite")));
    }
}

} // namespace
