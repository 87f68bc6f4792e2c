// The progress dialog (also against a real session with the meter emulator),
// the about box and the launcher progress.

#include "GuiTestSupport.h"
#include "SessionFixture.h"
#include "TaskBar.h"
#include "about.h"
#include "process.h"
#include "rjobs.h"
#include "wTrans.h"
#include "wlog.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

// Runs first: the calls before any ShowProgress are ignored.
TEST(Progress, A_UpdateAndHideBeforeTheFirstShowDoNothing)
{
    // The dialog is created by the first ShowProgress, so it must still be null here; any earlier
    // test in this binary that shows progress would make this assertion fail.
    ASSERT_EQ(ProgressDialog(), nullptr);
    UpdateProgress(5, 10, QStringLiteral("x"));
    HideProgress();
    EXPECT_EQ(ProgressDialog(), nullptr);
}

TEST(Progress, ShowUpdateAndHide)
{
    int cancels = 0;
    // The handler is given the dialog; the counter only records how often it runs.
    ShowProgress(QStringLiteral("Чтение параметров"), [&](TfrmProcess*) { ++cancels; });
    TfrmProcess* d = ProgressDialog();
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->isVisible());
    // The dialog is application-modal while shown, which is what blocks other actions.
    EXPECT_EQ(QApplication::activeModalWidget(), d); // the user can start nothing else
    EXPECT_EQ(d->windowTitle(), QStringLiteral("Ждите..."));
    EXPECT_EQ(d->Info(), QStringLiteral("Чтение параметров"));
    // A fresh show starts the bar at 0 of 0 until the first update.
    EXPECT_EQ(d->Max(), 0);
    EXPECT_EQ(d->Position(), 0);
    EXPECT_TRUE(d->butCancel->isVisible());
    EXPECT_FALSE(d->IsCancel());

    struct Step
    {
        int position, max;
        const char* info;
        int wantPosition, wantMax;
        const char* wantInfo;
    };
    // A value of -1 keeps the current position or maximum, and an empty text keeps the current
    // text: 5/10, then unchanged at 5/10, then 7 with max still 10 and new text, then max 20 with
    // position 7 kept.
    const Step steps[] = {
        {5, 10, "", 5, 10, "Чтение параметров"},
        {-1, -1, "", 5, 10, "Чтение параметров"},
        {7, -1, "Шаг 7", 7, 10, "Шаг 7"},
        {-1, 20, "", 7, 20, "Шаг 7"},
    };
    for (const Step& s : steps) {
        UpdateProgress(s.position, s.max, QString::fromUtf8(s.info));
        EXPECT_EQ(d->Position(), s.wantPosition);
        EXPECT_EQ(d->Max(), s.wantMax);
        EXPECT_EQ(d->Info(), QString::fromUtf8(s.wantInfo));
    }

    // A second show while visible replaces text and handler, resets the bar and returns.
    int otherCancels = 0;
    ShowProgress(QStringLiteral("Запись"), [&](TfrmProcess*) { ++otherCancels; });
    // The same dialog object is reused rather than recreated.
    EXPECT_EQ(ProgressDialog(), d);
    EXPECT_EQ(d->Info(), QStringLiteral("Запись"));
    EXPECT_EQ(d->Max(), 0);
    // Esc works as Cancel and the dialog stays.
    QTest::keyClick(d, Qt::Key_Escape);
    // The first handler was replaced by the second show, so only the second one runs on Esc.
    EXPECT_EQ(cancels, 0);
    EXPECT_EQ(otherCancels, 1);
    // Cancel sets the flag but does not close the dialog; closing is left to HideProgress.
    EXPECT_TRUE(d->IsCancel());
    EXPECT_TRUE(d->isVisible());

    // Without a handler there is no cancel button, and Esc does nothing.
    ShowProgress(QStringLiteral("Без отмены"));
    // Showing without a handler hides the cancel button.
    EXPECT_FALSE(d->butCancel->isVisible());
    QTest::keyClick(d, Qt::Key_Escape);
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(otherCancels, 1);

    HideProgress();
    EXPECT_FALSE(d->isVisible());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // A new show starts uncancelled.
    ShowProgress(QStringLiteral("Снова"), [](TfrmProcess*) {});
    // The flag set by Esc above is cleared by the new show.
    EXPECT_FALSE(d->IsCancel());
    HideProgress();
}

