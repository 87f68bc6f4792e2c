// The writer's main window, offscreen: the parameters page and its mapping to
// the parameter file, the command line, the settings, the file actions and
// closing. Message boxes and file dialogs are answered by the test.

#include "DiagrammFrame.h"
#include "EditorsFixture.h"
#include "ElectricMeterJobsCommands.h"
#include "ToolProcess.h"
#include "TerminalPage.h"
#include "WriteMain.h"
#include "WritePages.h"
#include "desktop/PromptScript.h"
#include "sbnfile.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>
#include <memory>

namespace {

// The writer's settings group.
struct TWriterSettings : QSettings
{
    // Opens the settings store under the writer's organization and application names and then
    // enters the writer's group. From then on, every key read or written through this object lands
    // inside that group. The tests use it both to seed values before a window starts and to
    // inspect what a window left behind.
    TWriterSettings()
        : QSettings(QString::fromLatin1(WriteSettings::Organization),
                    QString::fromLatin1(WriteSettings::Application))
    {
        // Without entering the group, keys such as WriteSettings::Phones would be looked up at the
        // top level of the store, while the window's phones are found inside the group, as the
        // phone round trip shows.
        beginGroup(QString::fromLatin1(WriteSettings::Group));
    }
};

// Each test builds one window through Start and scripts its message boxes and file dialogs through
// the TPromptScript base. Queued answers and file names are taken one per prompt, and the prompts
// actually shown are recorded for the checks.
class WriteMainTest : public ::testing::Test, protected TPromptScript
{
protected:
    // Destroying the window is when it writes its settings back. Tests that check stored values
    // therefore reset it before reading the store.
    std::unique_ptr<TfrmMain> window;
    // Every file a test writes or opens lives here, so nothing is left behind between tests.
    QTemporaryDir dir;

    // Each test starts with an empty writer group and a zero clock offset. Otherwise stored
    // phones, a panel width or an offset left by an earlier test would change what a new window
    // shows.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // QSettings::remove with an empty key removes every key of the current group, here the
        // whole writer group.
        TWriterSettings().remove(QString());
        // ClockOffsetHours is shared state outside the window. The parameters page sets it when
        // system time with an offset is chosen, so it must be zeroed between tests.
        ClockOffsetHours = 0;
    }
    // The window is destroyed first so the settings it writes on destruction are also wiped. In
    // the other order they would survive into the next test.
    void TearDown() override
    {
        window.reset();
        TWriterSettings().remove(QString());
        ClockOffsetHours = 0;
    }

    // Builds the prompt hooks handed to each new window and lets the script fill them, so every
    // box or dialog the window opens is answered from the test's queues.
    TPrompts Prompts()
    {
        TPrompts prompts;
        // The connection dialog of the first activation is cancelled.
        ScriptPrompts(prompts);
        return prompts;
    }

    // The default "/NOREG" keeps the window from reading or writing the stored settings. A second
    // Start constructs the new window before the assignment releases the old one, so tests that
    // need the old window's settings written first reset it themselves.
    void Start(const QStringList& args = {QStringLiteral("/NOREG")})
    {
        window = std::make_unique<TfrmMain>(args, Prompts());
    }

    QString Path(const QString& name) const { return dir.filePath(name); }

    // A parameter file of the data layer's own making.
    QString WriteFile(const QString& name, const std::function<void(TSBNFile&)>& fill)
    {
        // The file is built and saved by the data layer itself, so the window is tested against a
        // file whose content does not depend on the window's own saving.
        TSBNFile f;
        fill(f);
        QString error;
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value. A failed save still returns the path, and the later load of it fails the test.
        EXPECT_TRUE(f.SaveToFile(Path(name), error)) << error.toStdString();
        return Path(name);
    }

