/*
 * Shows or logs exceptions. TExceptApplication::notify and the hooks set by InitializeHandler call
 * ExceptionHandler inside a catch block. ExceptionHandler captures the current exception on the
 * calling thread, then runs ShowException on the Receiver's thread: at once when it is already
 * there, otherwise queued. ShowException logs the whole report in unattended mode, sends it to a
 * plain box while another report dialog is open, and otherwise runs TfrmExcept modally. The dialog
 * shows the short text and report head at once, and builds the details after its first paint. All
 * shared state sits in the single THandlerState returned by State(), plus GCurrent.
 */
#include "fExcept.h"

#include "Prompts.h"
#include "WindowSettings.h"
#include "wTrans.h"
#include "wTransForm.h"
#include "wTransFormat.h"
#include "wthread.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <atomic>
#include <cstdio>

namespace {

// The handler's settings and flags. Only one instance exists, the one State() returns.
struct THandlerState
{
    // Read by worker threads that hand an error over.
    std::atomic<bool> Installed{false};
    // Copied from the argument of InitializeHandler. The dialog, LogReport, KeepReport and the
    // mail link all read it from here.
    TExceptOptions Options;
    // Lives on the window's thread; reports of other threads are queued to it.
    QPointer<QObject> Receiver;
    // True while ShowException runs a dialog. Errors that arrive through that dialog's nested
    // event loop go to PlainBox.
    bool Showing = false;
    // Replaced as a whole by SetExceptPrompts. Each empty function falls back to the desktop:
    // QFileDialog, QDesktopServices or QMessageBox.
    TExceptPrompts Prompts;
};

// A function-local static, built on first call. The language guarantees its initialisation runs
// once even if threads race to it.
THandlerState& State()
{
    static THandlerState s;
    return s;
}

// The last TfrmExcept constructed. Its destructor clears it only if it still points to that
// dialog.
TfrmExcept* GCurrent = nullptr;

QString AppFile()
{
    return QCoreApplication::applicationFilePath();
}

// Options.Title when set. Otherwise the display name, and when that is empty too, the application
// name.
QString AppTitle()
{
    if (!State().Options.Title.isEmpty())
        return State().Options.Title;
    const QString t = QGuiApplication::applicationDisplayName();
    return t.isEmpty() ? QCoreApplication::applicationName() : t;
}

// Uses the test hook when one is set. Otherwise shows a parentless critical box titled with
// AppTitle.
void PlainBox(const QString& text)
{
    if (State().Prompts.PlainBox) {
        State().Prompts.PlainBox(text);
        return;
    }
    QMessageBox::critical(nullptr, AppTitle(), text);
}

// Walks from the focused widget out through its parents, innermost first. Each entry is the class
// name and the quoted object name; the list is empty when no widget has focus.
QStringList FocusChain()
{
    QStringList out;
    for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget())
        out << QStringLiteral("%1 \"%2\"")
                   .arg(QLatin1String(w->metaObject()->className()), w->objectName());
    return out;
}

// For example "1920x1080 pixels, 24 bpp" from the primary screen's geometry and depth. Empty when
// there is no primary screen.
QString DisplayText()
{
    const QScreen* s = QGuiApplication::primaryScreen();
    if (!s)
        return QString();
    return QStringLiteral("%1x%2 pixels, %3 bpp")
        .arg(s->geometry().width())
        .arg(s->geometry().height())
        .arg(s->depth());
}

// The program that keeps every report in its exception log appends it there;
// a file that cannot be written is said on standard error (the report itself
// is shown or logged all the same).
void KeepReport(const QString& text)
{
    const TExceptOptions& o = State().Options;
    // Appends only when LogEveryReport is on and an exception log is named. Otherwise the report
    // is not kept.
    if (!o.LogEveryReport || o.ExceptionLog.isEmpty())
        return;
    QString error;
    if (!AppendReportToLog(o.ExceptionLog, text, QDateTime::currentDateTime(), error))
        std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
}

