// The writer's main window on what a person types and reaches, offscreen:
// the masked boxes and date cells read field by field, a file's values that
// the editors cannot take kept as they are and refused before a write, every
// action on a widget, the grids' pop-up menu, the meter types of a start
// without settings, and the information page before anything is read.

#include "DiagrammFrame.h"
#include "EditorsFixture.h"
#include "GridMenu.h"
#include "WriteCheck.h"
#include "WriteController.h"
#include "WriteMain.h"
#include "WritePages.h"
#include "desktop/PromptScript.h"
#include "lcdfile.h"
#include "sbnfile.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QRadioButton>
#include <QSet>
#include <QSettings>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Fixture for the window tests. The gtest side owns the window and a temporary folder. The
// TPromptScript side supplies the scripted prompts each window is built with, and the lists the
// tests inspect: asked, fileNames and ErrorsShown().
class WriteMainInputsTest : public ::testing::Test, protected TPromptScript
{
protected:
    // Reset in TearDown rather than left to the destructor. Members are destroyed in reverse
    // order, so dir would otherwise be removed while the window still exists.
    std::unique_ptr<TfrmMain> window;
    // Every file a test writes or reads lives here and is removed with the fixture.
    QTemporaryDir dir;

    // An ASSERT in SetUp ends the test before its body runs, so no test works without a usable
    // folder.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    // Destroys the window while dir and the prompt script still exist.
    void TearDown() override { window.reset(); }

    // Builds a fresh window from the scripted prompts. A second call replaces the first window. A
    // caller passing its own args must repeat "/NOREG" itself, because the default is replaced,
    // not merged.
    void Start(const QStringList& args = {QStringLiteral("/NOREG")})
    {
        // The prompts are filled by ScriptPrompts before the window takes them, so the script
        // answers whatever the window asks while it is being constructed.
        TPrompts prompts;
        ScriptPrompts(prompts);
        window = std::make_unique<TfrmMain>(args, prompts);
    }

    QString Path(const QString& name) const { return dir.filePath(name); }

    // Starts from a default TSBNFile, lets the caller set values, and saves it into dir. A failed
    // save is only an EXPECT, so the test goes on and the path is returned either way.
    QString WriteFile(const QString& name, const std::function<void(TSBNFile&)>& fill)
    {
        TSBNFile f;
        fill(f);
        QString error;
        EXPECT_TRUE(f.SaveToFile(Path(name), error)) << error.toStdString();
        return Path(name);
    }

    // Puts all problem texts on one string, one per line, so a single contains() checks every
    // problem at once. An empty list gives an empty string.
    static QString Joined(const TWriteProblems& problems)
    {
        QStringList out;
        for (const TWriteProblem& p : problems)
            out << p.Text;
        return out.join(u'\n');
    }
};

// ------------------------------------------------------------------ fixation box

struct TFixCase
{
    // The loop below reads only indexes 0 and 1 (day) and 11 and 12 (hour) of this text, and types
    // a digit only where one appears.
    const char16_t* Shown; // the box's text as shown, '_' for a place left empty
    // Whether ReadFixDate accepts the box. Day and Hour are checked only when it does and are zero
    // otherwise.
    bool Ok;
    int Day, Hour;
    // Set only for refused cases. Range is a narrow UTF-8 literal, hence the fromUtf8 when it is
    // compared.
    const char16_t* Field; // the field a refusal names, with its range
    const char* Range;
};