    // Returns an empty array when the file cannot be opened. A comparison against expected content
    // then fails instead of reading a missing file.
    static QByteArray ReadAll(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

// ------------------------------------------------------------------ helpers

TEST(WriteMainHelpers, FixationTextAndValue)
{
    struct TCase
    {
        int Value;
        const char16_t* Text;
    };
    // The value packs the day and the hour as day * 100 + hour, with both shown as two digits. For
    // example 523 is day 5 at 23 h, shown as "05 числа в 23 час.", and 100 is day 1 at 00 h.
    const TCase cases[] = {
        {1510, u"15 числа в 10 час."},
        {523, u"05 числа в 23 час."},
        {100, u"01 числа в 00 час."},
        {3123, u"31 числа в 23 час."},
    };
    for (const TCase& c : cases) {
        // Marks each failure with the packed value, since all cases share the same two checks.
        SCOPED_TRACE(c.Value);
        EXPECT_EQ(FixDateText(c.Value), QString::fromUtf16(c.Text));
        // Both directions are checked, so text and value must convert into each other exactly for
        // every case.
        EXPECT_EQ(FixDateValue(QString::fromUtf16(c.Text)), c.Value);
    }
    // No digits at all is no fixation date: refused, not taken as the first at 00 h.
    EXPECT_EQ(FixDateValue(QStringLiteral("__ числа в __ час.")), -1);
    // The placeholder text must yield a non-empty error message, not merely the -1 value.
    EXPECT_FALSE(ReadFixDateText(QStringLiteral("__ числа в __ час.")).Error.isEmpty());
}

// ------------------------------------------------------------------ parameters page

TEST_F(WriteMainTest, FixationBoxShowsAndStoresDayAndHour)
{
    Start();
    // Setting the packed value 1510 both shows day 15 at 10 h in the box and writes day and hour
    // into the current file.
    window->pageParameters->SetFixDateTime(1510);
    EXPECT_EQ(window->pageParameters->edFixDate->text(), QStringLiteral("15 числа в 10 час."));
    EXPECT_EQ(window->pageParameters->FixDateTime(), 1510);
    // The file follows the box, whether set or typed.
    EXPECT_EQ(window->CurrentFile()->FixDate().Day, 15);
    EXPECT_EQ(window->CurrentFile()->FixDate().Hour, 10);
    // Clears the changed mark, so the Changed check below proves that typing alone marks the file.
    window->CurrentFile()->ResetChange();
    // Selecting everything makes the typed digits replace the old text. The four digits "0523"
    // fill the day and then the hour, giving the packed value 523.
    window->pageParameters->edFixDate->selectAll();
    QTest::keyClicks(window->pageParameters->edFixDate, QStringLiteral("0523"));
    EXPECT_EQ(window->pageParameters->FixDateTime(), 523);
    EXPECT_EQ(window->CurrentFile()->FixDate().Day, 5);
    EXPECT_EQ(window->CurrentFile()->FixDate().Hour, 23);
    EXPECT_TRUE(window->CurrentFile()->Changed());
    // A changed file is shown by " *" at the end of the window title.
    EXPECT_TRUE(window->windowTitle().endsWith(QStringLiteral(" *")));
}

TEST_F(WriteMainTest, ConfigurationByteAndItsCheckBoxes)
{
    Start();
    // 0x25 is binary 100101, so bits 0, 2 and 5 are set. CheckBox1 stands for bit 0, up to
    // CheckBox6 for bit 5, which gives the expected pattern true, false, true, false, false, true.
    window->pageParameters->SetConfigByte(0x25);
    const QCheckBox* boxes[] = {
        window->pageParameters->CheckBox1, window->pageParameters->CheckBox2,
        window->pageParameters->CheckBox3, window->pageParameters->CheckBox4,
        window->pageParameters->CheckBox5, window->pageParameters->CheckBox6};
    const bool expected[] = {true, false, true, false, false, true};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(boxes[i]->isChecked(), expected[i]) << "CheckBox" << i + 1;
    EXPECT_EQ(window->CurrentFile()->ConfigByte(), 0x25);
    // A click stores the byte at once; bits 6 and 7 never appear.
    window->pageParameters->CheckBox2->click();
    EXPECT_EQ(window->pageParameters->ConfigByte(), 0x27);
    EXPECT_EQ(window->CurrentFile()->ConfigByte(), 0x27);
    // Only the six low bits have boxes, so 0xFF is kept as 0xFF & 0x3F = 0x3F.
    window->pageParameters->SetConfigByte(0xFF);
    EXPECT_EQ(window->CurrentFile()->ConfigByte(), 0x3F);
}

TEST_F(WriteMainTest, SystemTimeWithOffsetStoresTheOffset)
{
    Start();
    // The offset is set while user time is chosen and the zone box is disabled. Switching back to
    // system time then stores the offset that the box holds.
    window->pageParameters->rbUserDateTime->click();
    window->pageParameters->edTimeZone->setValue(3);
    window->pageParameters->rbSystemDateTime->click();
    const TDateTimeRecord& dt = window->CurrentFile()->DateTime();
    EXPECT_FALSE(dt.ByUser);
    EXPECT_EQ(dt.Timezone, 3);
    // Besides the file's record, the shared ClockOffsetHours takes the offset, which is why SetUp
    // and TearDown zero it.
    EXPECT_EQ(ClockOffsetHours, 3);
    // The clock shown runs: the timer ticks while the system time is chosen.
    EXPECT_TRUE(window->pageParameters->timerDateTime->isActive());
    EXPECT_TRUE(window->pageParameters->edTimeZone->isEnabled());
    EXPECT_FALSE(window->pageParameters->edUserDate->isEnabled());
    // The shown time is the PC clock plus three hours.
    const QDateTime shown(window->pageParameters->edUserDate->date(),
                          window->pageParameters->edUserTime->time());
    // Two seconds of tolerance cover the timer's tick and the test's own run time between reading
    // the boxes and the clock.
    EXPECT_LE(std::abs(shown.secsTo(QDateTime::currentDateTime().addSecs(3 * 3600))), 2);
}

TEST_F(WriteMainTest, UserDateAndTimeAreStoredTogether)
{
    Start();
    // In user mode the running clock stops, the date and time boxes open for editing, and the zone
    // box closes, the reverse of the system-time mode.
    window->pageParameters->rbUserDateTime->click();
    EXPECT_FALSE(window->pageParameters->timerDateTime->isActive());
    EXPECT_TRUE(window->pageParameters->edUserDate->isEnabled());
    EXPECT_FALSE(window->pageParameters->edTimeZone->isEnabled());
    window->pageParameters->edUserDate->setDate(QDate(2025, 4, 15));
    window->pageParameters->edUserTime->setTime(QTime(10, 20, 30));
    const TDateTimeRecord& dt = window->CurrentFile()->DateTime();
    EXPECT_TRUE(dt.ByUser);
    // In this format string "mm" is the month and "nn" the minutes, as the expected text
    // 15.04.2025 10:20:30 shows.
    EXPECT_EQ(FormatDateTime(QStringLiteral("dd.mm.yyyy hh:nn:ss"), dt.DateTime),
              QStringLiteral("15.04.2025 10:20:30"));
}

TEST_F(WriteMainTest, PhasesOtherThanThreeAreOne)
{
    Start();
    // Each pair is the value set and the value shown. Only 3 is kept, and every other value,
    // including 0 and 4, becomes 1 in both the window and the diagram.
    const std::pair<int, int> cases[] = {{2, 1}, {3, 3}, {0, 1}, {1, 1}, {4, 1}};
    for (const auto& [set, shown] : cases) {
        window->SetPhases(set);
        EXPECT_EQ(window->Phases(), shown) << set;
        EXPECT_EQ(window->FDiagramm->Phases(), shown) << set;
    }
    window->SetPhases(2);
    // Saving after SetPhases(2) must write 1, so the folding to one phase also reaches the file,
    // not just the display.
    ASSERT_TRUE(window->SaveFile(Path("phases.sbn")));
    QString error;
    const auto saved = TSBNFile::Load(Path("phases.sbn"), error);
    ASSERT_TRUE(saved) << error.toStdString();
    EXPECT_EQ(saved->Phases(), 1);
}

TEST_F(WriteMainTest, LimitsFollowTheirCheckBoxesAndTheMeter)
{
    Start();
    // The coefficients start at 90 (a new file holds none).
    EXPECT_EQ(window->pageParameters->seActivePowerMaxCoef->value(), 90);
    EXPECT_EQ(window->pageParameters->seActiveEnergyMaxCoef->value(), 90);
    // No meter checked yet: no limit can be switched on.
    EXPECT_FALSE(window->pageParameters->cbVoltageMaxLimit->isEnabled());
    EXPECT_FALSE(window->pageParameters->cbActivePowerMaxLimit->isEnabled());
    EXPECT_FALSE(window->pageParameters->cbActiveEnergyMaxLimit->isEnabled());
    // Limit version 1 opens the voltage and active power limits. Version 2 adds the active energy
    // limit.
    window->SetLimitVersion(1);
    EXPECT_TRUE(window->pageParameters->cbVoltageMaxLimit->isEnabled());
    EXPECT_TRUE(window->pageParameters->cbActivePowerMaxLimit->isEnabled());
    EXPECT_FALSE(window->pageParameters->cbActiveEnergyMaxLimit->isEnabled());
    window->SetLimitVersion(2);
    EXPECT_TRUE(window->pageParameters->cbActiveEnergyMaxLimit->isEnabled());

    // A limit's value boxes stay disabled until its check box is on.
    EXPECT_FALSE(window->pageParameters->seVoltageMax->isEnabled());
    window->pageParameters->cbVoltageMaxLimit->click();
    for (QSpinBox* s : {window->pageParameters->seVoltageMin, window->pageParameters->seVoltageMax,
                        window->pageParameters->seVoltageMaxSeconds})
        EXPECT_TRUE(s->isEnabled()) << s->objectName().toStdString();
    window->pageParameters->seVoltageMax->setValue(265);
    window->pageParameters->seVoltageMin->setValue(180);
    window->pageParameters->seVoltageMaxSeconds->setValue(12);
    const TSBNFile& f = *window->CurrentFile();
    // The expected record is built from four values: on, value, seconds and coefficient. The
    // minimum voltage gets the same 12 seconds as the maximum, since the page has one seconds box
    // for both.
    EXPECT_EQ(f.VoltageMaxLimit(), (TLimitRecord{true, 265, 12, 0}));
    EXPECT_EQ(f.VoltageMinLimit(), (TLimitRecord{true, 180, 12, 0}));

    window->pageParameters->cbActivePowerMaxLimit->click();
    EXPECT_TRUE(window->pageParameters->seActivePowerMaxCoef->isEnabled());
    window->pageParameters->seActivePowerMax->setValue(5000);
    window->pageParameters->seActivePowerMaxSeconds->setValue(30);
    // The coefficient box is not stored.
    window->pageParameters->seActivePowerMaxCoef->setValue(70);
    EXPECT_EQ(f.ActivePowerMaxLimit(), (TLimitRecord{true, 5000, 30, 0}));

    window->pageParameters->cbActiveEnergyMaxLimit->click();
    window->pageParameters->seActiveEnergyMaxLimit->setValue(4000);
    window->pageParameters->seActiveEnergyMaxCoef->setValue(75);
    // The energy limit has no seconds, so 0 is stored, and its coefficient 75 is stored.
    EXPECT_EQ(f.ActiveEnergyMaxLimit(), (TLimitRecord{true, 4000, 0, 75}));

    // Unchecking keeps the values but turns the limit off.
    window->pageParameters->cbVoltageMaxLimit->click();
    EXPECT_FALSE(window->pageParameters->seVoltageMax->isEnabled());
    EXPECT_EQ(f.VoltageMaxLimit(), (TLimitRecord{false, 265, 12, 0}));
}

TEST_F(WriteMainTest, SpinBoxesKeepTheirRanges)
{
    Start();
    struct TCase
    {
        QSpinBox* Box;
        int Min, Max;
    };
    const TCase cases[] = {
        {window->pageParameters->seDemand, 1, 60},
        {window->pageParameters->edTimeZone, -12, 12},
        {window->pageParameters->seVoltageMin, 0, 207},
        {window->pageParameters->seVoltageMax, 253, 420},
        {window->pageParameters->seVoltageMaxSeconds, 1, 3600},
        {window->pageParameters->seActivePowerMax, 0, 65000},
        {window->pageParameters->seActivePowerMaxSeconds, 1, 3600},
        {window->pageParameters->seActivePowerMaxCoef, 50, 99},
        {window->pageParameters->seActiveEnergyMaxLimit, 0, 65000},
        {window->pageParameters->seActiveEnergyMaxCoef, 50, 99},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Box->objectName().toStdString());
        // QSpinBox clamps setValue to its range, so values 1000 beyond either end must settle on
        // the limits listed in the cases.
        c.Box->setValue(c.Max + 1000);
        EXPECT_EQ(c.Box->value(), c.Max);
        c.Box->setValue(c.Min - 1000);
        EXPECT_EQ(c.Box->value(), c.Min);
    }
    // Text boxes take digits only, at most eight.
    for (QLineEdit* e :
         {window->pageParameters->edNewAddress, window->pageParameters->edFullPassword,
          window->pageParameters->edReadPassword, window->pageParameters->edRemotePassword,
          window->edPassword}) {
        SCOPED_TRACE(e->objectName().toStdString());
        e->clear();
        // Letters and dashes are dropped and the digits 12345678901 are cut to eight, giving
        // "12345678".
        QTest::keyClicks(e, QStringLiteral("12a34-5678901"));
        EXPECT_EQ(e->text(), QStringLiteral("12345678"));
    }
}

TEST_F(WriteMainTest, AveragingAndDaylightSavingAreStored)
{
    Start();
    window->pageParameters->seDemand->setValue(15);
    // Index 1 of the daylight-saving box means switched on, and index 0 means off.
    window->pageParameters->cbDST->setCurrentIndex(1);
    EXPECT_EQ(window->CurrentFile()->MeasurePeriod(), 15);
    EXPECT_TRUE(window->CurrentFile()->TimeZoneChange());
    window->pageParameters->cbDST->setCurrentIndex(0);
    EXPECT_FALSE(window->CurrentFile()->TimeZoneChange());
}

TEST_F(WriteMainTest, NormalizeVoltageMaxRaisesOnlyLowValues)
{
    Start();
    // The minimum is lowered so that low values can be set at all; with the page's own minimum of
    // 253 they would be clamped before NormalizeVoltageMax runs.
    window->pageParameters->seVoltageMax->setMinimum(
        0); // a value read from a meter may lie below the box's range
    // Each pair is the value set and the value expected. Zero stays 0, values from 1 to 63 are
    // raised to 64, and 64 or more is left alone.
    const std::pair<int, int> cases[] = {{0, 0}, {1, 64}, {63, 64}, {64, 64}, {230, 230}};
    for (const auto& [value, normal] : cases) {
        window->pageParameters->seVoltageMax->setValue(value);
        window->pageParameters->NormalizeVoltageMax();
        EXPECT_EQ(window->pageParameters->seVoltageMax->value(), normal) << value;
    }
}

// ------------------------------------------------------------------ command line and settings

TEST_F(WriteMainTest, NoRegAndAFileOpensItWithoutTouchingTheSettings)
{
    {
        // The seeded phones and address must still be there unchanged after a "/noreg" window has
        // come and gone.
        TWriterSettings s;
        s.setValue(WriteSettings::Phones, QStringLiteral("555||666"));
        s.setValue(WriteSettings::NetAddr, QStringLiteral("10.1.1.1:5000"));
    }
    const QString file = WriteFile(QStringLiteral("start.sbn"), [](TSBNFile& f) {
        f.SetMeasurePeriod(45);
        f.SetFixDate({15, 10});
        f.SetConfigByte(0x25);
        f.SetPhases(3);
    });
    // The switch is accepted in lower case, too.
    Start({QStringLiteral("/noreg"), file});
    EXPECT_FALSE(window->UseRegistry());
    EXPECT_EQ(window->FileName(), file);
    // The title shows the file's base name without its directory or extension.
    EXPECT_EQ(window->windowTitle(), QStringLiteral("SarnWrite [start]"));
    EXPECT_EQ(window->pageParameters->seDemand->value(), 45);
    EXPECT_EQ(window->pageParameters->FixDateTime(), 1510);
    EXPECT_EQ(window->pageParameters->ConfigByte(), 0x25);
    EXPECT_EQ(window->Phases(), 3);
    EXPECT_FALSE(window->CurrentFile()->Changed());
    // The stored phones are not read under "/noreg", so the list starts empty.
    EXPECT_EQ(window->edPhone->count(), 0);
    EXPECT_TRUE(window->LCDFile() == nullptr);
    EXPECT_TRUE(asked.isEmpty());
    // A phone that a window using the settings would store on destruction. Here it must not be
    // written.
    window->edPhone->addItem(QStringLiteral("777"));
    window.reset();
    // Nothing was written back.
    TWriterSettings s;
    EXPECT_EQ(s.value(WriteSettings::Phones).toString(), QStringLiteral("555||666"));
    // Besides keeping the old phones, the window must not add keys of its own, such as a port.
    EXPECT_FALSE(s.contains(WriteSettings::Port));
}

TEST_F(WriteMainTest, AMissingFileArgumentStartsANewFile)
{
    Start({QStringLiteral("/NOREG"), Path("none.sbn")});
    EXPECT_TRUE(window->CurrentFile()->IsNew());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("SarnWrite [Новый файл параметризации]"));
}

