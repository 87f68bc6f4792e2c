#include "wTrans.h"
#include "wTransForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Each test works on its own language file in a fresh folder.
class LangFileTest : public ::testing::Test
{
protected:
    // The program folder, the system data folders and the user's data folder
    // all lie in the test's own folder.
    void SetUp() override
    {
        ASSERT_TRUE(FDir.isValid());
        FSavedHome = qgetenv("XDG_DATA_HOME");
        FSavedDirs = qgetenv("XDG_DATA_DIRS");
        qputenv("XDG_DATA_HOME", FDir.filePath(QStringLiteral("home")).toUtf8());
        qputenv("XDG_DATA_DIRS", FDir.filePath(QStringLiteral("sys")).toUtf8());
        SetLangFileBase(FDir.filePath(QStringLiteral("SarnRead")));
    }
    void TearDown() override
    {
        FreeLangFile();
        SetLangFileBase(QString());
        SetLangErrorHandler({});
        qputenv("XDG_DATA_HOME", FSavedHome);
        qputenv("XDG_DATA_DIRS", FSavedDirs);
    }
    QString LangPath() const { return FDir.filePath(QStringLiteral("SarnRead.eng")); }
    QString UserLangPath() const { return FDir.filePath(QStringLiteral("home/sarn/SarnRead.eng")); }
    QString SystemLangPath() const
    {
        return FDir.filePath(QStringLiteral("sys/sarn/SarnRead.eng"));
    }
    static QString ReadText(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // The language file once the entries of the current burst are written.
    QString FileText() const
    {
        FlushLangFile();
        return ReadText(LangPath());
    }
    static void WriteText(const QString& path, const QByteArray& text)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    void WriteFile(const QByteArray& text) const { WriteText(LangPath(), text); }
    // A regular file where a folder is expected: nothing can be created below
    // it, whatever the rights of the user running the test.
    QString Blocked(const QString& name) const
    {
        WriteText(FDir.filePath(name), "not a folder");
        return FDir.filePath(name);
    }

    QByteArray FSavedHome, FSavedDirs;

    QTemporaryDir FDir;
};

TEST_F(LangFileTest, NoLanguageReturnsDefaultAndCreatesNothing)
{
    EXPECT_EQ(Translate(QStringLiteral("X"), QStringLiteral("Текст")), QStringLiteral("Текст"));
    EXPECT_TRUE(CurLangFile().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(LangPath()));
}

TEST_F(LangFileTest, TemplateWrittenOnFirstUse)
{
    SetCurLang(QStringLiteral("eng"));
    EXPECT_EQ(CurLangFile(), LangPath());
    EXPECT_FALSE(QFileInfo::exists(LangPath())); // created on the first write only
    EXPECT_EQ(Translate(QStringLiteral("CmdCurrent"), QStringLiteral("Текущие")),
              QStringLiteral("Текущие"));
    EXPECT_EQ(FileText(), QStringLiteral("[Messages]\r\nCmdCurrent=Текущие\r\n"));
    // Second key lands in the same section; an existing value is returned as stored.
    Translate(QStringLiteral("Other"), QStringLiteral("Другое"));
    WriteFile(FileText().replace(QStringLiteral("=Текущие"), QStringLiteral("=Current")).toUtf8());
    EXPECT_EQ(Translate(QStringLiteral("CmdCurrent"), QStringLiteral("Текущие")),
              QStringLiteral("Current"));
    EXPECT_EQ(FileText(), QStringLiteral("[Messages]\r\nCmdCurrent=Current\r\nOther=Другое\r\n"));
}

TEST_F(LangFileTest, LineBreakEncoding)
{
    const struct
    {
        QString stored;
        QString read;
    } cases[] = {
        {QStringLiteral("x||y"), QStringLiteral("x\r\ny")},
        {QStringLiteral("|||"), QStringLiteral("\r\n|")},
        {QStringLiteral("a||||b"), QStringLiteral("a\r\n\r\nb")},
        {QStringLiteral("plain"), QStringLiteral("plain")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DecodeLangValue(c.stored), c.read) << c.stored.toStdString();
        if (c.stored != QStringLiteral("|||")) {
            EXPECT_EQ(EncodeLangValue(c.read), c.stored);
        }
    }
    SetCurLang(QStringLiteral("eng"));
    EXPECT_EQ(Translate(QStringLiteral("Two"), QStringLiteral("a\r\nb")), QStringLiteral("a\r\nb"));
    EXPECT_TRUE(FileText().contains(QStringLiteral("Two=a||b\r\n")));
    // The edit differs in size from the template: a rewrite of the same size within the
    // file system's time stamp resolution would look unchanged.
    WriteFile("[Messages]\r\nTwo=x||yz\r\n");
    EXPECT_EQ(Translate(QStringLiteral("Two"), QStringLiteral("a\r\nb")), QStringLiteral("x\r\nyz"));
}

TEST_F(LangFileTest, EmptyStoredValueIsRewritten)
{
    WriteFile("[Messages]\r\nKey=\r\nNext=kept\r\n");
    SetCurLang(QStringLiteral("eng"));
    EXPECT_EQ(Translate(QStringLiteral("Key"), QStringLiteral("Значение")),
              QStringLiteral("Значение"));
    EXPECT_EQ(FileText(), QStringLiteral("[Messages]\r\nKey=Значение\r\nNext=kept\r\n"));
    EXPECT_EQ(Translate(QStringLiteral("next"), QStringLiteral("x")), QStringLiteral("kept"));
}

TEST_F(LangFileTest, ApplicationTitleEntryWithEmptySectionAndKey)
{
    SetCurLang(QStringLiteral("eng"));
    EXPECT_EQ(Translate(QString(), QString(), QStringLiteral("Чтение счетчиков")),
              QStringLiteral("Чтение счетчиков"));
    EXPECT_TRUE(FileText().contains(QStringLiteral("[]\r\n=Чтение счетчиков\r\n")));
    WriteFile(FileText()
                  .replace(QStringLiteral("=Чтение счетчиков"), QStringLiteral("=Meter reader"))
                  .toUtf8());
    EXPECT_EQ(Translate(QString(), QString(), QStringLiteral("Чтение счетчиков")),
              QStringLiteral("Meter reader"));
}

// An installed program: its folder takes no files, so the template of a new
// language lands in the user's data folder and the lookups go on.
TEST_F(LangFileTest, UnwritableProgramFolderPutsTheTemplateInTheUsersFolder)
{
    SetLangFileBase(Blocked(QStringLiteral("bin")) + QStringLiteral("/SarnRead"));
    SetCurLang(QStringLiteral("eng"));
    EXPECT_EQ(CurLangFile(), UserLangPath());
    EXPECT_EQ(Translate(QStringLiteral("K"), QStringLiteral("V")), QStringLiteral("V"));
    EXPECT_EQ(Translate(QStringLiteral("Two"), QStringLiteral("a\r\nb")), QStringLiteral("a\r\nb"));
    // Written on the event loop, without anyone asking.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(UserLangPath()); }, 2000));
    EXPECT_EQ(ReadText(UserLangPath()), QStringLiteral("[Messages]\r\nK=V\r\nTwo=a||b\r\n"));

    // A translator fills in the template; the next run reads it.
    WriteText(UserLangPath(), "[Messages]\r\nK=Translated\r\n");
    SetCurLang(QStringLiteral("eng"));
    EXPECT_EQ(Translate(QStringLiteral("K"), QStringLiteral("V")), QStringLiteral("Translated"));
}

// No folder takes the template: the built-in texts serve and the failure is told once.
TEST_F(LangFileTest, NowhereToWriteGivesDefaultsAndOneReport)
{
    SetLangFileBase(Blocked(QStringLiteral("bin")) + QStringLiteral("/SarnRead"));
    qputenv("XDG_DATA_HOME", (Blocked(QStringLiteral("data")) + QStringLiteral("/home")).toUtf8());
    QStringList reports;
    SetLangErrorHandler([&](const QString& message) { reports << message; });
    SetCurLang(QStringLiteral("eng"));
    EXPECT_EQ(Translate(QStringLiteral("A"), QStringLiteral("Первый")), QStringLiteral("Первый"));
    EXPECT_EQ(Translate(QStringLiteral("B"), QStringLiteral("Второй")), QStringLiteral("Второй"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !reports.isEmpty(); }, 2000));
    EXPECT_EQ(Translate(QStringLiteral("C"), QStringLiteral("Третий")), QStringLiteral("Третий"));
    EXPECT_EQ(Translate(QStringLiteral("A"), QStringLiteral("Первый")), QStringLiteral("Первый"));
    FlushLangFile();
    QCoreApplication::processEvents();
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(reports.at(0).contains(QStringLiteral("SarnRead.eng")))
        << reports.at(0).toStdString();
    EXPECT_FALSE(QFileInfo::exists(FDir.filePath(QStringLiteral("home/sarn/SarnRead.eng"))));
}