// Nobody reads a dialog during a poll: the whole report goes to the log and standard error.
void LogReport(const TExceptionInfo& info)
{
    // The environment carries the display only. No focus chain is gathered here, unlike the
    // dialog's report.
    TReportEnvironment env;
    env.Display = DisplayText();
    QStringList report =
        ExceptReportHead(info, AppTitle(), AppFile(), QDateTime::currentDateTime());
    report << ExceptReportDetails(info, env);
    QString text = ReportAsText(ExceptShortText(info), report);
    // The log receives the text before its line ends are normalised below.
    KeepReport(text);
    // Converts CRLF to LF so that splitting on '\n' leaves no '\r' at line ends. Otherwise stderr
    // and Log would get stray carriage returns.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    const TExceptOptions& o = State().Options;
    for (const QString& line : text.split(u'\n')) {
        // Blank lines are kept from Log but still printed to standard error, so stderr keeps the
        // report's layout.
        if (o.Log && !line.trimmed().isEmpty())
            o.Log(line);
        std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    }
    std::fflush(stderr);
}

} // namespace

// ------------------------------------------------------------------ handler

TExceptApplication::TExceptApplication(int& argc, char** argv) : QApplication(argc, argv) {}

// Catches anything thrown out of event delivery. Without an installed handler the exception is
// rethrown unchanged. Otherwise it is reported from within the catch block, so
// std::current_exception still sees it, and the event counts as not handled.
bool TExceptApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        if (!ExceptionHandlerInstalled())
            throw;
        ExceptionHandler();
        return false;
    }
}

QString SupportMailSetting(const char* application, bool useSettings)
{
    if (!useSettings)
        return DefaultSupportMail();
    // Reads the key from the Organization/application settings, inside SettingsKeys::Group. A
    // value that is empty after trimming falls back to DefaultSupportMail.
    QSettings s(QString::fromLatin1(SettingsKeys::Organization), QString::fromLatin1(application));
    s.beginGroup(QString::fromLatin1(SettingsKeys::Group));
    const QString mail = s.value(SupportMailKey).toString().trimmed();
    return mail.isEmpty() ? DefaultSupportMail() : mail;
}

bool InitializeHandler(const TExceptOptions& options)
{
    THandlerState& s = State();
    // A second call leaves the first options, receiver and hooks in place.
    if (s.Installed)
        return false;
    s.Installed = true;
    s.Options = options;
    // Records the calling thread as the main thread; the header says this must be the window's
    // thread.
    SetMainThreadId(CurrentThreadId());
    // Receiver gets the calling thread's affinity. A report raised on any other thread is queued
    // to it, so dialogs always open on this thread.
    s.Receiver = new QObject(qApp);
    // A worker's error is reported with the thread's name as the where text, while that thread's
    // catch block is still active.
    SetThreadErrorHook([](const QString& threadName) { ExceptionHandler(threadName); });
    // What escapes a window's handler is reported here too.
    SetExceptionReport([](const QString&) { ExceptionHandler(); });
    InstallCrashHandler(options.ExceptionLog, AppTitle());
    return true;
}

// Undoes the hooks and the receiver. Reports that arrive later only print their short text to
// stderr.
void UnInitializeHandler()
{
    THandlerState& s = State();
    if (!s.Installed)
        return;
    SetThreadErrorHook(nullptr);
    SetExceptionReport(nullptr);
    // Deleting the receiver nulls the QPointer, which ExceptionHandler checks before queueing.
    delete s.Receiver.data();
    s.Installed = false;
}

bool ExceptionHandlerInstalled()
{
    return State().Installed;
}

// Outside a catch block there is no current exception, so the call does nothing.
void ExceptionHandler(const QString& where)
{
    const std::exception_ptr error = std::current_exception();
    if (!error)
        return;
    // The capture runs on the calling thread, so a worker's report describes the worker, not the
    // thread that later shows it.
    const TExceptionInfo info = CaptureException(error, where);
    THandlerState& s = State();
    if (!s.Installed || !s.Receiver) {
        std::fprintf(stderr, "%s\n", ExceptShortText(info).toLocal8Bit().constData());
        return;
    }
    // On the receiver's thread the dialog opens now and this call blocks until it closes. From
    // another thread, a copy of info is queued and this call returns at once.
    if (QThread::currentThread() == s.Receiver->thread())
        ShowException(info);
    else
        QMetaObject::invokeMethod(
            s.Receiver.data(), [info] { ShowException(info); }, Qt::QueuedConnection);
}