TEST_F(WriteMainTest, PhonesRoundTripThroughTheSettings)
{
    // No "/NOREG", so this window reads the stored settings and writes them back on destruction.
    Start({});
    EXPECT_TRUE(window->UseRegistry());
    // The blank entry must be dropped. The other two are joined with "||", as the expected stored
    // value shows.
    window->edPhone->addItems({QStringLiteral("+79001234567"), QStringLiteral("  "),
                               QStringLiteral("84951112233")});
    window->edPhone->setEditText(QStringLiteral("84951112233"));
    window.reset();
    EXPECT_EQ(TWriterSettings().value(WriteSettings::Phones).toString(),
              QStringLiteral("+79001234567||84951112233"));
    // A new window reads the two phones back and restores the text that was current when the first
    // window closed.
    Start({});
    ASSERT_EQ(window->edPhone->count(), 2);
    EXPECT_EQ(window->edPhone->itemText(0), QStringLiteral("+79001234567"));
    EXPECT_EQ(window->edPhone->itemText(1), QStringLiteral("84951112233"));
    EXPECT_EQ(window->edPhone->currentText(), QStringLiteral("84951112233"));
}

TEST_F(WriteMainTest, PanelWidthIsReadAtFirstActivationEvenWithoutSettings)
{
    // The stored width is read at the first activation, even though the default "/NOREG" keeps the
    // other settings out.
    TWriterSettings().setValue(WriteSettings::Panel, 340);
    Start();
    window->show();
    auto* split = qobject_cast<QSplitter*>(window->centralWidget());
    ASSERT_NE(split, nullptr);
    // The splitter gets its width only once the shown window is first activated, so the test waits
    // for it instead of checking at once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return split->sizes().value(0) == 340; }, 5000))
        << split->sizes().value(0);
    // No port to use: the connection dialog opens, once.
    EXPECT_EQ(connectionDialogs, 1);
    // With no port configured and the connection dialog cancelled, the port label shows -1.
    EXPECT_TRUE(window->labPort->text().contains(QStringLiteral("-1")))
        << window->labPort->text().toStdString();
}