// An installed program (<prefix>/bin with <prefix>/share/sarn): the prefix's data
// folder is read after the program's own, and a new language's template goes to the
// user's folder even when bin/ takes files (as it does for root in /usr/local).
TEST_F(LangFileTest, InstalledProgramReadsItsPrefixAndNeverWritesIntoIt)
{
    const QString prefix = FDir.filePath(QStringLiteral("prefix"));
    const QString installed = prefix + QStringLiteral("/share/sarn/SarnRead.eng");
    WriteText(installed, "[Messages]\r\nA=prefix\r\n");
    WriteText(SystemLangPath(), "[Messages]\r\nA=system\r\nB=system\r\n");
    ASSERT_TRUE(QDir().mkpath(prefix + QStringLiteral("/bin")));
    SetLangFileBase(prefix + QStringLiteral("/bin/SarnRead"));
    SetCurLang(QStringLiteral("eng"));
    EXPECT_EQ(Translate(QStringLiteral("A"), QStringLiteral("built-in")), QStringLiteral("prefix"));
    EXPECT_EQ(Translate(QStringLiteral("B"), QStringLiteral("built-in")), QStringLiteral("system"));
    EXPECT_EQ(Translate(QStringLiteral("C"), QStringLiteral("Новый")), QStringLiteral("Новый"));
    FlushLangFile();
    // An installed language leaves the user's folder alone: a text it lacks is
    // the built-in one.
    EXPECT_FALSE(QFileInfo::exists(UserLangPath()));
    EXPECT_FALSE(QFileInfo::exists(prefix + QStringLiteral("/bin/SarnRead.eng")));
    EXPECT_EQ(ReadText(installed), QStringLiteral("[Messages]\r\nA=prefix\r\n"));

    // A language nobody has installed gets its template in the user's folder.
    FreeLangFile();
    SetCurLang(QStringLiteral("deu"));
    Translate(QStringLiteral("C"), QStringLiteral("Новый"));
    FlushLangFile();
    EXPECT_EQ(ReadText(FDir.filePath(QStringLiteral("home/sarn/SarnRead.deu"))),
              QStringLiteral("[Messages]\r\nC=Новый\r\n"));
    EXPECT_FALSE(QFileInfo::exists(prefix + QStringLiteral("/bin/SarnRead.deu")));

    // The same tree without its data folder is a build tree: the template goes beside.
    FreeLangFile();
    ASSERT_TRUE(QDir(prefix + QStringLiteral("/share")).removeRecursively());
    SetCurLang(QStringLiteral("eng"));
    Translate(QStringLiteral("D"), QStringLiteral("Еще"));
    FlushLangFile();
    EXPECT_EQ(ReadText(prefix + QStringLiteral("/bin/SarnRead.eng")),
              QStringLiteral("[Messages]\r\nD=Еще\r\n"));
}