void ShowException(const TExceptionInfo& info)
{
    THandlerState& s = State();
    // Unattended runs never open a window. Each report goes straight to the log and stderr.
    if (s.Options.Unattended) {
        LogReport(info);
        return;
    }
    if (s.Showing) {
        // The fallback text is the exception's message for a std::exception, otherwise its class
        // name.
        PlainBox(info.IsException ? info.Message : info.ClassName);
        return;
    }
    s.Showing = true;
    // The guard clears Showing on every way out, including an exception from exec or BuildDetails.
    // Later reports then open a dialog again.
    struct TClear
    {
        ~TClear() { State().Showing = false; }
    } clear;
    TfrmExcept dialog(info, FocusChain());
    dialog.exec();
    // Closed before its details were built: they are built now, so that the
    // exception log gets the whole report.
    dialog.BuildDetails();
}

// Passing a default-constructed struct restores the desktop behaviour for all three prompts.
void SetExceptPrompts(const TExceptPrompts& prompts)
{
    State().Prompts = prompts;
}

// ------------------------------------------------------------------ dialog

TfrmExcept::TfrmExcept(const TExceptionInfo& info, const QStringList& activeControls,
                       QWidget* parent)
    : QDialog(parent), FInfo(info), FActiveControls(activeControls)
{
    // Makes this dialog the one Current() returns.
    GCurrent = this;
    setObjectName(QStringLiteral("frmExcept"));
    // Only a title and a close button, with no minimise or maximise.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setWindowModality(Qt::ApplicationModal);

    auto* top = new QHBoxLayout;
    Icon = new QLabel(this);
    const int iconSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    Icon->setPixmap(style()
                        ->standardIcon(QStyle::SP_MessageBoxCritical, nullptr, this)
                        .pixmap(iconSize, iconSize));
    Icon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    top->addWidget(Icon);
    top->addSpacing(15);
    TextMemo = new QPlainTextEdit(this);
    TextMemo->setObjectName(QStringLiteral("TextMemo"));
    TextMemo->setReadOnly(true);
    TextMemo->setFrameShape(QFrame::NoFrame);
    TextMemo->setToolTip(
        QStringLiteral("Используйте Ctrl+C для копирования информации в буфер обмена"));
    TextMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    TextMemo->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
    // The short text area is seven lines high plus 12 pixels. It scrolls when the text is longer.
    TextMemo->setFixedHeight(TextMemo->fontMetrics().lineSpacing() * 7 + 12);
    top->addWidget(TextMemo, 1);

    auto* buttons = new QHBoxLayout;
    DetailsBtn = new QPushButton(QStringLiteral("Детали"), this);
    DetailsBtn->setObjectName(QStringLiteral("DetailsBtn"));
    DetailsBtn->setToolTip(QStringLiteral("Показать или скрыть дополнительную информацию"));
    SendBtn = new QPushButton(QStringLiteral("Отправить"), this);
    SendBtn->setObjectName(QStringLiteral("SendBtn"));
    SendBtn->setToolTip(QStringLiteral("Отправить сообщение по электронной почте"));
    SaveBtn = new QPushButton(QStringLiteral("Записать"), this);
    SaveBtn->setObjectName(QStringLiteral("SaveBtn"));
    SaveBtn->setToolTip(QStringLiteral("Записать отчет об ошибке"));
    OkBtn = new QPushButton(QStringLiteral("Закрыть"), this);
    OkBtn->setObjectName(QStringLiteral("OkBtn"));
    OkBtn->setDefault(true);
    // Auto-default is turned off on every button, then back on for Close. Enter then always
    // closes, whichever button has focus.
    for (QPushButton* b : {DetailsBtn, SendBtn, SaveBtn, OkBtn})
        b->setAutoDefault(false);
    OkBtn->setAutoDefault(true);
    buttons->addWidget(DetailsBtn);
    buttons->addStretch(1);
    buttons->addWidget(SendBtn);
    buttons->addWidget(SaveBtn);
    buttons->addWidget(OkBtn);

    BevelDetails = new QFrame(this);
    BevelDetails->setObjectName(QStringLiteral("BevelDetails"));
    BevelDetails->setFrameShape(QFrame::HLine);
    BevelDetails->setFrameShadow(QFrame::Sunken);
    DetailsMemo = new QPlainTextEdit(this);
    DetailsMemo->setObjectName(QStringLiteral("DetailsMemo"));
    DetailsMemo->setReadOnly(true);
    DetailsMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
    DetailsMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    DetailsMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    DetailsMemo->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(buttons);
    layout->addWidget(BevelDetails);
    layout->addWidget(DetailsMemo, 1);
    layout->setContentsMargins(12, 12, 12, 3);

    connect(OkBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(DetailsBtn, &QPushButton::clicked, this,
            [this] { SetDetailsVisible(!FDetailsVisible); });
    connect(SaveBtn, &QPushButton::clicked, this, &TfrmExcept::SaveBtnClick);
    connect(SendBtn, &QPushButton::clicked, this, &TfrmExcept::SendBtnClick);

    // A failing translation only warns. The report still shows with its built-in texts.
    try {
        TranslateForm(this);
    } catch (const std::exception& e) {
        qWarning("%s", e.what());
    }
    setWindowTitle(Tr("ExceptCaption", QStringLiteral("%s - ошибка приложения"))
                       .replace(QStringLiteral("%s"), AppTitle()));

    FShortText = ExceptShortText(info);
    TextMemo->setPlainText(FShortText);
    // FReport holds only the head for now; BuildDetails appends the details.
    FReport = ExceptReportHead(info, AppTitle(), AppFile(), QDateTime::currentDateTime());
    DetailsMemo->setPlainText(FReport.join(u'\n'));

    resize(640, 300);
    // The first call measures the heights. It must come after the layout is complete so that
    // sizeHint covers every row.
    SetDetailsVisible(false);
    // Filters events of the whole application so that Ctrl+C is seen whichever child has focus.
    qApp->installEventFilter(this);
}

TfrmExcept::~TfrmExcept()
{
    qApp->removeEventFilter(this);
    if (GCurrent == this)
        GCurrent = nullptr;
}

TfrmExcept* TfrmExcept::Current()
{
    return GCurrent;
}

void TfrmExcept::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A later show, after details exist or are queued, neither beeps nor disables the buttons
    // again.
    if (FDetailsComplete || FDetailsQueued)
        return;
    // Close stays enabled, so the user can leave before the details exist.
    for (QPushButton* b : {SendBtn, SaveBtn, DetailsBtn})
        b->setEnabled(false);
    QApplication::beep();
    // Should no paint come (a window the platform never exposes), the details are built anyway.
    QTimer::singleShot(1000, this, &TfrmExcept::BuildDetails);
}

