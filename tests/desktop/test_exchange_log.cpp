// The exchange log pane: lines as the session hands them over, the emptying
// at a session's start, copy and save with the save's error text.

#include "ExchangeLog.h"
#include "Prompts.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QTemporaryDir>

namespace {

void Fill(TExchangeLog& log, int lines)
{
    log.clear();
    for (int i = 0; i < lines; ++i)
        log.AppendLine(QStringLiteral("line %1").arg(i));
}

// The emptying happens only strictly above the limit. With MaxLines + 1 lines the log is emptied,
// while MaxLines lines or 3 lines are kept as they were.
TEST(ExchangeLog, ASessionStartEmptiesItOnlyPastTheLimit)
{
    struct Case
    {
        int Lines;
        bool Emptied;
    };
    TExchangeLog log;
    // One log serves every case. Fill clears it first, so what one case leaves behind does not
    // reach the next.
    for (const Case c : {Case{TExchangeLog::MaxLines + 1, true},
                         Case{TExchangeLog::MaxLines, false}, Case{3, false}}) {
        Fill(log, c.Lines);
        ASSERT_EQ(log.document()->blockCount(), c.Lines);
        EXPECT_EQ(log.TrimForSession(), c.Emptied) << c.Lines;
        EXPECT_EQ(log.toPlainText().isEmpty(), c.Emptied) << c.Lines;
        // A log that was kept is untouched, so its text still opens with the first line that was
        // appended.
        if (!c.Emptied)
            EXPECT_TRUE(log.toPlainText().startsWith(QStringLiteral("line 0\n"))) << c.Lines;
    }
}

TEST(ExchangeLog, LineBreaksOfTheMeterBecomeLines)
{
    TExchangeLog log;
    EXPECT_TRUE(log.isReadOnly());
    // The font is accepted as fixed-pitch when either the requested font says so or the font it
    // resolves to does.
    EXPECT_TRUE(log.font().fixedPitch() || QFontInfo(log.font()).fixedPitch());
    // The sequences "\r\n", "\r" and "\n" each end one line. The trailing break adds no empty
    // line, so the text comes out as "a\nb\nc\nd".
    log.AppendLine(QStringLiteral("a\r\nb\rc\n"));
    log.AppendLine(QStringLiteral("d"));
    EXPECT_EQ(log.toPlainText(), QStringLiteral("a\nb\nc\nd"));
    log.CopyAll();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("a\nb\nc\nd"));
}

// In this fixture the save dialog answers with Chosen, and the box records only the texts shown
// with a Critical icon. Each test sets Chosen before calling SaveAs.
class ExchangeLogSave : public ::testing::Test
{
protected:
    QTemporaryDir Dir;
    TExchangeLog Log;
    TPrompts Prompts;
    QString Chosen;
    QStringList Errors;

    void SetUp() override
    {
        // The non-ASCII line shows that the saved file is read back as UTF-8.
        Log.AppendLine(QStringLiteral("первая"));
        Log.AppendLine(QStringLiteral("second"));
        Prompts.FileName = [this](bool save, const QString&, const QString&, const QString&) {
            // SaveAs must ask for a file to write, never for one to open.
            EXPECT_TRUE(save);
            return Chosen;
        };
        Prompts.Ask = [this](QMessageBox::Icon icon, const QString& text,
                             QMessageBox::StandardButtons, QMessageBox::StandardButton) {
            if (icon == QMessageBox::Critical)
                Errors << text;
            return QMessageBox::Ok;
        };
    }
};

TEST_F(ExchangeLogSave, WritesEveryLineWithTheSuffixAdded)
{
    // The name is given without a suffix. The filter "*.txt" turns it into exchange.txt, and every
    // line, the last one included, ends with "\n".
    Chosen = Dir.filePath(QStringLiteral("exchange"));
    ASSERT_TRUE(Log.SaveAs(Prompts, QStringLiteral("caption"), QStringLiteral("*.txt")));
    QFile f(Dir.filePath(QStringLiteral("exchange.txt")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(f.readAll()), QStringLiteral("первая\nsecond\n"));
    EXPECT_TRUE(Errors.isEmpty());
}

TEST_F(ExchangeLogSave, AFileThatCannotBeWrittenShowsTheFixedText)
{
    // The folder "missing" does not exist, so the file cannot be opened. The result is exactly one
    // error box with the fixed text, and no file is created.
    Chosen = Dir.filePath(QStringLiteral("missing/exchange.txt"));
    EXPECT_FALSE(Log.SaveAs(Prompts, QStringLiteral("caption"), QStringLiteral("*.txt")));
    EXPECT_EQ(Errors, QStringList{QStringLiteral("Ошибка сохранения файла.")});
    EXPECT_FALSE(QFile::exists(Chosen));
}

TEST_F(ExchangeLogSave, ACancelledDialogWritesNothingAndShowsNothing)
{
    // An empty name stands for a cancelled dialog: SaveAs returns false, shows no box and leaves
    // the folder with no files.
    Chosen.clear();
    EXPECT_FALSE(Log.SaveAs(Prompts, QStringLiteral("caption"), QStringLiteral("*.txt")));
    EXPECT_TRUE(Errors.isEmpty());
    EXPECT_TRUE(QDir(Dir.path()).entryList(QDir::Files).isEmpty());
}

} // namespace