TEST_F(WriteMainInputsTest, TheFixationBoxIsReadFieldByFieldOrRefused)
{
    // Each refused case names the first field that fails: in "21 ... 3_" the day is whole, so only
    // the hour is named.
    const TFixCase cases[] = {
        {u"21 числа в 03 час.", true, 21, 3, nullptr, nullptr},
        {u"_5 числа в 06 час.", true, 5, 6, nullptr, nullptr}, // the first place may stay empty
        {u"31 числа в 23 час.", true, 31, 23, nullptr, nullptr},
        // A field typed in part is not guessed at: "3_" may be 3 or 30-39.
        {u"21 числа в 3_ час.", false, 0, 0, u"час \"3_\"", "от 0 до 23"},
        {u"5_ числа в 06 час.", false, 0, 0, u"число \"5_\"", "от 1 до 31"},
        {u"__ числа в 06 час.", false, 0, 0, u"число \"__\"", "от 1 до 31"},
        {u"32 числа в 00 час.", false, 0, 0, u"число \"32\"", "от 1 до 31"},
        {u"00 числа в 10 час.", false, 0, 0, u"число \"00\"", "от 1 до 31"},
        {u"25 числа в 24 час.", false, 0, 0, u"час \"24\"", "от 0 до 23"},
    };
    Start();
    for (const TFixCase& c : cases) {
        const QString shown = QString::fromUtf16(c.Shown);
        SCOPED_TRACE(shown.toStdString());
        // 1510 is day 15, hour 10 (day * 100 + hour, as FixDateTime is checked below). It is reset
        // every round so a refused case can be compared against 15 and 10.
        window->pageParameters->SetFixDateTime(1510);
        ASSERT_EQ(window->CurrentFile()->FixDate().Day, 15);
        // Cleared so that Changed() below reports only what this round's typing did to the file.
        window->CurrentFile()->ResetChange();
        // Each digit typed into its own place of the emptied box.
        QLineEdit* box = window->pageParameters->edFixDate;
        // The box is emptied first so that only the digits typed below fill its places. An empty
        // place stays '_'.
        box->selectAll();
        box->del();
        // For "_5 числа в 06 час." this types '5' at place 1, '0' at 11 and '6' at 12, leaving
        // place 0 empty.
        for (int place : {0, 1, 11, 12})
            if (shown[place].isDigit()) {
                box->setCursorPosition(place);
                QTest::keyClick(box, shown[place].toLatin1());
            }
        // Checked before reading so that a refusal below can only come from the value, not from a
        // digit landing in the wrong place.
        ASSERT_EQ(window->pageParameters->edFixDate->displayText(), shown)
            << window->pageParameters->edFixDate->displayText().toStdString();

        const TFixDateRead read = window->pageParameters->ReadFixDate();
        EXPECT_EQ(read.Ok, c.Ok) << read.Error.toStdString();
        const TFixDate stored = window->CurrentFile()->FixDate();
        // The same check a write runs, limited to the fixation group.
        const TWriteProblems problems = window->WriteProblems(wpFix);
        if (c.Ok) {
            // Stored as typed.
            EXPECT_EQ(read.Day, c.Day);
            EXPECT_EQ(read.Hour, c.Hour);
            EXPECT_EQ(stored.Day, c.Day);
            EXPECT_EQ(stored.Hour, c.Hour);
            // For "21 числа в 03 час." this is 21 * 100 + 3 = 2103.
            EXPECT_EQ(window->pageParameters->FixDateTime(), c.Day * 100 + c.Hour);
            EXPECT_TRUE(problems.isEmpty()) << Joined(problems).toStdString();
            continue;
        }
        // Refused: the file keeps its last whole value, and the message names
        // the box, the field as typed and its range.
        EXPECT_EQ(stored.Day, 15);
        EXPECT_EQ(stored.Hour, 10);
        EXPECT_FALSE(window->CurrentFile()->Changed());
        // -1 is what FixDateTime reports for a box that cannot be read.
        EXPECT_EQ(window->pageParameters->FixDateTime(), -1);
        // The box's own label, the field as typed and its allowed range must each appear both in
        // the read error and in the write problems.
        for (const QString& part : {QStringLiteral("Дата и время фиксации показаний"),
                                    QString::fromUtf16(c.Field), QString::fromUtf8(c.Range)}) {
            EXPECT_TRUE(read.Error.contains(part)) << read.Error.toStdString();
            EXPECT_TRUE(Joined(problems).contains(part)) << Joined(problems).toStdString();
        }
        // Nor is a file saved that would not hold what the box shows.
        asked.clear();
        // The path is handed to the prompt script before Save As is triggered; the test then
        // checks that nothing was written there.
        fileNames = {Path("fix.sbn")};
        window->actFileSaveAs->trigger();
        EXPECT_FALSE(QFile::exists(Path("fix.sbn")));
        EXPECT_EQ(ErrorsShown(), QStringList{read.Error});
    }
}