void TfrmExcept::paintEvent(QPaintEvent* event)
{
    QDialog::paintEvent(event);
    // The short text is up; the details (symbol lookup takes a moment) are
    // built once this paint is over.
    if (!FDetailsQueued && !FDetailsComplete) {
        // The flag makes only the first paint queue a build. Later paints, before the queued call
        // runs, do not add more.
        FDetailsQueued = true;
        QMetaObject::invokeMethod(this, &TfrmExcept::BuildDetails, Qt::QueuedConnection);
    }
}

// BuildDetails can be reached three ways: the queued call from the first paint, the one-second
// timer, and ShowException after exec. The completion flag makes the first of these the only one
// that works.
void TfrmExcept::BuildDetails()
{
    if (FDetailsComplete)
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Updates are switched off while the large text is set, and the cursor is moved to the top so
    // the view opens at the head.
    DetailsMemo->setUpdatesEnabled(false);
    TReportEnvironment env;
    env.Display = DisplayText();
    env.ActiveControls = FActiveControls;
    FReport << ExceptReportDetails(FInfo, env);
    DetailsMemo->setPlainText(FReport.join(u'\n'));
    DetailsMemo->moveCursor(QTextCursor::Start);
    DetailsMemo->setUpdatesEnabled(true);
    for (QPushButton* b : {SendBtn, SaveBtn, OkBtn, DetailsBtn})
        b->setEnabled(true);
    OkBtn->setFocus();
    QApplication::restoreOverrideCursor();
    FDetailsComplete = true;
    // The flag is set before logging, so the whole report goes to the exception log only once.
    KeepReport(ReportAsText());
    emit detailsComplete();
}