// A language opened only for reading (a run that must leave no file behind): the
// files' texts are used, a missing text is the default, and nothing is written or
// reported.
TEST_F(LangFileTest, ReadOnlyLanguageWritesNoTemplate)
{
    WriteText(UserLangPath(), "[Messages]\r\nA=user\r\n");
    QStringList reports;
    SetLangErrorHandler([&](const QString& message) { reports << message; });
    SetCurLang(QStringLiteral("eng"), false);
    EXPECT_EQ(CurLangFile(), UserLangPath());
    EXPECT_EQ(Translate(QStringLiteral("A"), QStringLiteral("built-in")), QStringLiteral("user"));
    EXPECT_EQ(Translate(QStringLiteral("B"), QStringLiteral("Второй")), QStringLiteral("Второй"));
    QCoreApplication::processEvents();
    FreeLangFile();
    EXPECT_FALSE(QFileInfo::exists(LangPath()));
    EXPECT_EQ(ReadText(UserLangPath()), QStringLiteral("[Messages]\r\nA=user\r\n"));
    EXPECT_TRUE(reports.isEmpty());
}

// A data file (the writer's LCD configuration) is found beside the program, else in
// the data folders: the system's before the user's.
TEST_F(LangFileTest, DataFilesAreFoundInTheDataFolders)
{
    const QString name = QStringLiteral("first-run-test.LCD");
    EXPECT_TRUE(FindDataFile(name).isEmpty());
    WriteText(FDir.filePath(QStringLiteral("home/sarn/")) + name, "user");
    EXPECT_EQ(FindDataFile(name), FDir.filePath(QStringLiteral("home/sarn/")) + name);
    WriteText(FDir.filePath(QStringLiteral("sys/sarn/")) + name, "system");
    EXPECT_EQ(FindDataFile(name), FDir.filePath(QStringLiteral("sys/sarn/")) + name);
}