TEST_F(WriteMainInputsTest, TypedFixationDigitsFillTheirOwnPlaces)
{
    Start();
    // Keys are typed in one run from place 0, so the mask decides where each digit lands.
    const struct
    {
        const char* Keys;
        const char16_t* Shown;
        int Value; // -1: refused
    } cases[] = {
        {"2103", u"21 числа в 03 час.", 2103},
        {"213", u"21 числа в 3_ час.", -1}, // was read as day 2, hour 13
        {"0506", u"05 числа в 06 час.", 506},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Keys);
        // Day 1, hour 0, stored as 100. A refused entry must leave exactly this in the file.
        window->pageParameters->SetFixDateTime(100);
        window->pageParameters->edFixDate->selectAll();
        window->pageParameters->edFixDate->del();
        window->pageParameters->edFixDate->setCursorPosition(0);
        QTest::keyClicks(window->pageParameters->edFixDate, QString::fromLatin1(c.Keys));
        EXPECT_EQ(window->pageParameters->edFixDate->displayText(), QString::fromUtf16(c.Shown));
        EXPECT_EQ(window->pageParameters->FixDateTime(), c.Value);
        const TFixDate stored = window->CurrentFile()->FixDate();
        // 100 for a refused entry, the typed value otherwise.
        EXPECT_EQ(stored.Day * 100 + stored.Hour, c.Value == -1 ? 100 : c.Value);
    }
}

// The message comes on losing focus, which needs a shown, active window for focus to move at all.
TEST_F(WriteMainInputsTest, LeavingTheFixationBoxTypedInPartSaysWhy)
{
    Start();
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    // Focus is set, then waited for, so the later focus change really is a focus-out of this box.
    window->pageParameters->edFixDate->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return window->pageParameters->edFixDate->hasFocus(); }, 2000));
    window->pageParameters->edFixDate->selectAll();
    window->pageParameters->edFixDate->del();
    window->pageParameters->edFixDate->setCursorPosition(0);
    // After "213" the hour shows "3_", a field typed in part.
    QTest::keyClicks(window->pageParameters->edFixDate, QStringLiteral("213"));
    EXPECT_TRUE(asked.isEmpty()) << "no message while typing";
    // Moving focus away is what raises the message. It may arrive through the event loop, hence
    // the wait of up to two seconds.
    window->pageParameters->edNewAddress->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !asked.isEmpty(); }, 2000));
    ASSERT_EQ(ErrorsShown().size(), 1);
    // The message starts with the box's label and the field as typed, the same form ReadFixDate
    // uses.
    EXPECT_TRUE(ErrorsShown()[0].startsWith(QStringLiteral("Дата и время фиксации показаний: час \"3_\"")))
        << ErrorsShown()[0].toStdString();
    // A whole value leaves quietly.
    asked.clear();
    window->pageParameters->edFixDate->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return window->pageParameters->edFixDate->hasFocus(); }, 2000));
    // Place 11 is the hour's first digit. "03" overwrites "3_", giving day 21, hour 3, so 2103.
    window->pageParameters->edFixDate->setCursorPosition(11);
    QTest::keyClicks(window->pageParameters->edFixDate, QStringLiteral("03"));
    EXPECT_EQ(window->pageParameters->FixDateTime(), 2103);
    window->pageParameters->edNewAddress->setFocus(Qt::TabFocusReason);
    // Lets any queued message arrive before the check that none was shown.
    QCoreApplication::processEvents();
    EXPECT_TRUE(asked.isEmpty()) << asked.value(0).Text.toStdString();
}

// ------------------------------------------------------------------ date cells