void TfrmExcept::SetDetailsVisible(bool value)
{
    // Removes the arrows so they do not pile up: "Детали >>" becomes "Детали", then "<< Детали".
    QString caption = DetailsBtn->text();
    caption.remove(u'<');
    caption.remove(u'>');
    caption = caption.trimmed();
    // Measured once, with the details hidden. If sizeHint gives 180, the collapsed height is 180
    // and the first expanded height is 500.
    if (FNonDetailsHeight == 0) {
        BevelDetails->hide();
        DetailsMemo->hide();
        layout()->activate();
        FNonDetailsHeight = sizeHint().height();
        FFullHeight = FNonDetailsHeight + 320;
    }
    if (value) {
        BevelDetails->show();
        DetailsMemo->show();
        DetailsMemo->setEnabled(true);
        const QScreen* s = screen();
        // Expanded, the dialog is at least 100 pixels taller than collapsed and no taller than the
        // screen's available height.
        setMinimumHeight(FNonDetailsHeight + 100);
        setMaximumHeight(s ? s->availableGeometry().height() : QWIDGETSIZE_MAX);
        resize(width(), std::max(FFullHeight, FNonDetailsHeight + 100));
        DetailsBtn->setText(QStringLiteral("<< ") + caption);
    } else {
        // Remembers a height the user set while the details were showing, for the next expand. In
        // the constructor's call the memo is not visible yet, so the default of 320 extra pixels
        // stands.
        if (FDetailsVisible && DetailsMemo->isVisible())
            FFullHeight = height();
        BevelDetails->hide();
        DetailsMemo->hide();
        DetailsMemo->setEnabled(false);
        // Collapsed, the minimum and maximum are equal, so the height cannot be dragged.
        setMinimumHeight(FNonDetailsHeight);
        setMaximumHeight(FNonDetailsHeight);
        resize(width(), FNonDetailsHeight);
        DetailsBtn->setText(caption + QStringLiteral(" >>"));
    }
    FDetailsVisible = value;
}

QString TfrmExcept::ReportAsText() const
{
    // The global function is called here. An unqualified name would resolve to this member and
    // recurse.
    return ::ReportAsText(FShortText, FReport);
}

void TfrmExcept::CopyReportToClipboard()
{
    QGuiApplication::clipboard()->setText(ReportAsText());
    QApplication::beep();
}