// ------------------------------------------------------------------ files

TEST_F(WriteMainTest, CancelInTheSaveQuestionKeepsTheWindowOpen)
{
    Start();
    window->show();
    window->pageParameters->seDemand->setValue(20);
    ASSERT_TRUE(window->CurrentFile()->Changed());

    // One answer is taken per question. Cancel refuses the close, and the window stays visible.
    answers = {QMessageBox::Cancel};
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible());
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].Text, QStringLiteral("Параметры были изменены. Записать изменения в файл?"));

    // Yes, then the save dialog cancelled: the close is cancelled too.
    answers = {QMessageBox::Yes};
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible());
    // Yes leads to the save dialog, recorded by its caption. Since no file comes from it, the
    // close is refused again.
    EXPECT_EQ(fileCaptions, QStringList{QStringLiteral("Записать файл параметризации")});

    // No: the window closes without saving.
    answers = {QMessageBox::No};
    EXPECT_TRUE(window->close());
}

TEST_F(WriteMainTest, ACancelledSaveDialogCancelsNewAndOpen)
{
    const QString other = WriteFile(QStringLiteral("other.sbn"), [](TSBNFile& f) {
        f.SetMeasurePeriod(5);
    });
    Start();
    window->pageParameters->seDemand->setValue(20);
    // File New and File Open both first offer to save the changed file, and a cancelled save must
    // stop either action before it discards the edits.
    for (QAction* action : {window->actFileNew, window->actFileOpen}) {
        SCOPED_TRACE(action->objectName().toStdString());
        answers = {QMessageBox::Yes};
        // The first, empty name cancels the save dialog. The second would answer an open dialog,
        // so its staying in the queue proves the open dialog never came.
        fileNames = {QString(), other}; // the save dialog is cancelled
        action->trigger();
        EXPECT_EQ(window->pageParameters->seDemand->value(), 20);
        EXPECT_TRUE(window->CurrentFile()->Changed());
        EXPECT_EQ(fileNames.size(), 1u); // the open dialog never came
    }
}