TEST_F(WriteMainInputsTest, ADateCellTypedInPartIsRefusedNamingTheGridAndRow)
{
    Start();
    window->show();
    TWriteEditors& ed = window->Editors();
    // A scale is added before either date grid is used.
    window->pageScales->actScaleAdd->trigger();
    // Each date grid comes with its tab, its add action, its table, the date field's index and the
    // place a refusal must name.
    const struct
    {
        const char* Name;
        QWidget* Tab;
        TDBGrid* Grid;
        QAction* Add;
        TMemTable* Table;
        int Field;
        const char* Where;
    } grids[] = {
        {"calendar", window->tabCalendar, window->pageCalendar->gridCalendar,
         window->pageCalendar->actCalendarAdd, &ed.memCalendar, clDATE, "Календарь, строка 1"},
        {"special days", window->tabSpecDays, window->pageSpecDays->gridSpecDays,
         window->pageSpecDays->actSpecDayAdd, &ed.memSpecDays, sdDATE, "Специальные дни, строка 1"},
    };
    // Stored is the cell's text, with '_' for a place left empty. "31.02" has both fields whole
    // but is still refused.
    const struct
    {
        const char* Keys;
        const char* Stored; // the cell's text
        bool Ok;
    } typed[] = {
        {"1504", "15.04", true},
        {"1.04", "1_.04", false}, // never completed with today's day
        {"01.4", "01.4_", false},
        {"3102", "31.02", false},
        {"0905", "09.05", true},
    };
    for (const auto& g : grids) {
        SCOPED_TRACE(g.Name);
        // The grid's tab is brought forward before its row is added and edited.
        window->pcMain->setCurrentWidget(g.Tab);
        g.Add->trigger();
        ASSERT_EQ(g.Table->RecordCount(), 1);
        for (const auto& t : typed) {
            SCOPED_TRACE(t.Keys);
            asked.clear();
            // A snapshot of the whole file, taken before each entry, so an accepted entry must
            // change it and a refused one must leave it byte for byte.
            const QByteArray before = window->CurrentFile()->SaveToBytes();
            // The column is found from the field index, not assumed.
            const QModelIndex cell = g.Grid->Model()->index(0, g.Grid->Model()->ColumnOfField(g.Field));
            g.Grid->setCurrentIndex(cell);
            g.Grid->edit(cell);
            // The open cell editor must be a QLineEdit for the key clicks below to fill it.
            auto* editor = qobject_cast<QLineEdit*>(g.Grid->indexWidget(cell));
            ASSERT_NE(editor, nullptr);
            editor->selectAll();
            editor->del();
            editor->setCursorPosition(0);
            QTest::keyClicks(editor, QString::fromLatin1(t.Keys));
            // Posting succeeds even for refused text: the table keeps the cell as typed, while the
            // file stays as it was.
            ASSERT_TRUE(g.Grid->PostPending());
            g.Table->First();
            EXPECT_EQ(g.Table->AsString(g.Field), QString::fromLatin1(t.Stored));
            const TWriteProblems problems = window->WriteProblems(wpScales);
            if (t.Ok) {
                EXPECT_TRUE(ErrorsShown().isEmpty()) << ErrorsShown().join(u'\n').toStdString();
                // Compared with this entry's own snapshot, so "0905" after the refused entries
                // still has to change the file.
                EXPECT_NE(window->CurrentFile()->SaveToBytes(), before);
                EXPECT_FALSE(Joined(problems).contains(QString::fromUtf8(g.Where)));
                continue;
            }
            // Exactly one message per refused entry, naming the grid and row and quoting the cell
            // as typed.
            ASSERT_EQ(ErrorsShown().size(), 1);
            EXPECT_TRUE(ErrorsShown()[0].contains(QString::fromUtf8(g.Where)))
                << ErrorsShown()[0].toStdString();
            EXPECT_TRUE(ErrorsShown()[0].contains(QString::fromLatin1(t.Stored)));
            EXPECT_EQ(window->CurrentFile()->SaveToBytes(), before);
            // The refusal is reported again by the scales write check, so a write cannot pass over
            // the bad cell.
            EXPECT_TRUE(Joined(problems).contains(QString::fromUtf8(g.Where)))
                << Joined(problems).toStdString();
        }
    }
}

// ------------------------------------------------------------------ a file out of range

