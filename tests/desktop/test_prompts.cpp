// The prompts a window asks through, answered as a test answers them, and
// Guarded at a handler's edge.

#include "Prompts.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <stdexcept>

namespace {

// One message box as the scripted person saw it: its icon, its text and its default button.
struct TQuestion
{
    QMessageBox::Icon Icon;
    QString Text;
    QMessageBox::StandardButton Default;
};

// A person who picks fileName in every file dialog and answers every box with answer.
struct TScriptedPerson
{
    QString FileName;
    QMessageBox::StandardButton Answer = QMessageBox::No;
    // Every box that is shown, in the order it came, including error boxes.
    QList<TQuestion> Questions;
    TPrompts Prompts;

    // Both lambdas capture this, so a copy of the person would still answer through, and record
    // into, the original.
    TScriptedPerson()
    {
        Prompts.Ask = [this](QMessageBox::Icon icon, const QString& text,
                             QMessageBox::StandardButtons, QMessageBox::StandardButton def) {
            Questions << TQuestion{icon, text, def};
            return Answer;
        };
        Prompts.FileName = [this](bool, const QString&, const QString&, const QString&) {
            return FileName;
        };
    }
};

struct TFileNameCase
{
    const char* Name;
    bool Save;
    const char* Chosen; // relative to the folder; empty: cancelled
    bool Exists;        // the file with the suffix added exists
    QMessageBox::StandardButton Answer;
    const char* Expected; // relative to the folder; empty: nothing chosen
    bool Asked;           // the replace question came
};

class FileNamePrompt : public ::testing::TestWithParam<TFileNameCase>
{
};

// When Exists is set, the empty log.txt is made in the folder beforehand. AskFileName gets the
// default suffix "txt", and the name it returns is compared with Expected after both are resolved
// against the folder.
TEST_P(FileNamePrompt, AddsTheSuffixBeforeAskingAboutReplacing)
{
    const TFileNameCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    if (c.Exists) {
        QFile f(dir.filePath(QStringLiteral("log.txt")));
        // Opening the file for writing creates it empty, and it is closed when this scope ends.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    TScriptedPerson person;
    person.Answer = c.Answer;
    // An empty Chosen leaves FileName empty, which is what a cancelled dialog returns.
    if (*c.Chosen)
        person.FileName = dir.filePath(QString::fromLatin1(c.Chosen));
    const QString name = AskFileName(person.Prompts, nullptr, c.Save, QStringLiteral("caption"),
                                     QString(), QStringLiteral("*.txt"), QStringLiteral("txt"));
    EXPECT_EQ(name, *c.Expected ? dir.filePath(QString::fromLatin1(c.Expected)) : QString());
    // A replace question comes at most once, and only as a Warning that names the file.
    ASSERT_EQ(person.Questions.size(), c.Asked ? 1 : 0);
    if (c.Asked) {
        EXPECT_EQ(person.Questions[0].Icon, QMessageBox::Warning);
        EXPECT_TRUE(person.Questions[0].Text.contains(QStringLiteral("log.txt")))
            << person.Questions[0].Text.toStdString();
        // A misclick must not destroy a file: "No" is the default answer.
        EXPECT_EQ(person.Questions[0].Default, QMessageBox::No);
    }
}

// The cases as traced: "log" for a save becomes log.txt, and when that file exists the person is
// asked, with "No" giving an empty name. "log.txt" and "log.csv" are taken as chosen without a
// question. An open returns "log" unchanged even though log.txt exists. A cancelled save asks
// nothing, even with "Yes" scripted.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileNamePrompt,
    ::testing::Values(
        TFileNameCase{"NewNameGetsTheSuffix", true, "log", false, QMessageBox::No, "log.txt",
                      false},
        TFileNameCase{"ExistingFileReplaced", true, "log", true, QMessageBox::Yes, "log.txt", true},
        TFileNameCase{"ExistingFileKept", true, "log", true, QMessageBox::No, "", true},
        // The dialog asked about a name it returned whole.
        TFileNameCase{"NameWithSuffixAsChosen", true, "log.txt", true, QMessageBox::No, "log.txt",
                      false},
        TFileNameCase{"OtherSuffixKept", true, "log.csv", false, QMessageBox::No, "log.csv", false},
        TFileNameCase{"OpenTakesTheNameAsChosen", false, "log", true, QMessageBox::No, "log",
                      false},
        TFileNameCase{"CancelledSave", true, "", true, QMessageBox::Yes, "", false}),
    [](const ::testing::TestParamInfo<TFileNameCase>& info) { return info.param.Name; });

// AskBox passes its default button through to Ask and returns Ask's answer. ShowErrorBox also goes
// through Ask, with a Critical icon, so both boxes are recorded in order.
TEST(Prompts, TheBoxGetsItsDefaultButtonAndReturnsTheAnswer)
{
    TScriptedPerson person;
    person.Answer = QMessageBox::Yes;
    EXPECT_EQ(AskBox(person.Prompts, nullptr, QMessageBox::Question, QStringLiteral("Switch?"),
                     QMessageBox::Yes | QMessageBox::No, QMessageBox::No),
              QMessageBox::Yes);
    ShowErrorBox(person.Prompts, nullptr, QStringLiteral("Broken."));
    ASSERT_EQ(person.Questions.size(), 2);
    EXPECT_EQ(person.Questions[0].Default, QMessageBox::No);
    EXPECT_EQ(person.Questions[1].Icon, QMessageBox::Critical);
    EXPECT_EQ(person.Questions[1].Text, QStringLiteral("Broken."));
}

TEST(Prompts, ConnectionAndOpenGoThroughTheirAnswers)
{
    TPrompts prompts;
    // The dialog fills the caller's values through references and returns true as if it had been
    // accepted.
    prompts.Connection = [](int& port, int& type, QString& path, QString&, bool&, QString& tcp,
                            QString&) {
        port = 4;
        type = 3;
        path = QStringLiteral("/dev/ttyS4");
        tcp = QStringLiteral("10.1.1.1:4001");
        return true;
    };
    QStringList opened;
    prompts.OpenFile = [&](const QString& name) {
        opened << name;
        // Returning false plays a desktop that has no application for the file.
        return false;
    };
    // The starting values differ from what the dialog sets, so the checks below prove that the
    // dialog wrote them.
    int port = -1, type = 0;
    bool imeiMode = false;
    QString path, imei, tcp, init;
    ASSERT_TRUE(AskConnection(prompts, nullptr, port, type, path, imei, imeiMode, tcp, init));
    EXPECT_EQ(port, 4);
    EXPECT_EQ(type, 3);
    EXPECT_EQ(path, QStringLiteral("/dev/ttyS4"));
    EXPECT_EQ(tcp, QStringLiteral("10.1.1.1:4001"));
    // No application for the type is a failure the caller hears of.
    EXPECT_FALSE(OpenWithDesktop(prompts, QStringLiteral("table.xlsx")));
    EXPECT_EQ(opened, QStringList{QStringLiteral("table.xlsx")});
}

// An installed report for the duration of a test.
struct TReportInstalled
{
    // Installs the report for the lifetime of this object, and the destructor removes it again, so
    // the tests that follow run without one.
    explicit TReportInstalled(TExceptionReport report) { SetExceptionReport(std::move(report)); }
    ~TReportInstalled() { SetExceptionReport(nullptr); }
};

TEST(Guarded, AHandlerThatReturnsReportsNothing)
{
    QStringList shown;
    bool ran = false;
    // When the handler returns normally, Guarded returns no failure and calls the display with
    // nothing.
    const auto failure = Guarded(
        "Quiet", [&] { ran = true; }, [&](const QString& t) { shown << t; });
    EXPECT_TRUE(ran);
    EXPECT_FALSE(failure.has_value());
    EXPECT_TRUE(shown.isEmpty());
}

TEST(Guarded, AnEscapingErrorIsShownWithItsText)
{
    QStringList shown;
    // For a std::runtime_error, the text from what() becomes both the returned failure and the
    // text shown.
    const auto failure = Guarded(
        "Save", [] { throw std::runtime_error("disk full"); },
        [&](const QString& t) { shown << t; });
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(*failure, QStringLiteral("disk full"));
    EXPECT_EQ(shown, QStringList{QStringLiteral("disk full")});
}

TEST(Guarded, AnErrorOfNoStandardTypeIsNamedByItsHandler)
{
    QStringList shown;
    // A thrown int has no text of its own. The text shown must name the handler given to Guarded
    // and must equal what Guarded returns.
    const auto failure = Guarded(
        "PortScan", [] { throw 42; }, [&](const QString& t) { shown << t; });
    ASSERT_TRUE(failure.has_value());
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0], *failure);
    EXPECT_TRUE(shown[0].contains(QStringLiteral("PortScan"))) << shown[0].toStdString();
}

TEST(Guarded, AnInstalledReportTakesTheErrorInsteadOfTheBox)
{
    QStringList reported;
    bool inCatch = false;
    // The report receives the handler's name, not the error text.
    const TReportInstalled installed([&](const QString& where) {
        reported << where;
        // The report reads the exception itself: it is called inside the catch.
        inCatch = bool(std::current_exception());
    });
    ASSERT_TRUE(ExceptionReportInstalled());
    QStringList shown;
    // With a report installed, the error goes to the report instead of the display. Guarded still
    // returns the error's text.
    const auto failure = Guarded(
        "Open", [] { throw std::runtime_error("bad file"); },
        [&](const QString& t) { shown << t; });
    EXPECT_EQ(failure.value_or(QString()), QStringLiteral("bad file"));
    EXPECT_EQ(reported, QStringList{QStringLiteral("Open")});
    EXPECT_TRUE(inCatch);
    EXPECT_TRUE(shown.isEmpty());
}

} // namespace