TEST_F(WriteMainTest, SaveAsAddsTheExtensionBeforeAskingToReplace)
{
    Start();
    window->pageParameters->seDemand->setValue(25);
    const QString target = Path("plan.sbn");
    // An existing file under the full name, so that the replace question is asked about it.
    QFile old(target);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();

    // The name without extension names an existing file: asked, No keeps it.
    fileNames = {Path("plan")};
    answers = {QMessageBox::No};
    window->actFileSaveAs->trigger();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked[0].Text.contains(QStringLiteral("plan.sbn"))) << asked[0].Text.toStdString();
    EXPECT_EQ(ReadAll(target), QByteArray("old"));
    EXPECT_FALSE(QFile::exists(Path("plan")));
    EXPECT_TRUE(window->CurrentFile()->IsNew());

    fileNames = {Path("plan")};
    // With Yes the file is replaced, the window adopts the full name, the changed mark clears, and
    // the title shows the base name.
    answers = {QMessageBox::Yes};
    window->actFileSaveAs->trigger();
    EXPECT_EQ(window->FileName(), target);
    EXPECT_FALSE(window->CurrentFile()->Changed());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("SarnWrite [plan]"));
    QString error;
    const auto saved = TSBNFile::Load(target, error);
    ASSERT_TRUE(saved) << error.toStdString();
    EXPECT_EQ(saved->MeasurePeriod(), 25);
    // No file is created under the bare name at any point.
    EXPECT_FALSE(QFile::exists(Path("plan")));
}

TEST_F(WriteMainTest, AFileThatFailsToLoadKeepsThePreviousDocument)
{
    const QString good = WriteFile(QStringLiteral("good.sbn"), [](TSBNFile& f) {
        f.SetMeasurePeriod(40);
        f.SetConfigByte(0x05);
    });
    QFile bad(Path("bad.sbn"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    // The first 120 bytes of a valid file make a truncated copy that the loader must reject.
    bad.write(ReadAll(good).left(120));
    bad.close();
    Start({QStringLiteral("/NOREG"), good});
    fileNames = {Path("bad.sbn")};
    window->actFileOpen->trigger();
    ASSERT_EQ(asked.size(), 1);
    // One critical message with the data layer's damaged-file text is expected. The window then
    // keeps the good file's name, values and unchanged state.
    EXPECT_EQ(asked[0].Icon, QMessageBox::Critical);
    EXPECT_EQ(asked[0].Text, QString::fromUtf16(SBNErrorDamaged));
    EXPECT_EQ(window->FileName(), good);
    EXPECT_EQ(window->pageParameters->seDemand->value(), 40);
    EXPECT_EQ(window->CurrentFile()->MeasurePeriod(), 40);
    EXPECT_EQ(window->pageParameters->ConfigByte(), 0x05);
    EXPECT_FALSE(window->CurrentFile()->Changed());
}

TEST_F(WriteMainTest, AnUnreadableLCDFileIsReportedOnceAndTheWindowGoesOn)
{
    Start();
    QFile lcd(Path("broken.LCD"));
    ASSERT_TRUE(lcd.open(QIODevice::WriteOnly));
    // Eight bytes that the LCD loader refuses. The refusal must give one critical message naming
    // the file and leave no LCD file loaded.
    lcd.write("\x01\0\0\0\x05\0\0\0", 8);
    lcd.close();
    EXPECT_FALSE(window->LoadLCDFile(Path("broken.LCD")));
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].Icon, QMessageBox::Critical);
    EXPECT_TRUE(asked[0].Text.contains(QStringLiteral("broken.LCD")));
    EXPECT_EQ(window->LCDFile(), nullptr);
    // After the failure the parameters page still writes into the current file.
    window->pageParameters->seDemand->setValue(9);
    EXPECT_EQ(window->CurrentFile()->MeasurePeriod(), 9);
}

// A parameter file of every version opened in the window and saved again
// holds what the data layer reads from the original.
TEST_F(WriteMainTest, EveryVersionOpenedAndSavedKeepsItsContent)
{
    // Every file version from 1 up to the current one is written in its old layout, opened, saved
    // under a new name, and compared through the external tool's dump.
    for (int version = 1; version <= SBNFileVersion; ++version) {
        SCOPED_TRACE(version);
        TOldFile t;
        t.Version = version;
        // The special-day year is set to the current year, the year a load places the special days
        // in, so the dump of the original and that of the saved file can agree on it.
        t.SpecDayYear = QDate::currentDate().year();
        const QString original = Path(QStringLiteral("v%1.sbn").arg(version));
        QFile f(original);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(OldFile(t));
        f.close();
        // Each pass starts a new window on that version's file. The reset at the end of the pass
        // destroys the old window first.
        Start({QStringLiteral("/NOREG"), original});
        ASSERT_EQ(window->FileName(), original);
        const QString saved = Path(QStringLiteral("v%1-saved.sbn").arg(version));
        // The saved file gets its own name, so the original stays for the dump.
        fileNames = {saved};
        window->actFileSaveAs->trigger();
        ASSERT_EQ(window->FileName(), saved);
        EXPECT_TRUE(asked.isEmpty());

        // The external tool prints each file's content as JSON, so the comparison goes through a
        // reader other than the window's.
        const TRun before = RunProcess(QStringLiteral(SARNFILE_PATH), {QStringLiteral("dump"), original});
        const TRun after = RunProcess(QStringLiteral(SARNFILE_PATH), {QStringLiteral("dump"), saved});
        ASSERT_EQ(before.Code, 0) << before.Err.toStdString();
        ASSERT_EQ(after.Code, 0) << after.Err.toStdString();
        QJsonObject expected = QJsonDocument::fromJson(before.Out).object();
        QJsonObject got = QJsonDocument::fromJson(after.Out).object();
        ASSERT_FALSE(expected.isEmpty());
        // The window always saves in the current version, so the version fields differ on purpose
        // and are compared apart from the rest.
        EXPECT_EQ(got.value(QStringLiteral("version")).toInt(), SBNFileVersion);
        expected.remove(QStringLiteral("version"));
        got.remove(QStringLiteral("version"));
        // A file older than the phases field is shown as single-phase and saved so.
        if (version < 9)
            expected[QStringLiteral("phases")] = 1;
        EXPECT_EQ(got, expected) << after.Out.toStdString();
        // For the current version even the bytes must be equal, not just the dumped content.
        if (version == SBNFileVersion) {
            EXPECT_EQ(ReadAll(saved), ReadAll(original));
        }
        window.reset();
    }
}