TEST_F(WriteMainInputsTest, AFileWithValuesTheEditorsCannotTakeOpensAndKeepsThem)
{
    // Writes values outside what the boxes accept: a zero measure period, day 0 hour 24, limits of
    // 65535 and 100000, and timezone 1000 set by the system rather than the user.
    const QString file = WriteFile(QStringLiteral("wide.sbn"), [](TSBNFile& f) {
        f.SetMeasurePeriod(0);
        f.SetFixDate({0, 24});
        f.SetVoltageMaxLimit({true, 100, 60, 0});
        f.SetVoltageMinLimit({true, 65535, 60, 0});
        f.SetActivePowerMaxLimit({true, 100000, 5000, 0});
        TDateTimeRecord dt = f.DateTime();
        dt.ByUser = false;
        dt.Timezone = 1000;
        f.SetDateTime(dt);
    });
    // A file after "/NOREG" is opened during construction.
    Start({QStringLiteral("/NOREG"), file});
    // Out-of-range values do not stop the file from opening.
    EXPECT_TRUE(ErrorsShown().isEmpty()) << ErrorsShown().join(u'\n').toStdString();
    ASSERT_EQ(window->FileName(), file);
    // The boxes show what they can; the fixation box the file's own value.
    EXPECT_EQ(window->pageParameters->edFixDate->displayText(),
              QStringLiteral("00 числа в 24 час."));
    // Day 00 and hour 24 are both outside the ranges the box accepts, so it cannot be read.
    EXPECT_FALSE(window->pageParameters->ReadFixDate().Ok);

    // Edits of other boxes leave those values alone: nothing a box could not
    // show goes into the file as if it had been typed.
    window->pageParameters->cbDST->setCurrentIndex(1);
    window->pageParameters->CheckBox3->click();
    window->pageParameters->rbUserDateTime->click();
    window->pageParameters->rbSystemDateTime->click();
    window->pageParameters->seActivePowerMaxCoef->setValue(70);
    // Enabled first because click() does nothing on a disabled button.
    window->pageParameters->cbActiveEnergyMaxLimit->setEnabled(true);
    window->pageParameters->cbActiveEnergyMaxLimit->click();
    // A reference to the live file, so each read below sees the edits made so far.
    const TSBNFile& f = *window->CurrentFile();
    // The DST edit itself does reach the file, while the odd values beside it stay.
    EXPECT_TRUE(f.TimeZoneChange());
    EXPECT_EQ(f.MeasurePeriod(), 0);
    EXPECT_EQ(f.FixDate().Day, 0);
    EXPECT_EQ(f.FixDate().Hour, 24);
    EXPECT_EQ(f.VoltageMaxLimit().Value, 100);
    EXPECT_EQ(f.VoltageMinLimit().Value, 65535);
    EXPECT_EQ(f.ActivePowerMaxLimit().Value, 100000);
    EXPECT_EQ(f.ActivePowerMaxLimit().Seconds, 5000);
    EXPECT_EQ(f.DateTime().Timezone, 1000);
    EXPECT_FALSE(f.DateTime().ByUser);

    // A box edited by hand stores what it shows.
    window->pageParameters->seDemand->setValue(15);
    EXPECT_EQ(f.MeasurePeriod(), 15);
    window->pageParameters->seVoltageMax->setValue(300);
    EXPECT_EQ(f.VoltageMaxLimit().Value, 300);
    // The minimum limit was not edited and keeps 65535.
    EXPECT_EQ(f.VoltageMinLimit().Value, 65535);

    // What is still out of range is named before any write.
    const QString problems = Joined(window->WriteProblems(wpAll));
    EXPECT_TRUE(problems.contains(QStringLiteral("65535"))) << problems.toStdString();
    EXPECT_TRUE(problems.contains(QStringLiteral("100000"))) << problems.toStdString();
    EXPECT_TRUE(problems.contains(QStringLiteral("1000"))) << problems.toStdString();
    EXPECT_TRUE(problems.contains(QStringLiteral("Дата и время фиксации показаний")))
        << problems.toStdString();
}