// Accepting ShortcutOverride stops the key being taken as a shortcut, so a KeyPress follows. The
// filter then consumes it before a text edit can copy only its selection. Only widgets inside this
// dialog are intercepted.
bool TfrmExcept::eventFilter(QObject* watched, QEvent* event)
{
    // Ctrl+C anywhere in the dialog copies the whole report, not a selection.
    if ((event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) &&
        watched->isWidgetType()) {
        auto* w = static_cast<QWidget*>(watched);
        if ((w == this || isAncestorOf(w)) &&
            static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
            if (event->type() == QEvent::KeyPress)
                CopyReportToClipboard();
            event->accept();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

bool TfrmExcept::SaveReport(const QString& fileName, QString& error) const
{
    // Appends with a timestamp, so saving into an existing log adds to it.
    return AppendReportToLog(fileName, ReportAsText(), QDateTime::currentDateTime(), error);
}

void TfrmExcept::SaveBtnClick()
{
    // The proposed name is derived from the program's path and today's date. Overwrite
    // confirmation is off because the report is appended, not written over the file.
    const QString proposed = DefaultExceptionLogFile(AppFile(), QDate::currentDate());
    const TExceptPrompts& p = State().Prompts;
    const QString fileName =
        p.SaveFileName
            ? p.SaveFileName(proposed)
            : QFileDialog::getSaveFileName(
                  this, Tr("ExceptSaveTitle", QStringLiteral("Записать отчет как...")), proposed,
                  Tr("ExceptSaveFilter", QStringLiteral("Файлы отчетов (*.log);;Все файлы (*)")),
                  nullptr, QFileDialog::DontConfirmOverwrite);
    // An empty name means the user cancelled.
    if (fileName.isEmpty())
        return;
    QString error;
    if (!SaveReport(fileName, error))
        PlainBox(error);
}

QUrl TfrmExcept::MailLink(const QString& reportFile, bool& wholeReport) const
{
    const auto link = [](const QString& body) {
        QUrl url;
        url.setScheme(QStringLiteral("mailto"));
        url.setPath(State().Options.SupportMail);
        // The subject and body are percent-encoded by hand and set in StrictMode. An empty support
        // address leaves the link without a recipient.
        url.setQuery(QStringLiteral("subject=") +
                         QString::fromLatin1(QUrl::toPercentEncoding(
                             QStringLiteral("%1 Exception Info").arg(AppTitle()))) +
                         QStringLiteral("&body=") +
                         QString::fromLatin1(QUrl::toPercentEncoding(body)),
                     QUrl::StrictMode);
        return url;
    };
    const QUrl whole = link(ReportAsText());
    // The fit is judged on the encoded length of the whole link, subject included.
    wholeReport = whole.toEncoded().size() <= MaxMailLinkLength;
    if (wholeReport)
        return whole;
    return link(FShortText + QStringLiteral("\r\n\r\n") +
                Tr("ExceptMailFile", QStringLiteral("Полный отчет об ошибке записан в файл:")) +
                QStringLiteral("\r\n") + reportFile);
}

void TfrmExcept::SendBtnClick()
{
    // The whole report goes in the mail when the link can carry it; a longer
    // one is saved (unless the exception log already holds it) and the mail
    // names the file.
    const TExceptOptions& o = State().Options;
    // The report is already in the log when every report is kept there. Send is enabled only after
    // BuildDetails, which has appended it by then.
    const bool kept = o.LogEveryReport && !o.ExceptionLog.isEmpty();
    const QString fileName = o.ExceptionLog.isEmpty()
                                 ? DefaultExceptionLogFile(AppFile(), QDate::currentDate())
                                 : o.ExceptionLog;
    bool wholeReport = false;
    const QUrl url = MailLink(fileName, wholeReport);
    // The file named in the mail is written before the mail program opens. If the write fails, no
    // mail is offered.
    if (!wholeReport && !kept) {
        QString error;
        if (!SaveReport(fileName, error)) {
            PlainBox(error);
            return;
        }
    }
    const TExceptPrompts& p = State().Prompts;
    const bool opened = p.OpenUrl ? p.OpenUrl(url) : QDesktopServices::openUrl(url);
    if (opened)
        return;
    // The message tells the user what they still have to do. When the whole report was in the
    // link, nothing was saved yet, so they are asked to save and mail it; otherwise they are given
    // the file the report went to.
    if (wholeReport) {
        PlainBox(Tr("ExceptMailFailed",
                    QStringLiteral("Не удалось открыть почтовую программу. Запишите отчет "
                                   "кнопкой \"Записать\" и отправьте его по адресу %s."))
                     .replace(QStringLiteral("%s"), o.SupportMail));
        return;
    }
    PlainBox(Tr("ExceptMailError",
                QStringLiteral("Не удалось открыть почтовую программу. Отчет записан в "
                               "файл:\r\n%s"))
                 .replace(QStringLiteral("%s"), fileName));
}