// Every editor of the parameters page edited, saved and reopened shows the same.
TEST_F(WriteMainTest, EditedParametersReloadIntoTheSameEditors)
{
    // Every editor is given a value other than its default, so a lost or misrouted value on reload
    // shows up as a failed check.
    Start();
    window->SetLimitVersion(2);
    window->pageParameters->cbDST->setCurrentIndex(1);
    window->pageParameters->SetConfigByte(0x2A);
    window->pageParameters->rbUserDateTime->click();
    window->pageParameters->edUserDate->setDate(QDate(2026, 3, 1));
    window->pageParameters->edUserTime->setTime(QTime(8, 9, 10));
    window->pageParameters->edFixDate->selectAll();
    // "2807" fills day 28 at 07 h, checked later as the packed value 2807.
    QTest::keyClicks(window->pageParameters->edFixDate, QStringLiteral("2807"));
    window->pageParameters->seDemand->setValue(10);
    window->pageParameters->cbVoltageMaxLimit->click();
    window->pageParameters->seVoltageMin->setValue(190);
    window->pageParameters->seVoltageMax->setValue(260);
    window->pageParameters->seVoltageMaxSeconds->setValue(7);
    window->pageParameters->cbActivePowerMaxLimit->click();
    window->pageParameters->seActivePowerMax->setValue(12000);
    window->pageParameters->seActivePowerMaxSeconds->setValue(90);
    window->pageParameters->cbActiveEnergyMaxLimit->click();
    window->pageParameters->seActiveEnergyMaxLimit->setValue(300);
    window->pageParameters->seActiveEnergyMaxCoef->setValue(80);
    window->edPassword->setText(QStringLiteral("12345678"));
    window->cbSavePassword->click();
    window->FDiagramm->SetNote(QStringLiteral("ТП-7"));
    window->SetPhases(3);

    const QString file = Path("edited.sbn");
    fileNames = {file};
    // The file is still new, so Save asks for a name through the dialog and takes the queued path.
    window->actFileSave->trigger();
    ASSERT_EQ(window->FileName(), file);
    // File New must bring back the defaults, for example an averaging period of 30 and an empty
    // password. Otherwise the reopened values could simply be left over from the edits.
    window->actFileNew->trigger();
    ASSERT_TRUE(window->CurrentFile()->IsNew());
    EXPECT_EQ(window->pageParameters->seDemand->value(), 30);
    EXPECT_TRUE(window->edPassword->text().isEmpty());
    fileNames = {file};
    window->actFileOpen->trigger();
    ASSERT_EQ(window->FileName(), file);

    EXPECT_EQ(window->pageParameters->cbDST->currentIndex(), 1);
    EXPECT_EQ(window->pageParameters->ConfigByte(), 0x2A);
    EXPECT_TRUE(window->pageParameters->rbUserDateTime->isChecked());
    EXPECT_EQ(window->pageParameters->edUserDate->date(), QDate(2026, 3, 1));
    EXPECT_EQ(window->pageParameters->edUserTime->time(), QTime(8, 9, 10));
    EXPECT_EQ(window->pageParameters->FixDateTime(), 2807);
    EXPECT_EQ(window->pageParameters->seDemand->value(), 10);
    EXPECT_TRUE(window->pageParameters->cbVoltageMaxLimit->isChecked());
    EXPECT_EQ(window->pageParameters->seVoltageMin->value(), 190);
    EXPECT_EQ(window->pageParameters->seVoltageMax->value(), 260);
    EXPECT_EQ(window->pageParameters->seVoltageMaxSeconds->value(), 7);
    EXPECT_TRUE(window->pageParameters->cbActivePowerMaxLimit->isChecked());
    EXPECT_EQ(window->pageParameters->seActivePowerMax->value(), 12000);
    EXPECT_EQ(window->pageParameters->seActivePowerMaxSeconds->value(), 90);
    EXPECT_TRUE(window->pageParameters->cbActiveEnergyMaxLimit->isChecked());
    EXPECT_EQ(window->pageParameters->seActiveEnergyMaxLimit->value(), 300);
    EXPECT_EQ(window->pageParameters->seActiveEnergyMaxCoef->value(), 80);
    EXPECT_EQ(window->edPassword->text(), QStringLiteral("12345678"));
    EXPECT_TRUE(window->cbSavePassword->isChecked());
    EXPECT_EQ(window->FDiagramm->Note(), QStringLiteral("ТП-7"));
    EXPECT_EQ(window->Phases(), 3);
    // A freshly opened file is not marked changed, even though loading it set every editor.
    EXPECT_FALSE(window->CurrentFile()->Changed());
    EXPECT_TRUE(asked.isEmpty());
}

// ------------------------------------------------------------------ grid pages

class WriteMainGridTest : public WriteMainTest
{
protected:
    // Path of the sample LCD file loaded into the window before each grid test.
    QString lcdFile;

    void StartWithLCD()
    {
        lcdFile = Path("sample.LCD");
        QString error;
        // The sample LCD file is saved first, because LoadLCDFile reads from disk.
        ASSERT_TRUE(SampleLCD()->SaveToFile(lcdFile, error)) << error.toStdString();
        Start();
        ASSERT_TRUE(window->LoadLCDFile(lcdFile));
    }

    // A cell changed as the grid's editor commits it.
    static void SetCell(TDBGrid* grid, int row, int field, const QVariant& value)
    {
        TMemTableModel* model = grid->Model();
        // ColumnOfField returns a negative column when the grid shows no column for the field,
        // which fails the test here instead of writing to an invalid index.
        const int column = model->ColumnOfField(field);
        ASSERT_GE(column, 0) << field;
        ASSERT_TRUE(model->setData(model->index(row, column), value))
            << grid->objectName().toStdString() << " " << field;
    }

    void OpenInWindow(const QString& file)
    {
        // The queued name answers the open dialog. The ASSERT stops a test whose open did not
        // take, before it checks the grids.
        fileNames = {file};
        window->actFileOpen->trigger();
        ASSERT_EQ(window->FileName(), file);
    }
};