TEST(Progress, CancelStopsARealSessionWithOneEnd)
{
    TSessionBench bench;
    bench.UseTcp();
    GenerateReadParamsJob(bench.meter);
    const int jobs = bench.meter.JobCount();
    // More than eight jobs keeps the cancel at position 4 well before the end, so fewer answers
    // than jobs shows that the session stopped.
    ASSERT_GT(jobs, 8);

    // Wired as a main window wires it.
    int cancelCalls = 0;
    bool clicked = false;
    // The bench's own handlers are kept and called first, so its recorder still counts starts,
    // progress and ends.
    auto start = bench.meter.OnStartJobs;
    bench.meter.OnStartJobs = [&](TElectricMeter* m) {
        start(m);
        ShowProgress(QStringLiteral("Чтение параметров"), [&](TfrmProcess*) {
            ++cancelCalls;
            bench.meter.Cancel();
        });
    };
    auto progress = bench.meter.OnMeterProgress;
    bench.meter.OnMeterProgress = [&](TElectricMeter* m, int current, int max) {
        progress(m, current, max);
        // Two arguments only: the dialog text stays as set by ShowProgress.
        UpdateProgress(current, max);
        // The user presses Cancel while the third job runs.
        if (current >= 4 && !clicked) {
            clicked = true;
            TfrmProcess* d = ProgressDialog();
            ASSERT_TRUE(d && d->isVisible());
            EXPECT_EQ(d->Position(), current);
            // The maximum reported during the session is one more than the job count.
            EXPECT_EQ(d->Max(), jobs + 1);
            // The click runs the cancel handler inside this progress callback, which calls Cancel
            // on the meter.
            QTest::mouseClick(d->butCancel, Qt::LeftButton);
            // The dialog waits for the session's end.
            EXPECT_TRUE(d->isVisible());
        }
    };
    auto end = bench.meter.OnEndJobs;
    bench.meter.OnEndJobs = [&](TElectricMeter* m) {
        end(m);
        // Hiding happens only on the session's end, so the dialog stays visible between the click
        // and the end.
        HideProgress();
    };

    bench.meter.RunJobs();
    ASSERT_TRUE(bench.WaitFinished());
    // Queued events are processed before the checks, so every late callback has already run.
    DrainEvents();
    EXPECT_TRUE(clicked);
    EXPECT_EQ(cancelCalls, 1);
    // Despite the cancel there is exactly one start and one end.
    EXPECT_EQ(bench.rec.starts, 1);
    EXPECT_EQ(bench.rec.ends, 1);
    EXPECT_EQ(bench.rec.events.count("end"), 1);
    EXPECT_FALSE(bench.meter.MeterActive());
    ASSERT_NE(ProgressDialog(), nullptr);
    EXPECT_FALSE(ProgressDialog()->isVisible());
    // The cancel flag survives HideProgress and is cleared only by the next show.
    EXPECT_TRUE(ProgressDialog()->IsCancel());
    // The session stopped: not every job was answered.
    EXPECT_LT(bench.rec.received.size(), jobs);
}

