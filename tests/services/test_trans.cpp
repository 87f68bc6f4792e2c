#include "wTrans.h"
#include "wTransForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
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

#include <gtest/gtest.h>

namespace {

// Each test works on its own language file in a fresh folder.
class LangFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FDir.isValid());
        SetLangFileBase(FDir.filePath(QStringLiteral("SarnRead")));
    }
    void TearDown() override
    {
        FreeLangFile();
        SetLangFileBase(QString());
    }
    QString LangPath() const { return FDir.filePath(QStringLiteral("SarnRead.eng")); }
    QString FileText() const
    {
        QFile f(LangPath());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    void WriteFile(const QByteArray& text) const
    {
        QFile f(LangPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }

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
    WriteFile("[Messages]\r\nTwo=x||y\r\n");
    EXPECT_EQ(Translate(QStringLiteral("Two"), QStringLiteral("a\r\nb")), QStringLiteral("x\r\ny"));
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

TEST_F(LangFileTest, UnwritableFileRaises)
{
    SetLangFileBase(FDir.filePath(QStringLiteral("missing-folder/SarnRead")));
    SetCurLang(QStringLiteral("eng"));
    EXPECT_THROW(Translate(QStringLiteral("K"), QStringLiteral("V")), ELangFileError);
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

int main(int argc, char** argv)
{
    // ctest lists the tests by running this program outside the tests' environment.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