// ------------------------------------------------------------------ reach of the actions

// The actions a person can reach: the menu bar's menus and sub-menus, the
// buttons, the grids' pop-up menus and the widgets' own menus.
QSet<QAction*> ReachableActions(TfrmMain& w)
{
    // Collects leaf actions only. A sub-menu's own action is walked into, not counted, and
    // separators are skipped.
    QSet<QAction*> out;
    std::function<void(QMenu*)> walk = [&](QMenu* menu) {
        for (QAction* a : menu->actions()) {
            if (a->menu())
                walk(a->menu());
            else if (!a->isSeparator())
                out << a;
        }
    };
    // Only menu bar entries that open a menu are walked. A bare action on the bar is not
    // collected.
    for (QAction* a : w.menuBar()->actions())
        if (a->menu())
            walk(a->menu());
    // A tool button reaches its default action only, not any other actions it may carry.
    for (QToolButton* b : w.findChildren<QToolButton*>())
        if (b->defaultAction())
            out << b->defaultAction();
    // Widgets with this policy show their actions as a right-click menu, so all of them count as
    // reachable.
    for (QWidget* widget : w.findChildren<QWidget*>())
        if (widget->contextMenuPolicy() == Qt::ActionsContextMenu)
            for (QAction* a : widget->actions())
                out << a;
    return out;
}

TEST_F(WriteMainInputsTest, EveryActionIsOnAWidget)
{
    Start();
    // The grids' pop-up menu, as a right click shows it on each grid.
    QList<QTableView*> grids;
    // Every TDBGrid in the window, plus the diagram frame's gridInfo, added on its own.
    for (TDBGrid* g : window->findChildren<TDBGrid*>())
        grids << g;
    grids << window->FDiagramm->gridInfo;
    // At least seven grids are expected to share the pop-up menu.
    ASSERT_GE(grids.size(), 7);
    QSet<QAction*> popup;
    for (QTableView* g : grids) {
        SCOPED_TRACE(g->objectName().toStdString());
        EXPECT_EQ(g->contextMenuPolicy(), Qt::CustomContextMenu);
        // The signal is emitted directly instead of clicking. The handler must open pmGrid's menu
        // and record this grid as the one it acts on.
        emit g->customContextMenuRequested(QPoint(5, 5));
        QMenu* shown = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown, window->pmGrid->Menu());
        EXPECT_EQ(window->pmGrid->Grid(), g);
        for (QAction* a : shown->actions())
            if (!a->isSeparator())
                popup << a;
        // Closed before the next grid, so activePopupWidget reports a fresh menu each round.
        shown->close();
    }
    // Both line actions and all six edit actions must appear on the pop-up.
    for (QAction* a : {window->actLineAdd, window->actLineDel, window->pmGrid->actEditUndo,
                       window->pmGrid->actEditCut, window->pmGrid->actEditCopy,
                       window->pmGrid->actEditPaste, window->pmGrid->actEditDelete,
                       window->pmGrid->actEditSelectAll})
        EXPECT_TRUE(popup.contains(a)) << a->objectName().toStdString();

    // The grid pop-up's actions are added to everything reachable through the window.
    QSet<QAction*> reachable = ReachableActions(*window) + popup;
    // A checkable action may be shown as the check box that follows it.
    for (QCheckBox* box : window->findChildren<QCheckBox*>())
        for (QAction* a : window->findChildren<QAction*>())
            if (a->isCheckable() && box->text() == a->text()) {
                const bool was = a->isChecked();
                box->click();
                if (a->isChecked() != was)
                    reachable << a;
                box->click();
            }
    // Only actions whose object name starts with "act" are required to be reachable.
    QStringList missing;
    for (QAction* a : window->findChildren<QAction*>()) {
        const QString name = a->objectName();
        if (name.startsWith(QLatin1String("act")) && !reachable.contains(a))
            missing << name;
    }
    EXPECT_TRUE(missing.isEmpty()) << "actions without a widget: " << missing.join(u' ').toStdString();

    // The five single writes sit beside their groups on the parameters page,
    // reading the information on the information page.
    const struct
    {
        QAction* Action;
        const char* Group;
    } beside[] = {
        {window->actSaveDst, "gbDST"},
        {window->actSaveDateTime, "gbDateTime"},
        {window->actSaveFixDateTime, "gbFixDate"},
        {window->actSaveOptions, "gbConfig"},
        {window->actSaveMeasurePeriod, "gbDemand"},
        {window->actReadInfo, "tabInfo"},
    };
    for (const auto& b : beside) {
        QWidget* group = window->findChild<QWidget*>(QString::fromLatin1(b.Group));
        ASSERT_NE(group, nullptr) << b.Group;
        bool found = false;
        // Any tool button in the group, at any depth, may hold the action.
        for (QToolButton* button : group->findChildren<QToolButton*>())
            found = found || button->defaultAction() == b.Action;
        EXPECT_TRUE(found) << b.Action->objectName().toStdString() << " in " << b.Group;
    }
    // The "Счетчик" menu holds every reading and writing action.
    QMenu* meterMenu = window->menuBar()->findChild<QMenu*>(QStringLiteral("mnuMeter"));
    ASSERT_NE(meterMenu, nullptr);
    QSet<QAction*> inMenu;
    for (QMenu* sub : meterMenu->findChildren<QMenu*>())
        for (QAction* a : sub->actions())
            inMenu << a;
    for (QAction* a : {window->actReadInfo, window->actSaveDst, window->actSaveDateTime,
                       window->actSaveFixDateTime, window->actSaveOptions,
                       window->actSaveMeasurePeriod, window->actReadParameters,
                       window->actReadScales, window->actReadLCD, window->actSaveScales,
                       window->actSaveLCD})
        EXPECT_TRUE(inMenu.contains(a)) << a->objectName().toStdString();
}