TEST(About, TextsPictureAndVersion)
{
    for (TAboutProgram program : {TAboutProgram::Reader, TAboutProgram::Writer}) {
        TfrmAbout dlg(program);
        const bool reader = program == TAboutProgram::Reader;
        EXPECT_EQ(dlg.windowTitle(), reader ? QStringLiteral("О программе SarnRead")
                                            : QStringLiteral("О программе SarnWrite"));
        const QString text = dlg.labAbout->text();
        EXPECT_TRUE(text.startsWith(reader ? QStringLiteral("Программа чтения параметров")
                                           : QStringLiteral("Программа параметризации")))
            << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("Версия файла ") + GetMyVersion()));
        // No unfilled format placeholder may remain in the text.
        EXPECT_FALSE(text.contains(QStringLiteral("%s")));
        EXPECT_TRUE(text.endsWith(QStringLiteral("Журнал программы: ") + DefaultLogFileName()))
            << text.toStdString();
        const QPixmap pm = dlg.Image1->pixmap();
        EXPECT_EQ(pm.size(), QSize(128, 128));
        EXPECT_TRUE(dlg.Label3->isHidden());
        EXPECT_EQ(dlg.butOk->text(), QStringLiteral("Закрыть"));
    }
    // The two pictures differ.
    EXPECT_NE(ProgramPicture(TAboutProgram::Reader).toImage(),
              ProgramPicture(TAboutProgram::Writer).toImage());

    bool seen = false;
    // The callback clicks OK once the about box is modal, so the modal DoAbout returns instead of
    // blocking; seen confirms that it ran.
    WhenModal<TfrmAbout>([](TfrmAbout* d) { QTest::mouseClick(d->butOk, Qt::LeftButton); }, &seen);
    DoAbout(TAboutProgram::Reader);
    EXPECT_TRUE(seen);
}

TEST(TaskBar, LauncherPropertiesFollowTheState)
{
    TTaskBar bar;
    // Defaults: maximum 100, no progress, and no visible buttons, although the button list holds
    // at least seven entries.
    EXPECT_EQ(bar.ProgressMax(), 100);
    EXPECT_EQ(bar.ProgressState(), TBPF_NOPROGRESS);
    EXPECT_EQ(bar.Buttons()[6].Caption, QStringLiteral("Button7"));
    EXPECT_EQ(bar.Buttons()[6].IconId, 6);
    EXPECT_EQ(bar.VisibleButtonCount(), 0);

    // Value 3 of maximum 12 gives 0.25 wherever the bar is shown.
    bar.SetProgressValue(3);
    bar.SetProgressMax(12);
    struct Case
    {
        TProgressState state;
        bool visible;
        double progress;
        bool urgent;
    };
    // No progress and indeterminate hide the bar and report 0; normal, error and paused show 3/12
    // = 0.25; only error sets urgent.
    const Case cases[] = {
        {TBPF_NOPROGRESS, false, 0, false}, {TBPF_INDETERMINATE, false, 0, false},
        {TBPF_NORMAL, true, 0.25, false},   {TBPF_ERROR, true, 0.25, true},
        {TBPF_PAUSED, true, 0.25, false},
    };
    for (const Case& c : cases) {
        bar.SetProgressState(c.state);
        const QVariantMap p = bar.LauncherProperties();
        EXPECT_EQ(p.value("progress-visible").toBool(), c.visible) << c.state;
        EXPECT_DOUBLE_EQ(p.value("progress").toDouble(), c.progress) << c.state;
        EXPECT_EQ(p.value("urgent").toBool(), c.urgent) << c.state;
    }
    // A maximum of 0 (the start of an action) shows an empty bar.
    bar.SetProgressState(TBPF_NORMAL);
    // A maximum of 0 reports 0 rather than dividing by zero.
    bar.SetProgressMax(0);
    EXPECT_DOUBLE_EQ(bar.LauncherProperties().value("progress").toDouble(), 0);
    // No taskbar button, no progress.
    bar.SetProgressMax(12);
    bar.SetTaskBarButton(false);
    EXPECT_FALSE(bar.LauncherProperties().value("progress-visible").toBool());

    // The clip notifies only on a change.
    int changes = 0;
    bar.ThumbnailClip().OnChange = [&] { ++changes; };
    bar.ThumbnailClip().SetValue(0, 10);
    bar.ThumbnailClip().SetValue(0, 10);
    bar.ThumbnailClip().SetClip(QRect(QPoint(10, 0), QPoint(0, 0)));
    // Repeating the same value counts once and the clip counts once more, so there are two
    // changes; the left edge is kept as given, 10, although the rectangle's right edge lies left
    // of it.
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(bar.ThumbnailClip().Left(), 10);
}
