// The file commands both windows share: the save question and its three
// answers, new, open, save and save as with their dialogs' starting places,
// and the suffix a name saved without one gets (and the question about
// replacing the file that will really be written).

#include "DocumentCommands.h"
#include "PromptScript.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

class DocumentCommandsTest : public ::testing::Test, protected TPromptScript
{
protected:
    QTemporaryDir dir;
    TPrompts prompts;
    // The document the commands work on.
    bool changed = false;
    QString fileName = QStringLiteral("Новый файл");
    bool isNew = true;
    bool saveSucceeds = true;
    QStringList calls;         // "new", "open <name>", "save <name>"
    QStringList dialogStarts;  // where each file dialog started
    std::unique_ptr<TDocumentCommands> commands;

    void SetUp() override
    {
        ScriptPrompts(prompts);
        prompts.FileName = [this](bool save, const QString& caption, const QString& start,
                                  const QString&) {
            fileCaptions << caption;
            dialogStarts << QStringLiteral("%1 %2").arg(save ? "save" : "open", start);
            if (fileNames.empty())
                return QString();
            const QString name = fileNames.front();
            fileNames.pop_front();
            return name;
        };
        TDocumentFiles files;
        files.SaveQuestion = QStringLiteral("Записать изменения?");
        files.OpenCaption = QStringLiteral("Открыть");
        files.SaveCaption = QStringLiteral("Записать");
        files.Filter = QStringLiteral("Файлы (*.sbd)");
        files.Suffix = QStringLiteral("sbd");
        files.Changed = [this] { return changed; };
        files.IsNew = [this] { return isNew; };
        files.FileName = [this] { return fileName; };
        files.New = [this] {
            calls << QStringLiteral("new");
            changed = false;
            isNew = true;
        };
        files.Open = [this](const QString& name) {
            calls << QStringLiteral("open ") + name;
            fileName = name;
            isNew = false;
            changed = false;
            return true;
        };
        files.Save = [this](const QString& name) {
            calls << QStringLiteral("save ") + name;
            if (!saveSucceeds)
                return false;
            fileName = name;
            isNew = false;
            changed = false;
            return true;
        };
        commands = std::make_unique<TDocumentCommands>(prompts, nullptr, std::move(files));
    }
};

TEST_F(DocumentCommandsTest, TheSaveQuestionLetsTheCallerGoOnOnlyWhenItMay)
{
    const QString named = dir.filePath(QStringLiteral("m.sbd"));
    struct Case
    {
        const char* name;
        bool changed;
        bool isNew;
        QMessageBox::StandardButton answer;
        bool saveSucceeds;
        bool goesOn;
        QStringList calls;
    };
    const Case cases[] = {
        {"unchanged: not asked", false, false, QMessageBox::Yes, true, true, {}},
        {"yes saves", true, false, QMessageBox::Yes, true, true, {"save " + named}},
        {"a failed save stops", true, false, QMessageBox::Yes, false, false, {"save " + named}},
        {"no goes on unsaved", true, false, QMessageBox::No, true, true, {}},
        {"cancel stops", true, false, QMessageBox::Cancel, true, false, {}},
        // A new document asks for a name, which is cancelled: no save.
        {"yes to a new one without a name", true, true, QMessageBox::Yes, true, false, {}},
    };
    for (const Case& c : cases) {
        changed = c.changed;
        isNew = c.isNew;
        fileName = c.isNew ? QStringLiteral("Новый файл") : named;
        saveSucceeds = c.saveSucceeds;
        calls.clear();
        asked.clear();
        answers = {c.answer};
        EXPECT_EQ(commands->QuerySave(), c.goesOn) << c.name;
        EXPECT_EQ(calls, c.calls) << c.name;
        EXPECT_EQ(asked.size(), c.changed ? 1 : 0) << c.name;
        if (!asked.isEmpty()) {
            EXPECT_EQ(asked.first().Text, QStringLiteral("Записать изменения?")) << c.name;
        }
    }
    // Cancelled, New and Open do nothing.
    changed = true;
    calls.clear();
    dialogStarts.clear();
    answers = {QMessageBox::Cancel};
    EXPECT_FALSE(commands->FileNew());
    answers = {QMessageBox::Cancel};
    fileNames = {named};
    EXPECT_FALSE(commands->FileOpen());
    EXPECT_TRUE(calls.isEmpty()) << calls.join(u'\n').toStdString();
    EXPECT_TRUE(dialogStarts.isEmpty());
}

TEST_F(DocumentCommandsTest, SaveAsStartsAtTheDocumentAndAddsTheSuffix)
{
    // A new document starts in the home folder under its own name.
    fileNames = {dir.filePath(QStringLiteral("first"))};
    ASSERT_TRUE(commands->FileSave());
    EXPECT_EQ(dialogStarts, QStringList{QStringLiteral("save ") +
                                        QDir::home().filePath(QStringLiteral("Новый файл.sbd"))});
    EXPECT_EQ(calls, QStringList{QStringLiteral("save ") + dir.filePath(QStringLiteral("first.sbd"))});

    // Saved under its name, Save asks nothing; Save as starts at the file.
    calls.clear();
    dialogStarts.clear();
    ASSERT_TRUE(commands->FileSave());
    EXPECT_TRUE(dialogStarts.isEmpty());
    EXPECT_EQ(calls, QStringList{QStringLiteral("save ") + fileName});
    const QString first = fileName;
    calls.clear();
    EXPECT_FALSE(commands->FileSaveAs()); // cancelled
    EXPECT_EQ(dialogStarts, QStringList{QStringLiteral("save ") + first});
    EXPECT_TRUE(calls.isEmpty());

    // A name with a suffix of its own keeps it.
    fileNames = {dir.filePath(QStringLiteral("m.txt"))};
    ASSERT_TRUE(commands->FileSaveAs());
    EXPECT_EQ(calls, QStringList{QStringLiteral("save ") + dir.filePath(QStringLiteral("m.txt"))});

    // The suffix added names a file that exists: asked about that file; No saves nothing.
    QFile existing(first);
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.close();
    calls.clear();
    asked.clear();
    fileNames = {dir.filePath(QStringLiteral("first"))};
    answers = {QMessageBox::No};
    EXPECT_FALSE(commands->FileSaveAs());
    EXPECT_TRUE(calls.isEmpty());
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked.first().Text.contains(QDir::toNativeSeparators(first)))
        << asked.first().Text.toStdString();
}

TEST_F(DocumentCommandsTest, OpenStartsInTheDocumentsFolderAndNewStartsEmpty)
{
    const QString name = dir.filePath(QStringLiteral("m.sbd"));
    // A new document: the dialog starts wherever it likes.
    fileNames = {name};
    ASSERT_TRUE(commands->FileOpen());
    EXPECT_EQ(dialogStarts, QStringList{QStringLiteral("open ")});
    EXPECT_EQ(calls, QStringList{QStringLiteral("open ") + name});
    EXPECT_EQ(fileCaptions.last(), QStringLiteral("Открыть"));

    dialogStarts.clear();
    calls.clear();
    EXPECT_FALSE(commands->FileOpen()); // cancelled
    EXPECT_EQ(dialogStarts, QStringList{QStringLiteral("open ") + dir.path()});
    EXPECT_TRUE(calls.isEmpty());

    // Changed, New offers the save first; No starts the empty document.
    changed = true;
    answers = {QMessageBox::No};
    ASSERT_TRUE(commands->FileNew());
    EXPECT_EQ(calls, QStringList{QStringLiteral("new")});
    EXPECT_EQ(asked.size(), 1);
}

} // namespace
