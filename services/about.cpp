/*
 * Builds the About dialog of the reader and writer programs. AboutText composes its text from a
 * template, the version and the log file path; ProgramPicture paints the icon; TfrmAbout lays both
 * out with a close button. DoAbout shows the dialog modally. Only the reader's text and form go
 * through translation.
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
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {
// Web addresses of the maker and of the program's page; empty until the
// maker publishes them (the labels then show plain text).
constexpr char MakerSite[] = "";
constexpr char ProgramPage[] = "";

// Leaves %s for AboutText to fill with the version, and separates lines with \r\n, which AboutText
// turns into \n.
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
    // Translation comes before the substitutions, so a translated template must keep %s, and it
    // may use \r\n line breaks because they are normalised right after.
    if (program == TAboutProgram::Reader)
        t = Translate(QStringLiteral("about"), t);
    t.replace(QStringLiteral("%s"), GetMyVersion());
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // An empty LogFileName falls back to the default name, so the appended line always names a
    // path, with the platform's separators.
    const QString log = LogFileName().isEmpty() ? DefaultLogFileName() : LogFileName();
    t += QStringLiteral("\n\n") +
         Translate(QStringLiteral("AboutLog"), QStringLiteral("Журнал программы: %1"))
             .arg(QDir::toNativeSeparators(log));
    return t;
}

QPixmap ProgramPicture(TAboutProgram program, int size)
{
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // Drawing uses a 128×128 box scaled to the requested size. For example, size 64 gives a factor
    // of 0.5, so the case rectangle spanning x 14 to 114 lands at 7 to 57.
    p.scale(size / 128.0, size / 128.0);
    // The meter's case.
    QLinearGradient body(0, 0, 0, 128);
    body.setColorAt(0, QColor(0xF4, 0xF6, 0xF8));
    body.setColorAt(1, QColor(0xC9, 0xD0, 0xD8));
    p.setPen(QPen(QColor(0x4A, 0x55, 0x60), 3));
    p.setBrush(body);
    p.drawRoundedRect(QRectF(14, 6, 100, 116), 12, 12);
    // Its display with a reading.
    p.setPen(QPen(QColor(0x20, 0x30, 0x20), 2));
    p.setBrush(QColor(0xA8, 0xD0, 0x8C));
    p.drawRoundedRect(QRectF(24, 18, 80, 30), 4, 4);
    QFont f(QStringLiteral("DejaVu Sans Mono"));
    f.setPixelSize(20);
    f.setBold(true);
    p.setFont(f);
    p.setPen(QColor(0x1C, 0x2A, 0x1C));
    p.drawText(QRectF(24, 18, 80, 30), Qt::AlignCenter, QStringLiteral("0123.4"));
    // The optical port and the pulse light.
    p.setPen(QPen(QColor(0x4A, 0x55, 0x60), 2));
    p.setBrush(QColor(0x30, 0x36, 0x3C));
    p.drawEllipse(QPointF(46, 74), 13, 13);
    p.setBrush(QColor(0xE0, 0x30, 0x30));
    p.drawEllipse(QPointF(88, 68), 5, 5);
    // The program's mark: an arrow out of the meter (reading) or into it (writing).
    const QColor mark =
        program == TAboutProgram::Reader ? QColor(0x1E, 0x6F, 0xD0) : QColor(0xD0, 0x6A, 0x12);
    p.setPen(Qt::NoPen);
    p.setBrush(mark);
    p.drawEllipse(QPointF(84, 98), 20, 20);
    QPainterPath arrow;
    // The reader's arrow has its tip at the bottom (y 110) and the writer's at the top (y 86).
    // Both stay inside the radius-20 circle drawn around (84,98).
    if (program == TAboutProgram::Reader) {
        arrow.moveTo(84, 110);
        arrow.lineTo(73, 97);
        arrow.lineTo(80, 97);
        arrow.lineTo(80, 86);
        arrow.lineTo(88, 86);
        arrow.lineTo(88, 97);
        arrow.lineTo(95, 97);
    } else {
        arrow.moveTo(84, 86);
        arrow.lineTo(95, 99);
        arrow.lineTo(88, 99);
        arrow.lineTo(88, 110);
        arrow.lineTo(80, 110);
        arrow.lineTo(80, 99);
        arrow.lineTo(73, 99);
    }
    arrow.closeSubpath();
    p.setBrush(Qt::white);
    p.drawPath(arrow);
    return pm;
}

TfrmAbout::TfrmAbout(TAboutProgram program, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(program == TAboutProgram::Reader ? QStringLiteral("О программе SarnRead")
                                                    : QStringLiteral("О программе SarnWrite"));
    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setFixedSize(128, 128);
    Image1->setPixmap(ProgramPicture(program));
    labAbout = new QLabel(this);
    labAbout->setObjectName(QStringLiteral("labAbout"));
    labAbout->setTextInteractionFlags(Qt::TextSelectableByMouse);
    labAbout->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    // With no address the label shows plain text. Otherwise it shows an anchor with the address
    // and text HTML-escaped, and QDesktopServices opens the address on click. Each label is
    // parented to the dialog, which owns it.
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
    // A fixed size constraint makes the dialog take its layout's size hint and keeps the user from
    // resizing it.
    top->setSizeConstraint(QLayout::SetFixedSize);

    // The reader's form is translated, the writer's is not.
    if (program == TAboutProgram::Reader)
        TranslateForm(this);
    // Set after TranslateForm, so the label ends with AboutText's result, which handles its own
    // translation.
    labAbout->setText(AboutText(program));
}

void DoAbout(TAboutProgram program, QWidget* parent)
{
    // exec blocks until the dialog closes, and the stack-held dialog is destroyed on return.
    TfrmAbout dlg(program, parent);
    dlg.exec();
}