TEST_F(WriteMainInputsTest, TheGridMenuCopiesAndPastesCells)
{
    Start();
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    TWriteEditors& ed = window->Editors();
    // Two address rows: the first posted with an address, the second appended and left empty.
    ASSERT_TRUE(ed.AppendAddress());
    ASSERT_TRUE(ed.memAddress.Edit());
    ed.memAddress.SetString(adADDRESS, QStringLiteral("00000011"));
    ASSERT_TRUE(ed.memAddress.Post());
    ASSERT_TRUE(ed.AppendAddress());
    TDBGrid* grid = window->panAddress->gridAddress;
    TGridMenu& menu = *window->pmGrid;
    // Column 0 of each row. Copy and paste work on the current row.
    const QModelIndex first = grid->Model()->index(0, 0), second = grid->Model()->index(1, 0);

    grid->setCurrentIndex(first);
    // Asking for the menu on this grid makes the edit actions act on it.
    emit grid->customContextMenuRequested(QPoint(5, 5));
    ASSERT_TRUE(menu.actEditCopy->isEnabled());
    menu.actEditCopy->trigger();
    // The selected row: its address, result and reason.
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("00000011\t\t"));
    // The menu is closed each time so the next request opens it again.
    QApplication::activePopupWidget()->close();

    grid->setCurrentIndex(second);
    emit grid->customContextMenuRequested(QPoint(5, 5));
    ASSERT_TRUE(menu.actEditPaste->isEnabled());
    // Pasted into the empty second row, which then takes the copied address.
    menu.actEditPaste->trigger();
    QApplication::activePopupWidget()->close();
    EXPECT_EQ(ed.memAddress.StringAt(ed.memAddress.RowAt(1), adADDRESS), QStringLiteral("00000011"));
    // The paste reaches the file's address list, not just the grid.
    EXPECT_EQ(window->CurrentFile()->Address().Lines(),
              QStringList({QStringLiteral("00000011"), QStringLiteral("00000011")}));
    // The line actions act on the grid the menu was asked for.
    emit grid->customContextMenuRequested(QPoint(5, 5));
    ASSERT_TRUE(window->actLineDel->isEnabled());
    window->actLineDel->trigger();
    QApplication::activePopupWidget()->close();
    EXPECT_EQ(ed.memAddress.RecordCount(), 1);
    EXPECT_TRUE(ErrorsShown().isEmpty()) << ErrorsShown().join(u'\n').toStdString();
}