// A file with every page filled, opened and saved again, is the same file.
TEST_F(WriteMainGridTest, AFilledFileOpenedAndSavedIsUnchanged)
{
    TSBNFile f;
    FillFile(f);
    f.SetPhases(3);
    QString error;
    const QString original = Path("filled.sbn");
    ASSERT_TRUE(f.SaveToFile(original, error)) << error.toStdString();
    StartWithLCD();
    // With no script in the file, the scale grid has nothing to edit and stays disabled.
    EXPECT_FALSE(window->pageScales->gridScale->isEnabled()); // no script yet
    OpenInWindow(original);
    TWriteEditors& ed = window->Editors();
    // The filled file gives 3 scripts, 3 calendar rows, 3 special days, 4 display rows and 2
    // addresses.
    EXPECT_EQ(ed.memScales.RecordCount(), 3);
    EXPECT_EQ(ed.memCalendar.RecordCount(), 3);
    EXPECT_EQ(ed.memSpecDays.RecordCount(), 3);
    EXPECT_EQ(ed.memLCD.RecordCount(), 4);
    EXPECT_EQ(ed.memAddress.RecordCount(), 2);
    EXPECT_EQ(window->MeterType(), QStringLiteral("SARN-1"));
    EXPECT_TRUE(window->pageScales->gridScale->isEnabled());
    EXPECT_FALSE(window->CurrentFile()->Changed());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("SarnWrite [filled]"));

    const QString again = Path("again.sbn");
    fileNames = {again};
    window->actFileSaveAs->trigger();
    ASSERT_EQ(window->FileName(), again);
    // The data layer's own load and save of the file (which moves the empty
    // special days into this year, as every load does).
    const auto reloaded = TSBNFile::Load(original, error);
    ASSERT_TRUE(reloaded) << error.toStdString();
    // The data layer's own load-and-save of the original is the reference, so whatever any load
    // changes is expected in the window's file too.
    EXPECT_EQ(ReadAll(again), reloaded->SaveToBytes());
    EXPECT_TRUE(asked.isEmpty());
}

// Every grid edited, saved and reopened shows the same rows.
TEST_F(WriteMainGridTest, EditedGridsReloadIntoTheSameRows)
{
    StartWithLCD();
    TWriteEditors& ed = window->Editors();
    // Two scripts are added. The script line table holds the lines of whichever script is current,
    // which is why the test moves between them before adding lines.
    window->pageScales->actScaleAdd->trigger();
    window->pageScales->actScaleAdd->trigger();
    ASSERT_EQ(ed.memScales.RecordCount(), 2);
    ed.memScales.First();
    window->pageScales->actScaleLineAdd->trigger();
    ASSERT_EQ(ed.memScale.RecordCount(), 1);
    SetCell(window->pageScales->gridScale, 0, slTIME, EncodeTime(6, 30, 0));
    SetCell(window->pageScales->gridScale, 0, slSCALE, 2);
    // An empty script is not kept: the second gets a line too.
    ed.memScales.Last();
    window->pageScales->actScaleLineAdd->trigger();
    ASSERT_EQ(ed.memScale.RecordCount(), 1);
    SetCell(window->pageScales->gridScale, 0, slTIME, EncodeTime(22, 0, 0));
    SetCell(window->pageScales->gridScale, 0, slSCALE, 3);
    // Returns to the first script before the calendar is edited.
    ed.memScales.First();

    window->pageCalendar->actCalendarAdd->trigger();
    ASSERT_EQ(ed.memCalendar.RecordCount(), 1);
    // The calendar date is typed as day.month.
    SetCell(window->pageCalendar->gridCalendar, 0, clDATE, QStringLiteral("15.04"));
    SetCell(window->pageCalendar->gridCalendar, 0, clSUN, 2);

    window->pageSpecDays->actSpecDayAdd->trigger();
    SetCell(window->pageSpecDays->gridSpecDays, 0, sdDATE, QStringLiteral("09.05"));
    SetCell(window->pageSpecDays->gridSpecDays, 0, sdSCALE, 2);

    window->pageLCD->actLCDAdd->trigger();
    SetCell(window->pageLCD->gridLCD, 0, lcMENU, 3);
    SetCell(window->pageLCD->gridLCD, 0, lcFRAME, 4); // "Ток", code 5 of menu 3
    SetCell(window->pageLCD->gridLCD, 0, lcSECS, 7);

    window->panAddress->actAdressAdd->trigger();
    SetCell(window->panAddress->gridAddress, 0, adADDRESS, QStringLiteral("00000077"));
    EXPECT_TRUE(window->windowTitle().endsWith(QStringLiteral(" *")));

    const QString file = Path("grids.sbn");
    fileNames = {file};
    window->actFileSave->trigger();
    ASSERT_EQ(window->FileName(), file);
    {
        // The calendar's "15.04" is 15 April of this year in the file.
        QString error;
        const auto saved = TSBNFile::Load(file, error);
        ASSERT_TRUE(saved) << error.toStdString();
        // The saved date gets the current year. The work script, never set, is saved as 1 and the
        // Sunday script as 2.
        EXPECT_EQ(saved->GetCalendarLine(0).Date, EncodeDate(ThisYear(), 4, 15));
        EXPECT_EQ(saved->GetCalendarLine(0).ScaleWork, 1);
        EXPECT_EQ(saved->GetCalendarLine(0).ScaleSun, 2);
        EXPECT_EQ(saved->Address().Lines(), QStringList{QStringLiteral("00000077")});
        EXPECT_EQ(saved->GetFrameLines(0).Frame, 5);
    }
    // File New must empty the grids, so the counts after reopening come from the file alone.
    window->actFileNew->trigger();
    EXPECT_EQ(ed.memScales.RecordCount(), 0);
    EXPECT_EQ(ed.memAddress.RecordCount(), 0);
    OpenInWindow(file);

    ASSERT_EQ(ed.memScales.RecordCount(), 2);
    ed.memScales.First();
    ASSERT_EQ(ed.memScale.RecordCount(), 1);
    ed.memScale.First();
    EXPECT_EQ(FormatDateTime(QStringLiteral("hh:nn"), ed.memScale.AsDateTime(slTIME)),
              QStringLiteral("06:30"));
    EXPECT_EQ(ed.memScale.AsInteger(slSCALE), 2);
    ASSERT_EQ(ed.memCalendar.RecordCount(), 1);
    ed.memCalendar.First();
    EXPECT_EQ(ed.memCalendar.AsString(clDATE), QStringLiteral("15.04"));
    // The grids hold script ids. NumOfScaleId turns them back into the script numbers 1 and 2 that
    // were chosen.
    EXPECT_EQ(ed.NumOfScaleId(ed.memCalendar.AsInteger(clWORK)), 1);
    EXPECT_EQ(ed.NumOfScaleId(ed.memCalendar.AsInteger(clSUN)), 2);
    ASSERT_EQ(ed.memSpecDays.RecordCount(), 1);
    ed.memSpecDays.First();
    EXPECT_EQ(ed.memSpecDays.AsString(sdDATE), QStringLiteral("09.05"));
    EXPECT_EQ(ed.NumOfScaleId(ed.memSpecDays.AsInteger(sdSCALE)), 2);
    ASSERT_EQ(ed.memLCD.RecordCount(), 1);
    ed.memLCD.First();
    EXPECT_EQ(ed.memLCD.AsInteger(lcMENU), 3);
    EXPECT_EQ(ed.memLCD.AsInteger(lcFRAME), 4);
    EXPECT_EQ(ed.memLCD.AsInteger(lcSECS), 7);
    ASSERT_EQ(ed.memAddress.RecordCount(), 1);
    ed.memAddress.First();
    EXPECT_EQ(ed.memAddress.AsString(adADDRESS), QStringLiteral("00000077"));
    EXPECT_FALSE(window->CurrentFile()->Changed());
    EXPECT_TRUE(asked.isEmpty());
}

