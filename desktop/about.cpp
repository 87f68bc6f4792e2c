/*
 * Builds the modal about box shared by the reader and the writer program: a picture, the about
 * text, two link labels and a close button. The text starts from a built-in template chosen by the
 * program, is passed through translation under one key, has its version marker and line endings
 * rewritten, and ends with the log file's location. The constructor builds the layout, runs
 * TranslateForm over the form and only then sets the composed text. DoAbout creates the dialog on
 * the stack and runs it modally.
 */
#include "about.h"

#include "wTrans.h"
#include "wTransForm.h"
#include "wlog.h"

#include <QDesktopServices>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QIcon>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {
// Web addresses of the maker and of the program's page; empty until the
// maker publishes them (the labels then show plain text).
constexpr char MakerSite[] = "";
constexpr char ProgramPage[] = "";

// The template uses CRLF line breaks and a %s for the file version. AboutText rewrites both after
// translation, so a translated text can use the same markers.
QString Template(TAboutProgram program)
{
    const QString first =
        program == TAboutProgram::Reader
            ? QStringLiteral("Программа чтения параметров счетчиков электричества")
            : QStringLiteral("Программа параметризации счетчиков электричества");
    return first + QStringLiteral("\r\n\r\n© BRAVIK\r\nПроизводство приборов учета\r\n\r\n"
                                  "Версия продукта 1.0\r\nВерсия файла %s");
}
} // namespace

QString AboutText(TAboutProgram program)
{
    QString t = Template(program);
    // Each program's language file holds its own text under the same key.
    t = Translate(QStringLiteral("about"), t);
    // Every "%s" in the text is replaced, not only the first one.
    t.replace(QStringLiteral("%s"), GetMyVersion());
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // When no log is running, LogFileName is empty and the default place is shown instead.
    const QString log = LogFileName().isEmpty() ? DefaultLogFileName() : LogFileName();
    t += QStringLiteral("\n\n") +
         Translate(QStringLiteral("AboutLog"), QStringLiteral("Журнал программы: %1"))
             .arg(QDir::toNativeSeparators(log));
    return t;
}

QPixmap ProgramPicture(TAboutProgram program, int size)
{
    // A meter with the program's mark (desktop/icons), drawn at any size.
    const QIcon picture(program == TAboutProgram::Reader ? QStringLiteral(":/programs/sarnread.svg")
                                                         : QStringLiteral(":/programs/sarnwrite.svg"));
    // The returned pixmap is at most size by size pixels.
    return picture.pixmap(size);
}

TfrmAbout::TfrmAbout(TAboutProgram program, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(program == TAboutProgram::Reader ? QStringLiteral("О программе SarnRead")
                                                    : QStringLiteral("О программе SarnWrite"));
    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    // The fixed 128 matches ProgramPicture's default size, so the picture fills the label.
    Image1->setFixedSize(128, 128);
    Image1->setPixmap(ProgramPicture(program));
    labAbout = new QLabel(this);
    labAbout->setObjectName(QStringLiteral("labAbout"));
    labAbout->setTextInteractionFlags(Qt::TextSelectableByMouse);
    labAbout->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    // With an empty address the label shows plain text. Otherwise the text becomes an HTML link,
    // with the address and text HTML-escaped so that quotes or angle brackets stay inside the
    // markup, and activating the link opens the address through QDesktopServices.
    auto link = [this](const char* name, const QString& text, const QString& url) {
        auto* l = new QLabel(this);
        l->setObjectName(QLatin1String(name));
        if (url.isEmpty()) {
            l->setText(text);
        } else {
            l->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                           .arg(url.toHtmlEscaped(), text.toHtmlEscaped()));
            l->setToolTip(QStringLiteral("Нажмите для открытия страницы..."));
            l->setCursor(Qt::PointingHandCursor);
            l->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
            connect(l, &QLabel::linkActivated, this,
                    [](const QString& u) { QDesktopServices::openUrl(QUrl(u)); });
        }
        return l;
    };
    Label1 = link("Label1", QStringLiteral("BRAVIK"), QString::fromLatin1(MakerSite));
    Label3 = link("Label3", QStringLiteral("Домашняя страница программы"),
                  QString::fromLatin1(ProgramPage));
    // The program-page label is hidden whatever its address.
    Label3->hide();
    // Without an address the maker's name is already in the text above.
    Label1->setVisible(!QString::fromLatin1(MakerSite).isEmpty());
    butOk = new QPushButton(QStringLiteral("Закрыть"), this);
    butOk->setObjectName(QStringLiteral("butOk"));
    butOk->setDefault(true);
    connect(butOk, &QPushButton::clicked, this, &QDialog::accept);

    auto* text = new QVBoxLayout;
    text->addWidget(labAbout);
    text->addWidget(Label1);
    text->addWidget(Label3);
    text->addStretch();
    auto* body = new QHBoxLayout;
    body->addWidget(Image1, 0, Qt::AlignTop);
    body->addSpacing(12);
    body->addLayout(text, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(butOk);
    auto* top = new QVBoxLayout(this);
    top->addLayout(body);
    top->addLayout(buttons);
    // With SetFixedSize the dialog takes the layout's size hint and cannot be resized, so it fits
    // the text set at the end of the constructor.
    top->setSizeConstraint(QLayout::SetFixedSize);

    TranslateForm(this);
    // Set after TranslateForm, and from AboutText, which does its own translation and
    // substitutions.
    labAbout->setText(AboutText(program));
}

void DoAbout(TAboutProgram program, QWidget* parent)
{
    // exec blocks until the dialog is closed; the dialog is destroyed when the function returns.
    TfrmAbout dlg(program, parent);
    dlg.exec();
}