// ------------------------------------------------------------------ start

TEST_F(WriteMainInputsTest, AStartWithoutSettingsListsTheLCDMeterTypes)
{
    // The meter types come from the LCD file named after the program, found
    // in the user's data folder (here the test's own).
    const QByteArray savedHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toUtf8());
    QDir().mkpath(dir.filePath(QStringLiteral("data/sarn")));
    // Only the file name of LCDFileNameFor's result is kept, placed in the redirected folder.
    const QString lcd = QDir(dir.filePath(QStringLiteral("data/sarn")))
                            .filePath(QFileInfo(LCDFileNameFor(QCoreApplication::applicationFilePath()))
                                          .fileName());
    QString error;
    ASSERT_TRUE(SampleLCD()->SaveToFile(lcd, error)) << error.toStdString();
    Start({QStringLiteral("/NOREG")});
    // Restored right after construction, since the window reads the folder only while starting,
    // and so later tests see the usual location.
    qputenv("XDG_DATA_HOME", savedHome);
    EXPECT_FALSE(window->UseRegistry());
    ASSERT_NE(window->LCDFile(), nullptr);
    QStringList types;
    for (int i = 0; i < window->pageLCD->cbMeterType->count(); ++i)
        types << window->pageLCD->cbMeterType->itemText(i);
    // The combo lists the types in the order the sample LCD file holds them.
    EXPECT_EQ(types, QStringList({QStringLiteral("SARN-1"), QStringLiteral("SARN-E")}));
    // The first type is selected and also stored in the new file.
    EXPECT_EQ(window->MeterType(), QStringLiteral("SARN-1"));
    EXPECT_EQ(window->CurrentFile()->MeterType(), QStringLiteral("SARN-1"));
    EXPECT_GT(window->Editors().memMenus.RecordCount(), 0);
    // Filling in types at start does not mark the file as changed, and no prompt is raised.
    EXPECT_FALSE(window->CurrentFile()->Changed());
    EXPECT_TRUE(asked.isEmpty());
}

// ------------------------------------------------------------------ information page

TEST_F(WriteMainInputsTest, TheInformationPageWithoutAReadingShowsNoData)
{
    // Three phases and a parameter text of NAME=value lines ending in CRLF, one per phase value.
    const QString file = WriteFile(QStringLiteral("read.sbn"), [](TSBNFile& f) {
        f.SetPhases(3);
        f.SetParameters(QStringLiteral("VOLTA=230.1\r\nVOLTB=229.5\r\nVOLTC=231.0\r\n"
                                       "CURRA=1.5\r\nCURRB=2.5\r\nCURRC=0.5\r\n"));
    });
    Start({QStringLiteral("/NOREG"), file});
    window->show();
    window->pcMain->setCurrentWidget(window->tabInfo);
    TframeDiagramm& frame = *window->FDiagramm;
    // The parameters from the file fill the information table, so the no-data label stays hidden.
    EXPECT_GT(frame.Info().RecordCount(), 0);
    ASSERT_NE(window->labNoInfo, nullptr);
    // isVisibleTo is used because it answers relative to the window, without depending on the
    // platform's window state.
    EXPECT_FALSE(window->labNoInfo->isVisibleTo(window.get()));

    // A new file has nothing read: the empty table's text, no diagram.
    window->actFileNew->trigger();
    EXPECT_EQ(frame.Info().RecordCount(), 0);
    EXPECT_TRUE(frame.Picture().isNull());
    EXPECT_FALSE(frame.Parameters().has_value());
    EXPECT_TRUE(window->labNoInfo->isVisibleTo(window.get()));
    EXPECT_EQ(window->labNoInfo->text(), QStringLiteral("(Нет данных)"));
    // The read button stays usable with nothing read, and runs the same action as the menu.
    EXPECT_TRUE(window->butReadInfo->isEnabled());
    EXPECT_EQ(window->butReadInfo->defaultAction(), window->actReadInfo);
}

} // namespace