// Beside the program, then the system data folder, then the user's; the first
// non-empty entry wins, and a text none of them has goes to the first writable place.
TEST_F(LangFileTest, LookupOrderAndTemplatePlace)
{
    WriteFile("[Messages]\r\nA=beside\r\nB=\r\n");
    WriteText(SystemLangPath(), "[Messages]\r\nA=system\r\nB=system\r\nC=system\r\n");
    WriteText(UserLangPath(), "[Messages]\r\nA=user\r\nB=user\r\nC=user\r\nD=user\r\n");
    SetCurLang(QStringLiteral("eng"));
    EXPECT_EQ(CurLangFile(), LangPath());
    const struct
    {
        const char* key;
        const char* expected;
    } cases[] = {
        {"A", "beside"}, {"B", "system"}, {"C", "system"}, {"D", "user"}, {"E", "built-in"}};
    for (const auto& c : cases)
        EXPECT_EQ(Translate(QString::fromLatin1(c.key), QStringLiteral("built-in")),
                  QString::fromLatin1(c.expected))
            << c.key;
    FlushLangFile();
    EXPECT_EQ(ReadText(LangPath()),
              QStringLiteral("[Messages]\r\nA=beside\r\nB=\r\nE=built-in\r\n"));
    EXPECT_FALSE(ReadText(UserLangPath()).contains(QStringLiteral("E=")));
}

// A form's worth of new texts costs one write: nothing reaches the disk while
// the texts are asked for, all of them together on the next turn of the event loop.
TEST_F(LangFileTest, TemplateWritesComeInOneBurst)
{
    SetCurLang(QStringLiteral("eng"));
    for (int i = 0; i < 40; ++i)
        Translate(QStringLiteral("Key%1").arg(i), QStringLiteral("Текст %1").arg(i));
    EXPECT_FALSE(QFileInfo::exists(LangPath()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(LangPath()); }, 2000));
    const QString text = ReadText(LangPath());
    for (int i = 0; i < 40; ++i)
        EXPECT_TRUE(text.contains(QStringLiteral("Key%1=Текст %1\r\n").arg(i))) << i;

    // An entry a translator fills in before the burst is written keeps the translation.
    Translate(QStringLiteral("Late"), QStringLiteral("Поздний"));
    WriteFile((text + QStringLiteral("Late=Late\r\n")).toUtf8());
    FlushLangFile();
    EXPECT_TRUE(ReadText(LangPath()).endsWith(QStringLiteral("Key39=Текст 39\r\nLate=Late\r\n")));
}

// A small form with one component of each kind the translation knows.
struct Form
{
    Form()
    {
        window.setObjectName(QStringLiteral("frmConnection"));
        window.setWindowTitle(QStringLiteral("Подключение"));
        auto* central = new QWidget(&window);
        window.setCentralWidget(central);
        menu = window.menuBar()->addMenu(QStringLiteral("Файл"));
        menu->setObjectName(QStringLiteral("mnuFile"));
        open = menu->addAction(QStringLiteral("Открыть"));
        open->setObjectName(QStringLiteral("actOpen"));
        separator = menu->addSeparator();
        separator->setObjectName(QStringLiteral("N1"));
        button = new QPushButton(QStringLiteral("Отмена"), central);
        button->setObjectName(QStringLiteral("btnCancel"));
        check = new QCheckBox(QStringLiteral("Сохранять"), central);
        check->setObjectName(QStringLiteral("chkStore"));
        edit = new QLineEdit(central);
        edit->setObjectName(QStringLiteral("edtTCP"));
        edit->setPlaceholderText(QStringLiteral("адрес:порт"));
        type = new QComboBox(central);
        type->setObjectName(QStringLiteral("cbType"));
        type->addItems({QStringLiteral("Оптопорт"), QStringLiteral("RS-485"),
                        QStringLiteral("Модем"), QStringLiteral("TCP/IP")});
        type->setCurrentIndex(2);
        tabs = new QTabWidget(central);
        tabs->setObjectName(QStringLiteral("pages"));
        auto* page = new QWidget;
        page->setObjectName(QStringLiteral("tsLog"));
        tabs->addTab(page, QStringLiteral("Журнал"));
        grid = new QTableView(central);
        grid->setObjectName(QStringLiteral("gridLog"));
        grid->setProperty("emptyText", QStringLiteral("Нет данных"));
        frame = new QWidget(central);
        frame->setProperty("sarnOwnTexts", true);
        auto* inner = new QLabel(QStringLiteral("Внутри"), frame);
        inner->setObjectName(QStringLiteral("lblInner"));
    }