// The generic line actions work on the focused grid, within its row limit.
TEST_F(WriteMainGridTest, LineActionsFollowTheFocusedGrid)
{
    StartWithLCD();
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    // With an editor on the parameters page focused, the generic line actions have no grid and
    // stay disabled.
    window->pcMain->setCurrentWidget(window->tabParameters);
    window->pageParameters->seDemand->setFocus();
    EXPECT_FALSE(window->actLineAdd->isEnabled());
    EXPECT_FALSE(window->actLineDel->isEnabled());

    // Calendar rows name a script.
    window->pageScales->actScaleAdd->trigger();
    window->pcMain->setCurrentWidget(window->tabCalendar);
    TDBGrid* grid = window->pageCalendar->gridCalendar;
    grid->setFocus();
    // The actions are enabled by the change of focus, which is handled through events, so the test
    // waits for it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->actLineAdd->isEnabled(); }, 2000));
    EXPECT_FALSE(window->actLineDel->isEnabled()); // an empty table

    // Two more additions than the limit allows, to show that the count stops at MaxCalendarRows.
    for (int i = 0; i < MaxCalendarRows + 2; ++i)
        window->actLineAdd->trigger();
    EXPECT_EQ(window->Editors().memCalendar.RecordCount(), MaxCalendarRows);
    // The rows past the limit are refused silently.
    EXPECT_TRUE(asked.isEmpty()) << asked.value(0).Text.toStdString();
    EXPECT_TRUE(window->actLineDel->isEnabled());
    for (int i = 0; i < MaxCalendarRows; ++i)
        window->actLineDel->trigger();
    EXPECT_EQ(window->Editors().memCalendar.RecordCount(), 0);
    EXPECT_FALSE(window->actLineDel->isEnabled());
    // Once every row is deleted, the file's first calendar line is empty again, with script 0.
    EXPECT_EQ(window->CurrentFile()->GetCalendarLine(0).ScaleWork, 0);
}

TEST_F(WriteMainTest, PagesAndMeterActions)
{
    Start();
    // The tabs that are marked with " *" and those that are not must match this list, in this
    // order.
    const QStringList pages = {
        QStringLiteral("Параметры"),       QStringLiteral("Информация *"),
        QStringLiteral("Тарифные расписания *"), QStringLiteral("Календарь *"),
        QStringLiteral("Специальные дни *"), QStringLiteral("ЖКИ *"),
        QStringLiteral("Терминал"),        QStringLiteral("История обмена"),
    };
    ASSERT_EQ(window->pcMain->count(), pages.size());
    for (int i = 0; i < pages.size(); ++i)
        EXPECT_EQ(window->pcMain->tabText(i), pages[i]);
    EXPECT_EQ(window->pcMain->currentIndex(), 0);
    // The meter's actions are there, waiting for the session to be wired in.
    for (QAction* a : {window->actCheck, window->actMeterReadAll, window->actMeterWriteAll,
                       window->actSaveScales, window->actSaveLCD, window->actSaveAddress})
        EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
    // Besides the disabled meter actions, file saving is available and the File New and Write All
    // shortcuts are Ctrl+N and Ctrl+W.
    EXPECT_TRUE(window->actFileSave->isEnabled());
    EXPECT_EQ(window->actFileNew->shortcut(), QKeySequence(QStringLiteral("Ctrl+N")));
    EXPECT_EQ(window->actMeterWriteAll->shortcut(), QKeySequence(QStringLiteral("Ctrl+W")));
}

} // namespace

TEST_F(WriteMainTest, TheTerminalPageKeepsItsPortSettingsBesideTheMainGroup)
{
    // The terminal settings live in the application's store at the top level, not in the writer
    // group. SetUp does not clear them, so the test removes them itself before and after.
    QSettings program(QString::fromLatin1(WriteSettings::Organization),
                      QString::fromLatin1(WriteSettings::Application));
    program.remove(QStringLiteral("Terminal"));
    // sync writes the removal out before the window opens its own settings object on the same
    // store.
    program.sync();
    Start({});
    ASSERT_NE(window->pageTerminal, nullptr);
    // The terminal page sits in the terminal tab, and the tab is titled "Терминал".
    EXPECT_EQ(window->pageTerminal->parentWidget(), window->tabTerminal);
    EXPECT_EQ(window->pcMain->tabText(window->pcMain->indexOf(window->tabTerminal)),
              QStringLiteral("Терминал"));
    // A closed port: open and the settings enabled, close not.
    EXPECT_TRUE(window->pageTerminal->actTerminalOpen->isEnabled());
    EXPECT_TRUE(window->pageTerminal->actTerminalOptions->isEnabled());
    EXPECT_FALSE(window->pageTerminal->actTerminalClose->isEnabled());

    TTerminalPortSettings settings = window->pageTerminal->Settings();
    settings.Port = QStringLiteral("/dev/ttyUSB7");
    settings.BaudRate = 19200;
    settings.Parity = QSerialPort::EvenParity;
    settings.DTR = true;
    // The changed port settings are written when the window is destroyed by the reset that
    // follows.
    window->pageTerminal->SetSettings(settings);
    window.reset();

    // sync rereads the store, so the values the destroyed window wrote become visible here.
    program.sync();
    EXPECT_EQ(program.value(QStringLiteral("Terminal/BaudRate")).toInt(), 19200);
    // The baud rate is found under "Terminal" at the top level, and the writer group holds no copy
    // of it.
    EXPECT_FALSE(TWriterSettings().contains(QStringLiteral("Terminal/BaudRate")));

    Start({});
    // A window that uses the settings reads back every field that was set.
    EXPECT_EQ(window->pageTerminal->Settings(), settings);
    window.reset();

    // "/NOREG": the stored settings are neither read nor written.
    Start({QStringLiteral("/NOREG")});
    // Under "/NOREG" the stored 19200 is ignored and the page keeps its default of 9600.
    EXPECT_EQ(window->pageTerminal->Settings().BaudRate, 9600);
    program.remove(QStringLiteral("Terminal"));
}