    QMainWindow window;
    QMenu* menu;
    QAction* open;
    QAction* separator;
    QPushButton* button;
    QCheckBox* check;
    QLineEdit* edit;
    QComboBox* type;
    QTabWidget* tabs;
    QTableView* grid;
    QWidget* frame;
};

TEST_F(LangFileTest, FormWithoutLanguageIsUntouched)
{
    Form form;
    TranslateForm(&form.window);
    EXPECT_FALSE(QFileInfo::exists(LangPath()));
    EXPECT_EQ(form.button->text(), QStringLiteral("Отмена"));
}

TEST_F(LangFileTest, FormTemplateThenTranslatedFormReadBack)
{
    SetCurLang(QStringLiteral("eng"));
    {
        Form form;
        TranslateForm(&form.window);
    }
    const QString text = FileText();
    const QStringList expected = {
        QStringLiteral("[frmConnection]"),
        QStringLiteral("frmConnection=Подключение"),
        QStringLiteral("mnuFile.Caption=Файл"),
        QStringLiteral("actOpen.Caption=Открыть"),
        QStringLiteral("actOpen.Hint=Открыть"), // an action's tool tip defaults to its text
        QStringLiteral("btnCancel.Caption=Отмена"),
        QStringLiteral("btnCancel.Hint="),
        QStringLiteral("chkStore.Caption=Сохранять"),
        QStringLiteral("edtTCP.TextHint=адрес:порт"),
        QStringLiteral("cbType.Text=Модем"),
        QStringLiteral("cbType.List=Оптопорт||RS-485||Модем||TCP/IP"),
        QStringLiteral("tsLog.Caption=Журнал"),
        QStringLiteral("gridLog.EmptyText=Нет данных"),
    };
    for (const QString& line : expected)
        EXPECT_TRUE(text.contains(line + QStringLiteral("\r\n"))) << line.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("N1.")));
    EXPECT_FALSE(text.contains(QStringLiteral("lblInner")));
    EXPECT_FALSE(text.contains(QStringLiteral("qt_")));

    // A translator fills in English texts; a new form reads them back.
    QString translated = text;
    translated
        .replace(QStringLiteral("frmConnection=Подключение"),
                 QStringLiteral("frmConnection=Connection"))
        .replace(QStringLiteral("btnCancel.Caption=Отмена"),
                 QStringLiteral("btnCancel.Caption=Cancel"))
        .replace(QStringLiteral("cbType.List=Оптопорт||RS-485||Модем||TCP/IP"),
                 QStringLiteral("cbType.List=Optical||RS-485||Modem||TCP/IP"))
        .replace(QStringLiteral("tsLog.Caption=Журнал"), QStringLiteral("tsLog.Caption=Log"))
        .replace(QStringLiteral("gridLog.EmptyText=Нет данных"),
                 QStringLiteral("gridLog.EmptyText=No data"))
        .replace(QStringLiteral("edtTCP.TextHint=адрес:порт"),
                 QStringLiteral("edtTCP.TextHint=host:port"));
    WriteFile(translated.toUtf8());
    Form form;
    TranslateForm(&form.window);
    EXPECT_EQ(form.window.windowTitle(), QStringLiteral("Connection"));
    EXPECT_EQ(form.button->text(), QStringLiteral("Cancel"));
    EXPECT_EQ(form.type->count(), 4);
    EXPECT_EQ(form.type->itemText(0), QStringLiteral("Optical"));
    EXPECT_EQ(form.type->currentIndex(), 2);
    EXPECT_EQ(form.type->currentText(), QStringLiteral("Modem"));
    EXPECT_EQ(form.tabs->tabText(0), QStringLiteral("Log"));
    EXPECT_EQ(form.grid->property("emptyText").toString(), QStringLiteral("No data"));
    EXPECT_EQ(form.edit->placeholderText(), QStringLiteral("host:port"));
    EXPECT_EQ(form.open->text(), QStringLiteral("Открыть"));
}

TEST(Version, FromProject)
{
    const QString v = GetMyVersion();
    EXPECT_EQ(v.split(u'.').size(), 4);
    EXPECT_EQ(v, QStringLiteral(SARN_EXPECTED_VERSION));
}

TEST(SpecialFolders, KnownAndUnknown)
{
    EXPECT_TRUE(GetSpecialFolderPath(12345).isEmpty());
    const QString docs = GetSpecialFolderPath(CSIDL_PERSONAL);
    if (!docs.isEmpty()) {
        EXPECT_TRUE(QFileInfo(docs).isDir());
    }
}

} // namespace
