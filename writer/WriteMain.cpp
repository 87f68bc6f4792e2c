#include "WriteMain.h"

#include "DBGrid.h"
#include "DiagrammFrame.h"
#include "GridMenu.h"
#include "MemTableModel.h"
#include "Icons.h"
#include "ElectricMeter.h"
#include "ElectricMeterJobsCommands.h"
#include "EnumPorts.h"
#include "WriteController.h"
#include "WriteEditors.h"
#include "TerminalPage.h"
#include "WritePages.h"
#include "about.h"
#include "ConnectionInfo.h"
#include "PortScanner.h"
#include "WindowParts.h"
#include "connection.h"
#include "lcdfile.h"
#include "wTrans.h"
#include "wTransFormat.h"
#include "wTransForm.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTimeEdit>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>

namespace {

QString ParameterFileFilter()
{
    return Tr("WriteFileFilter",
              QStringLiteral("Файлы параметризации (*.sbn);;Все файлы (*)"));
}

QSpinBox* SpinBox(const char* name, int min, int max, const QString& suffix, QWidget* parent)
{
    auto* s = new QSpinBox(parent);
    s->setObjectName(QString::fromLatin1(name));
    s->setRange(min, max);
    s->setSuffix(suffix);
    // A value outside the range is cropped to it when the box is left.
    s->setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
    s->setKeyboardTracking(false);
    return s;
}

// The date-time editors of a TDateTime, and back.
QDate DateOfTDateTime(TDateTime value)
{
    return DateTimeToQDate(value);
}

} // namespace

// ------------------------------------------------------------------ helpers

namespace {

// The fixation box's layout in the window's language: two marks "%s", the day
// and then the hour, each shown in two places.
QString FixDateLayout()
{
    const QString layout = Tr("FixDateLayout", QStringLiteral("%s числа в %s час."));
    return layout.count(QStringLiteral("%s")) == 2 ? layout : QStringLiteral("%s числа в %s час.");
}

} // namespace

QString FixDateText(int value)
{
    const QString digits = QStringLiteral("%1").arg(std::clamp(value, 0, 9999), 4, 10, QChar(u'0'));
    return FormatArgs(FixDateLayout(), {digits.left(2), digits.mid(2, 2)});
}

QString FixDateInputMask()
{
    // The layout's letters that an input mask reads as its own are escaped.
    static const QString maskChars = QStringLiteral("AaNnXx90Dd#HhBb><![]{}\\;");
    const QString layout = FixDateLayout();
    QString mask;
    for (qsizetype i = 0; i < layout.size(); ++i) {
        if (layout.mid(i, 2) == QLatin1String("%s")) {
            mask += QStringLiteral("09");
            ++i;
        } else {
            if (maskChars.contains(layout.at(i)))
                mask += u'\\';
            mask += layout.at(i);
        }
    }
    return mask + QStringLiteral(";_");
}

namespace {

// The box's text for a day and an hour of a file, each in its own two places;
// a value of three digits shows as 99 (out of range either way: a write
// names the file's own value).
QString FixDateFieldsText(int day, int hour)
{
    return FixDateText(std::min(day, 99) * 100 + std::min(hour, 99));
}

} // namespace

namespace {

// One two-place field of the fixation box: two digits, or a blank and a
// digit; -1 for anything else (empty, typed in part).
int FixField(QStringView field)
{
    auto blank = [](QChar c) { return c == u'_' || c == u' '; };
    if (field.size() != 2 || !field[1].isDigit())
        return -1;
    if (field[0].isDigit())
        return field.toInt();
    return blank(field[0]) ? field[1].digitValue() : -1;
}

} // namespace

TFixDateRead ReadFixDateText(const QString& shown)
{
    TFixDateRead r;
    QString pattern = QRegularExpression::escape(FixDateLayout());
    pattern.replace(QRegularExpression::escape(QStringLiteral("%s")), QStringLiteral("(..)"));
    const QRegularExpression layout(u'^' + pattern + u'$');
    const QRegularExpressionMatch m = layout.match(shown);
    const QString box = Tr("WriteFixDateBox", QStringLiteral("Дата и время фиксации показаний"));
    auto refuse = [&](const QString& name, const QString& value, int low, int high) {
        r.Error = Tr("WriteFixDateRefused",
                     QStringLiteral("%1: %2 \"%3\" не принято, допустимо от %4 до %5."))
                      .arg(box, name, value)
                      .arg(low)
                      .arg(high);
        return r;
    };
    const QString dayName = Tr("WriteFixDayField", QStringLiteral("число"));
    const QString hourName = Tr("WriteFixHourField", QStringLiteral("час"));
    if (!m.hasMatch())
        return refuse(dayName, shown, 1, 31);
    const int day = FixField(m.capturedView(1));
    if (day < 1 || day > 31)
        return refuse(dayName, m.captured(1), 1, 31);
    const int hour = FixField(m.capturedView(2));
    if (hour < 0 || hour > 23)
        return refuse(hourName, m.captured(2), 0, 23);
    r.Ok = true;
    r.Day = day;
    r.Hour = hour;
    return r;
}

int FixDateValue(const QString& shown)
{
    const TFixDateRead r = ReadFixDateText(shown);
    return r.Ok ? r.Day * 100 + r.Hour : -1;
}

// ------------------------------------------------------------------ window

TfrmMain::TfrmMain(const QStringList& arguments, const TPrompts& prompts,
                   QWidget* parent)
    : QMainWindow(parent), FPrompts(prompts)
{
    setObjectName(QStringLiteral("frmMain"));
    // A system that does not speak Russian gets the English texts.
    if (QLocale::system().language() != QLocale::Russian)
        SetCurLang(QStringLiteral("eng"));
    SelectQtTranslation();

    FCurrentFile = std::make_unique<TSBNFile>();
    FController = new TWriteController(FCurrentFile.get(), nullptr, this);
    meter = &FController->Meter();
    meter->setObjectName(QStringLiteral("meter"));
    FEditors = new TWriteEditors(this);
    FEditors->SetFile(FCurrentFile.get());
    connect(FEditors, &TWriteEditors::editError, this, [this](const QString& text) { ShowError(text); });

    CreateActions();
    CreateLayout();
    CreateMenus();
    CreateMeterLink();
    // Every edit of a grid shows in the caption and in the line actions.
    for (TWritePage* page : FPages) {
        page->SetErrorHandler([this](const QString& text) { ShowError(text); });
        for (TDBGrid* grid : page->findChildren<TDBGrid*>()) {
            TMemTableModel* model = grid->Model();
            connect(model, &QAbstractItemModel::modelReset, this, [this] { GridsChanged(); });
            connect(model, &QAbstractItemModel::dataChanged, this, [this] { GridsChanged(); });
            connect(model, &QAbstractItemModel::rowsInserted, this, [this] { GridsChanged(); });
            connect(model, &QAbstractItemModel::rowsRemoved, this, [this] { GridsChanged(); });
        }
    }

    // The command line: "/NOREG" in any case turns the settings off; any other
    // argument names the parameter file to open (the last one wins).
    for (const QString& a : arguments) {
        if (a.compare(QLatin1String("/NOREG"), Qt::CaseInsensitive) == 0)
            FUseRegistry = false;
        else
            FCommandLineFile = a;
    }
    if (FUseRegistry)
        ReadSettingsFromRegistry();
    // The meter types are part of the program, not of the settings: they are
    // loaded with /NOREG too.
    {
        const QString lcd = FindDataFile(
            QFileInfo(LCDFileNameFor(QCoreApplication::applicationFilePath())).fileName());
        if (!lcd.isEmpty())
            LoadLCDFile(lcd);
    }
    try {
        TranslateForm(this);
        FDiagramm->TranslateTexts();
    } catch (const std::exception& e) {
        qWarning("%s", e.what());
    }
    // The buttons beside the groups of the parameters page say only "write";
    // the menu shows the whole caption.
    for (QAction* a : {actSaveDst, actSaveDateTime, actSaveFixDateTime, actSaveOptions,
                       actSaveMeasurePeriod})
        a->setIconText(Tr("WriteGroupButton", QStringLiteral("Записать")));
    FPortScanner->ScanNow();

    pcMain->setCurrentIndex(0);
    SetFixDateTime(100);
    FChecked = false;
    NewFile();
    // A file opened at start shows its own clock mode; without one the PC
    // clock with its offset is chosen (a new file's mode).
    if (FCommandLineFile.isEmpty() || !QFileInfo::exists(FCommandLineFile) ||
        !OpenFile(FCommandLineFile)) {
        rbSystemDateTime->setChecked(true);
        DateTimeModeClicked();
    }
    meter->SetAutoClearUnusedJobs(true);
    GridsChanged();
    FCurrentFile->ResetChange();
    UpdateActions();
    UpdateCaption();
}

TfrmMain::~TfrmMain()
{
    timerDateTime->stop();
    pageTerminal->ClosePort();
    if (FUseRegistry)
        WriteSettingsToRegistry();
    // The grids observe the editors' tables: they go before the tables.
    delete takeCentralWidget();
}

void TfrmMain::CreateActions()
{
    // picture: our own picture of the action (desktop/icons/actions), theme:
    // the desktop theme's icon preferred to it.
    auto make = [this](const char* name, const QString& caption, const QString& hint,
                       const QKeySequence& key = QKeySequence(), const char* theme = nullptr,
                       const char* picture = nullptr) {
        auto* a = new QAction(caption, this);
        a->setObjectName(QString::fromLatin1(name));
        a->setToolTip(hint);
        a->setStatusTip(hint);
        if (!key.isEmpty())
            a->setShortcut(key);
        if (picture)
            a->setIcon(ActionIcon(QString::fromLatin1(picture), QString::fromLatin1(theme)));
        else if (theme && QIcon::hasThemeIcon(QString::fromLatin1(theme)))
            a->setIcon(QIcon::fromTheme(QString::fromLatin1(theme)));
        return a;
    };
    actFileNew = make("actFileNew", QStringLiteral("Новый файл"),
                      QStringLiteral("Создать новый файл параметризации"),
                      QKeySequence(QStringLiteral("Ctrl+N")), "document-new", "new");
    actFileOpen = make("actFileOpen", QStringLiteral("Открыть файл..."),
                       QStringLiteral("Открыть файл параметризации..."),
                       QKeySequence(QStringLiteral("Ctrl+O")), "document-open", "open");
    actFileSave = make("actFileSave", QStringLiteral("Сохранить файл"),
                       QStringLiteral("Сохранить файл параметризации на диске"),
                       QKeySequence(QStringLiteral("Ctrl+S")), "document-save", "save");
    actFileSaveAs =
        make("actFileSaveAs", QStringLiteral("Сохранить файл как..."),
             QStringLiteral("Сохранить файл параметризации на диске с новым именем..."),
             QKeySequence(), "document-save-as", "save-as");
    actExit = make("actExit", QStringLiteral("Выход"), QStringLiteral("Закрыть программу"),
                   QKeySequence(), "application-exit", "exit");
    actConnection = make("actConnection", QStringLiteral("Соединение..."),
                         QStringLiteral("Настройка соединения..."),
                         QKeySequence(QStringLiteral("Alt+C")), nullptr, "connection");
    actDisConnect = make("actDisConnect", QStringLiteral("Подключиться"),
                         QStringLiteral("Подключиться/отключиться от удаленного модема"),
                         QKeySequence(QStringLiteral("Ctrl+D")), nullptr, "connect");
    actAbout = make("actAbout", QStringLiteral("О программе..."),
                    QStringLiteral("Информация о версии программы и авторских правах..."),
                    QKeySequence(), "help-about", "about");
    actLineAdd = make("actLineAdd", QStringLiteral("Добавить строку"),
                      QStringLiteral("Добавить строку"), QKeySequence(), "list-add");
    actLineDel = make("actLineDel", QStringLiteral("Удалить строку"),
                      QStringLiteral("Удалить строку"), QKeySequence(), "list-remove");
    actSavePassword = make("actSavePassword", QStringLiteral("Записывать пароль"),
                           QStringLiteral("Пароль для доступа будет записан в файле."),
                           QKeySequence(), nullptr, "password");
    actSavePassword->setCheckable(true);

    actCheck = make("actCheck", QStringLiteral("Проверить"),
                    QStringLiteral("Соединиться с ТЕКУЩИМ счетчиком и определить его характеристики"));
    actMeterReadAll = make("actMeterReadAll", QStringLiteral("Прочитать все"),
                           QStringLiteral("Прочитать все параметры из ТЕКУЩЕГО счетчика"),
                           QKeySequence(QStringLiteral("Ctrl+R")));
    actReadParameters = make("actReadParameters", QStringLiteral("Прочитать параметры"),
                             QStringLiteral("Прочитать параметры из ТЕКУЩЕГО счетчика"));
    actReadScales = make("actReadScales", QStringLiteral("Прочитать тарифы"),
                         QStringLiteral("Прочитать тарифные расписания, каленадрь и специальные "
                                        "дни из ТЕКУЩЕГО счетчика"));
    actReadLCD = make("actReadLCD", QStringLiteral("Прочитать конфигурацию ЖКИ"),
                      QStringLiteral("Прочитать конфигурацию ЖКИ из ТЕКУЩЕГО счетчика"));
    actReadInfo = make("actReadInfo", QStringLiteral("Прочитать информацию"),
                       QStringLiteral("Прочитать параметры сети и другую информацию из счетчика"));
    actMeterWriteAll = make("actMeterWriteAll", QStringLiteral("Записать все..."),
                            QStringLiteral("Записать все параметры в счетчик..."),
                            QKeySequence(QStringLiteral("Ctrl+W")));
    actSaveParameters = make("actSaveParameters", QStringLiteral("Записать все параметры..."),
                             QStringLiteral("Записать все параметры с подтверждением паролей"));
    actSaveAddress = make("actSaveAddress", QStringLiteral("Адрес"),
                          QStringLiteral("Записать новый адрес в ТЕКУЩИЙ счетчик"));
    actSaveFullPassword =
        make("actSaveFullPassword", QStringLiteral("Пароль на полный доступ..."),
             QStringLiteral("Записать пароль для полного доступа (чтение и запись)..."));
    actSaveReadPassword = make("actSaveReadPassword", QStringLiteral("Пароль для чтения..."),
                               QStringLiteral("Записать пароль только для чтения..."));
    actSaveRemotePassword =
        make("actSaveRemotePassword", QStringLiteral("Пароль для удаленного доступа..."),
             QStringLiteral("Записать пароль для удаленного доступа..."));
    actSaveDst = make("actSaveDst", QStringLiteral("Переход на летнее время"),
                      QStringLiteral("Записать разрешение/запрет перехода на летнее/зимнее время"));
    actSaveDateTime = make("actSaveDateTime", QStringLiteral("Дату и время"),
                           QStringLiteral("Записать время и дату"));
    actSaveFixDateTime = make("actSaveFixDateTime", QStringLiteral("Число и время фиксации"),
                              QStringLiteral("Записать число и время фиксации показаний"));
    actSaveOptions = make("actSaveOptions", QStringLiteral("Записать конфигурацию"),
                          QStringLiteral("Записать конфигурацию в счетчик"));
    actSaveMeasurePeriod = make("actSaveMeasurePeriod", QStringLiteral("Записать интервал усреднения"),
                                QStringLiteral("Записать интервал усреднения в счетчик"));
    actSaveVoltageMaxLimit = make("actSaveVoltageMaxLimit",
                                  QStringLiteral("Записать лимит напряжения"), QString());
    actSaveActivePowerMaxLimit = make("actSaveActivePowerMaxLimit",
                                      QStringLiteral("Записать лимит активной мощности"), QString());
    actSaveActiveEnergyMaxLimit = make("actSaveActiveEnergyMaxLimit",
                                       QStringLiteral("Записать лимит активной энергии"), QString());
    actSaveScales = make("actSaveScales", QStringLiteral("Записать тарифы"),
                         QStringLiteral("Записать в счетчик тарифные расписания, календарь и "
                                        "специальные дни"));
    actSaveLCD = make("actSaveLCD", QStringLiteral("Записать конфигурацию ЖКИ"),
                      QStringLiteral("Записать конфигурацию ЖКИ в счетчик"));

    connect(actFileNew, &QAction::triggered, this,
            [this] { Guarded("FileNew", [this] { actFileNewExecute(); }); });
    connect(actFileOpen, &QAction::triggered, this,
            [this] { Guarded("FileOpen", [this] { actFileOpenExecute(); }); });
    connect(actFileSave, &QAction::triggered, this,
            [this] { Guarded("FileSave", [this] { actFileSaveExecute(); }); });
    connect(actFileSaveAs, &QAction::triggered, this,
            [this] { Guarded("FileSaveAs", [this] { actFileSaveAsExecute(); }); });
    connect(actExit, &QAction::triggered, this, &QWidget::close);
    connect(actAbout, &QAction::triggered, this, [this] { DoAbout(TAboutProgram::Writer, this); });
    connect(actLineAdd, &QAction::triggered, this,
            [this] { Guarded("LineAdd", [this] { actLineAddExecute(); }); });
    connect(actLineDel, &QAction::triggered, this,
            [this] { Guarded("LineDel", [this] { actLineDelExecute(); }); });
    connect(actSavePassword, &QAction::toggled, this, [this](bool on) {
        if (FAutoUpdate)
            return;
        FCurrentFile->SetStorePassword(on);
        Stored();
    });
    connect(qApp, &QApplication::focusChanged, this, [this] { UpdateLineActions(); });
}

void TfrmMain::CreateLayout()
{
    resize(1100, 740);
    auto* split = new QSplitter(Qt::Horizontal, this);
    split->setObjectName(QStringLiteral("splMain"));
    setCentralWidget(split);

    // The side panel with its four groups.
    panLeft = new QScrollArea(split);
    panLeft->setObjectName(QStringLiteral("panLeft"));
    panLeft->setWidgetResizable(true);
    panLeft->setFrameShape(QFrame::NoFrame);
    auto* panel = new QWidget;
    auto* left = new QVBoxLayout(panel);
    left->setContentsMargins(4, 4, 4, 4);
    left->setSpacing(2);
    auto group = [](QWidget*& w) {
        w = new QWidget;
        auto* l = new QVBoxLayout(w);
        l->setContentsMargins(6, 2, 2, 6);
        l->setSpacing(0);
        return l;
    };

    QWidget* file = nullptr;
    QVBoxLayout* fileLayout = group(file);
    for (QAction* a : {actFileNew, actFileOpen, actFileSave, actFileSaveAs})
        fileLayout->addWidget(ActionButton(a));
    grpFile = AddGroup(left, QStringLiteral("grpFile"), QStringLiteral("Файл"), file);

    QWidget* conn = nullptr;
    QVBoxLayout* connLayout = group(conn);
    labPort = new QLabel(conn);
    labPort->setObjectName(QStringLiteral("labPort"));
    labPort->setWordWrap(true);
    connLayout->addWidget(labPort);
    connLayout->addWidget(ActionButton(actConnection));
    labPhone = new QLabel(QStringLiteral("Номер телефона:"), conn);
    labPhone->setObjectName(QStringLiteral("labPhone"));
    edPhone = new QComboBox(conn);
    edPhone->setObjectName(QStringLiteral("edPhone"));
    edPhone->setEditable(true);
    edPhone->setInsertPolicy(QComboBox::NoInsert);
    connLayout->addWidget(labPhone);
    connLayout->addWidget(edPhone);
    connLayout->addWidget(ActionButton(actDisConnect));
    panAddress = new TAddressPanel(*FEditors, conn);
    panAddress->setObjectName(QStringLiteral("panAddress"));
    connLayout->addWidget(panAddress);
    auto* labPassword = new QLabel(QStringLiteral("Пароль доступа:"), conn);
    labPassword->setObjectName(QStringLiteral("labPassword"));
    edPassword = new QLineEdit(conn);
    edPassword->setObjectName(QStringLiteral("edPassword"));
    edPassword->setEchoMode(QLineEdit::Password);
    edPassword->setToolTip(
        QStringLiteral("Оставьте это поле пустым для использования заводского пароля"));
    cbSavePassword = new QCheckBox(actSavePassword->text(), conn);
    cbSavePassword->setObjectName(QStringLiteral("cbSavePassword"));
    cbSavePassword->setToolTip(actSavePassword->toolTip());
    connect(cbSavePassword, &QCheckBox::toggled, actSavePassword, &QAction::setChecked);
    connect(actSavePassword, &QAction::toggled, cbSavePassword, &QCheckBox::setChecked);
    connLayout->addWidget(labPassword);
    connLayout->addWidget(edPassword);
    connLayout->addWidget(cbSavePassword);
    grpConn = AddGroup(left, QStringLiteral("grpConn"), QStringLiteral("Подключение"), conn);

    QWidget* read = nullptr;
    QVBoxLayout* readLayout = group(read);
    readLayout->addWidget(ActionButton(actMeterReadAll));
    readLayout->addWidget(ActionButton(actReadParameters, QStringLiteral("Параметры"), "butReadParameters"));
    readLayout->addWidget(ActionButton(actReadScales, QStringLiteral("Тарифы"), "butReadScales"));
    readLayout->addWidget(ActionButton(actReadLCD, QStringLiteral("ЖКИ"), "butReadLCD"));
    grpRead = AddGroup(left, QStringLiteral("grpRead"), QStringLiteral("Чтение"), read);

    QWidget* write = nullptr;
    QVBoxLayout* writeLayout = group(write);
    writeLayout->addWidget(ActionButton(actMeterWriteAll));
    writeLayout->addWidget(ActionButton(actSaveParameters, QStringLiteral("Параметры"), "butSaveParameters"));
    writeLayout->addWidget(ActionButton(actSaveScales, QStringLiteral("Тарифы"), "butSaveScales"));
    writeLayout->addWidget(ActionButton(actSaveLCD, QStringLiteral("ЖКИ"), "butSaveLCD"));
    grpWrite = AddGroup(left, QStringLiteral("grpWrite"), QStringLiteral("Запись"), write);
    left->addStretch(1);
    panLeft->setWidget(panel);
    panLeft->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    panLeft->setMinimumWidth(panel->sizeHint().width() +
                             panLeft->verticalScrollBar()->sizeHint().width());

    // The pages, in their fixed order.
    pcMain = new QTabWidget(split);
    pcMain->setObjectName(QStringLiteral("pcMain"));
    auto page = [this](const char* name, const QString& caption) {
        return AddPage(pcMain, name, caption);
    };
    tabParameters = page("tabParameters", QStringLiteral("Параметры"));
    tabParameters->layout()->addWidget(CreateParametersPage());
    tabInfo = page("tabInfo", QStringLiteral("Информация *"));
    {
        // The information is read from here (and from the meter menu).
        auto* bar = new QHBoxLayout;
        butReadInfo = new QToolButton(tabInfo);
        butReadInfo->setDefaultAction(actReadInfo);
        butReadInfo->setToolButtonStyle(Qt::ToolButtonTextOnly);
        bar->addWidget(butReadInfo);
        bar->addStretch(1);
        static_cast<QVBoxLayout*>(tabInfo->layout())->addLayout(bar);
    }
    FDiagramm = new TframeDiagramm(tabInfo);
    FDiagramm->setObjectName(QStringLiteral("FDiagramm"));
    tabInfo->layout()->addWidget(FDiagramm);
    tabScales = page("tabScales", QStringLiteral("Тарифные расписания *"));
    pageScales = new TScalesPage(*FEditors, tabScales);
    tabScales->layout()->addWidget(pageScales);
    tabCalendar = page("tabCalendar", QStringLiteral("Календарь *"));
    pageCalendar = new TCalendarPage(*FEditors, tabCalendar);
    tabCalendar->layout()->addWidget(pageCalendar);
    tabSpecDays = page("tabSpecDays", QStringLiteral("Специальные дни *"));
    pageSpecDays = new TSpecDaysPage(*FEditors, tabSpecDays);
    tabSpecDays->layout()->addWidget(pageSpecDays);
    tabLCD = page("tabLCD", QStringLiteral("ЖКИ *"));
    pageLCD = new TLCDPage(*FEditors, tabLCD);
    tabLCD->layout()->addWidget(pageLCD);
    FPages = {pageScales, pageCalendar, pageSpecDays, pageLCD, panAddress};
    // Every grid has the pop-up menu with the line and edit actions.
    pmGrid = new TGridMenu({actLineAdd, actLineDel}, this);
    for (TWritePage* p : FPages)
        for (TDBGrid* grid : p->findChildren<TDBGrid*>())
            pmGrid->Attach(grid);
    pmGrid->Attach(FDiagramm->gridInfo);
    tabTerminal = page("tabTerminal", QStringLiteral("Терминал"));
    pageTerminal = new TTerminalPage(tabTerminal);
    pageTerminal->setObjectName(QStringLiteral("pageTerminal"));
    pageTerminal->ShowMessage = [this](const QString& text) { ShowError(text); };
    tabTerminal->layout()->addWidget(pageTerminal);
    tabLog = page("tabLog", QStringLiteral("История обмена"));

    split->addWidget(panLeft);
    split->addWidget(pcMain);
    split->setStretchFactor(1, 1);
    split->setSizes({WriteSettings::PanelDefault, 900});

    labStatusMeter = new QLabel(this);
    labStatusMeter->setObjectName(QStringLiteral("labStatusMeter"));
    labStatusMeter->setFixedWidth(250);
    labStatusHint = new QLabel(this);
    labStatusHint->setObjectName(QStringLiteral("labStatusHint"));
    statusBar()->addWidget(labStatusMeter);
    statusBar()->addWidget(labStatusHint, 1);
    // The hint of the control under the mouse goes to panel 1.
    ShowHintsIn(statusBar(), labStatusHint);

    connect(edPassword, &QLineEdit::textChanged, this,
            [this](const QString& t) { meter->SetMeterPassword(t); });
    connect(edPhone, &QComboBox::editTextChanged, this, [this](const QString& t) {
        if (FAutoUpdate)
            return;
        FCurrentFile->SetPhoneNumber(t);
        Stored();
    });
}

QWidget* TfrmMain::CreateParametersPage()
{
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("sbParameters"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget;
    auto* grid = new QGridLayout(body);
    scroll->setWidget(body);

    // Every text box takes digits only, at most 8.
    auto* digits =
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d{0,8}")), this);
    auto digitBox = [&](const char* name, bool masked, QWidget* parent) {
        auto* e = new QLineEdit(parent);
        e->setObjectName(QString::fromLatin1(name));
        e->setMaxLength(8);
        e->setValidator(digits);
        e->setToolTip(QStringLiteral("8-ми значное число"));
        if (masked)
            e->setEchoMode(QLineEdit::Password);
        return e;
    };
    auto box = [](const char* name, const QString& title) {
        auto* g = new QGroupBox(title);
        g->setObjectName(QString::fromLatin1(name));
        return g;
    };
    auto editWithButton = [&](QGroupBox* g, QLineEdit* edit, QAction* action) {
        auto* l = new QHBoxLayout(g);
        l->addWidget(edit, 1);
        auto* b = new QToolButton(g);
        b->setDefaultAction(action);
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        l->addWidget(b);
    };
    edPassword->setValidator(digits);
    edPassword->setMaxLength(8);

    auto* gbNewAddress = box("gbNewAddress", QStringLiteral("Новый адрес счетчика"));
    gbNewAddress->setToolTip(QStringLiteral(
        "Новый адрес счетчика. Доступно, когда поисходит запись только в один счетчик."));
    edNewAddress = digitBox("edNewAddress", false, gbNewAddress);
    editWithButton(gbNewAddress, edNewAddress, actSaveAddress);

    auto* gbFullPassword = box("gbFullPassword", QStringLiteral("Пароль для полного доступа"));
    edFullPassword = digitBox("edFullPassword", true, gbFullPassword);
    editWithButton(gbFullPassword, edFullPassword, actSaveFullPassword);
    auto* gbReadPassword = box("gbReadPassword", QStringLiteral("Пароль для только для чтения"));
    edReadPassword = digitBox("edReadPassword", true, gbReadPassword);
    editWithButton(gbReadPassword, edReadPassword, actSaveReadPassword);
    auto* gbRemotePassword =
        box("gbRemotePassword", QStringLiteral("Пароль для удаленного доступа"));
    edRemotePassword = digitBox("edRemotePassword", true, gbRemotePassword);
    editWithButton(gbRemotePassword, edRemotePassword, actSaveRemotePassword);

    // The write of a group's own setting, beside it.
    auto writeButton = [](QWidget* parent, QAction* action) {
        auto* b = new QToolButton(parent);
        b->setDefaultAction(action);
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        return b;
    };
    auto* gbDST = box("gbDST", QStringLiteral("Переход на летнее время *"));
    cbDST = new QComboBox(gbDST);
    cbDST->setObjectName(QStringLiteral("cbDST"));
    cbDST->addItems({QStringLiteral("Не применяется"), QStringLiteral("Применяется")});
    {
        auto* l = new QHBoxLayout(gbDST);
        l->addWidget(cbDST, 1);
        l->addWidget(writeButton(gbDST, actSaveDst));
    }

    auto* gbConfig = box("gbConfig", QStringLiteral(" Конфигурация счетчика *"));
    auto* configLayout = new QVBoxLayout(gbConfig);
    const std::pair<QCheckBox**, const char16_t*> configBoxes[] = {
        {&CheckBox1, u"Разрешить программирование без нажатия кнопки"},
        {&CheckBox2, u"Разрешить чтение данных без пароля"},
        {&CheckBox3, u"Разрешить обнулять данные по месяцам и дням"},
        {&CheckBox4, u"Задержка ответа 15 сек вместо 2-ух сек"},
        {&CheckBox5, u"Разрешить включение нагрузки вручную"},
        {&CheckBox6, u"Включение нагрузки автоматически через 1 мин"},
    };
    int n = 1;
    for (const auto& [field, caption] : configBoxes) {
        *field = new QCheckBox(QString::fromUtf16(caption), gbConfig);
        (*field)->setObjectName(QStringLiteral("CheckBox%1").arg(n++));
        configLayout->addWidget(*field);
        connect(*field, &QCheckBox::toggled, this,
                [this, box = *field] { Guarded("CheckBoxClick", [this, box] { StoreEdit(box); }); });
    }
    configLayout->addWidget(writeButton(gbConfig, actSaveOptions), 0, Qt::AlignRight);

    auto* gbDateTime = box("gbDateTime", QStringLiteral("Время и дата *"));
    auto* dtLayout = new QGridLayout(gbDateTime);
    rbUserDateTime = new QRadioButton(QStringLiteral("Пользовательские"), gbDateTime);
    rbUserDateTime->setObjectName(QStringLiteral("rbUserDateTime"));
    edUserDate = new QDateEdit(QDate::currentDate(), gbDateTime);
    edUserDate->setObjectName(QStringLiteral("edUserDate"));
    edUserDate->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    edUserDate->setCalendarPopup(true);
    edUserTime = new QTimeEdit(QTime::currentTime(), gbDateTime);
    edUserTime->setObjectName(QStringLiteral("edUserTime"));
    edUserTime->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    rbSystemDateTime = new QRadioButton(QStringLiteral("Системные\r\nсо смещением"), gbDateTime);
    rbSystemDateTime->setObjectName(QStringLiteral("rbSystemDateTime"));
    // The language file keeps no leading blank: it is put here.
    const QString hours = QLatin1Char(' ') + Tr("WriteHoursSuffix", QStringLiteral("час"));
    const QString seconds = QLatin1Char(' ') + Tr("WriteSecondsSuffix", QStringLiteral("сек"));
    edTimeZone = SpinBox("edTimeZone", -12, 12, hours, gbDateTime);
    edTimeZone->setToolTip(
        Tr("WriteTimeZoneHint", QStringLiteral("Смещение в часах от системного времени")));
    dtLayout->addWidget(rbUserDateTime, 0, 0);
    dtLayout->addWidget(edUserDate, 0, 1);
    dtLayout->addWidget(edUserTime, 0, 2);
    dtLayout->addWidget(rbSystemDateTime, 1, 0);
    dtLayout->addWidget(edTimeZone, 1, 1);
    dtLayout->addWidget(writeButton(gbDateTime, actSaveDateTime), 1, 2, Qt::AlignRight);
    timerDateTime = new QTimer(this);
    timerDateTime->setObjectName(QStringLiteral("timerDateTime"));
    timerDateTime->setInterval(1000);
    connect(timerDateTime, &QTimer::timeout, this, &TfrmMain::timerDateTimeTimer);
    for (QRadioButton* rb : {rbUserDateTime, rbSystemDateTime})
        connect(rb, &QRadioButton::clicked, this,
                [this] { Guarded("rbDateTimeClick", [this] { DateTimeModeClicked(); }); });
    auto userChanged = [this](const QObject* box) {
        if (rbUserDateTime->isChecked())
            Guarded("edUserDateTimeChange", [this, box] { StoreEdit(box); });
    };
    connect(edUserDate, &QDateEdit::dateChanged, this,
            [this, userChanged] { userChanged(edUserDate); });
    connect(edUserTime, &QTimeEdit::timeChanged, this,
            [this, userChanged] { userChanged(edUserTime); });
    connect(edTimeZone, &QSpinBox::valueChanged, this,
            [this] { Guarded("edTimeZoneChange", [this] { StoreEdit(edTimeZone); }); });

    auto* gbFixDate = box("gbFixDate", QStringLiteral("Дата и время фиксации показаний *"));
    edFixDate = new QLineEdit(gbFixDate);
    edFixDate->setObjectName(QStringLiteral("edFixDate"));
    edFixDate->setInputMask(FixDateInputMask());
    edFixDate->setText(FixDateText(100));
    edFixDate->installEventFilter(this);
    {
        auto* l = new QHBoxLayout(gbFixDate);
        l->addWidget(edFixDate, 1);
        l->addWidget(writeButton(gbFixDate, actSaveFixDateTime));
    }
    connect(edFixDate, &QLineEdit::textChanged, this,
            [this] { Guarded("edFixDateChange", [this] { StoreEdit(edFixDate); }); });

    auto* gbDemand = box("gbDemand", QStringLiteral(" Интервал усреднения макс мощности *"));
    seDemand = SpinBox("seDemand", 1, 60, QString(), gbDemand);
    {
        auto* l = new QHBoxLayout(gbDemand);
        l->addWidget(seDemand, 1);
        l->addWidget(writeButton(gbDemand, actSaveMeasurePeriod));
    }
    connect(cbDST, &QComboBox::currentIndexChanged, this,
            [this] { Guarded("cbDSTChange", [this] { StoreEdit(cbDST); }); });
    connect(seDemand, &QSpinBox::valueChanged, this,
            [this] { Guarded("seDemandChange", [this] { StoreEdit(seDemand); }); });

    // The limits: a check box, then a line of captioned spin boxes.
    const QString valueHint = Tr("WriteLimitValueHint", QStringLiteral("0 = лимит отключен"));
    const QString timeHint =
        Tr("WriteLimitTimeHint", QStringLiteral("Через сколько секунд сработает лимит"));
    const QString coefHint = Tr("WriteLimitCoefHint", QStringLiteral("Коэффициент от лимита, при "
                                                               "превышении которого счетчик будет "
                                                               "мигать подсветкой ЖКИ"));
    auto limitBox = [&](const char* name, const char* checkName, const QString& title,
                        QCheckBox*& check) {
        auto* g = box(name, QString());
        auto* l = new QGridLayout(g);
        check = new QCheckBox(title, g);
        check->setObjectName(QString::fromLatin1(checkName));
        l->addWidget(check, 0, 0, 1, 3);
        connect(check, &QCheckBox::clicked, this, [this, check] {
            Guarded("LimitClick", [this, check] { LimitClicked(check); });
        });
        return l;
    };
    auto limitEdit = [&](QGridLayout* l, int column, const QString& caption, QSpinBox* spin,
                         const QString& hint) {
        auto* label = new QLabel(caption, l->parentWidget());
        label->setObjectName(QStringLiteral("lab") + spin->objectName().mid(2));
        spin->setToolTip(hint);
        l->addWidget(label, 1, column);
        l->addWidget(spin, 2, column);
    };
    QGridLayout* voltage = limitBox("gbVoltageLimit", "cbVoltageMaxLimit",
                                    QStringLiteral("Лимит(ы) напряжения *"), cbVoltageMaxLimit);
    seVoltageMin = SpinBox("seVoltageMin", 0, 207, QStringLiteral(" V"), nullptr);
    seVoltageMax = SpinBox("seVoltageMax", 253, 420, QStringLiteral(" V"), nullptr);
    seVoltageMaxSeconds = SpinBox("seVoltageMaxSeconds", 1, 3600, seconds, nullptr);
    limitEdit(voltage, 0, QStringLiteral("Минимум"), seVoltageMin, valueHint);
    limitEdit(voltage, 1, QStringLiteral("Максимум"), seVoltageMax, valueHint);
    limitEdit(voltage, 2, QStringLiteral("Время"), seVoltageMaxSeconds, timeHint);
    QGridLayout* power =
        limitBox("gbActivePowerLimit", "cbActivePowerMaxLimit",
                 QStringLiteral("Лимит активной мощности (max) *"), cbActivePowerMaxLimit);
    seActivePowerMax = SpinBox("seActivePowerMax", 0, 65000, QStringLiteral(" W"), nullptr);
    seActivePowerMaxSeconds =
        SpinBox("seActivePowerMaxSeconds", 1, 3600, seconds, nullptr);
    seActivePowerMaxCoef = SpinBox("seActivePowerMaxCoef", 50, 99, QStringLiteral(" %"), nullptr);
    seActivePowerMaxCoef->setValue(90);
    limitEdit(power, 0, QStringLiteral("Значение"), seActivePowerMax, valueHint);
    limitEdit(power, 1, QStringLiteral("Время"), seActivePowerMaxSeconds, timeHint);
    limitEdit(power, 2, QStringLiteral("Коэффициент"), seActivePowerMaxCoef, coefHint);
    QGridLayout* energy =
        limitBox("gbActiveEnergyLimit", "cbActiveEnergyMaxLimit",
                 QStringLiteral("Лимит активной энергии (max) *"), cbActiveEnergyMaxLimit);
    seActiveEnergyMaxLimit =
        SpinBox("seActiveEnergyMaxLimit", 0, 65000, QStringLiteral(" kWh"), nullptr);
    seActiveEnergyMaxCoef = SpinBox("seActiveEnergyMaxCoef", 50, 99, QStringLiteral(" %"), nullptr);
    seActiveEnergyMaxCoef->setValue(90);
    limitEdit(energy, 0, QStringLiteral("Значение"), seActiveEnergyMaxLimit, valueHint);
    limitEdit(energy, 1, QStringLiteral("Коэффициент"), seActiveEnergyMaxCoef, coefHint);
    for (QSpinBox* s : {seVoltageMin, seVoltageMax, seVoltageMaxSeconds, seActivePowerMax,
                        seActivePowerMaxSeconds, seActiveEnergyMaxLimit, seActiveEnergyMaxCoef})
        connect(s, &QSpinBox::valueChanged, this,
                [this, s] { Guarded("UpdateLimit", [this, s] { StoreEdit(s); }); });
    // The limits' write buttons.
    auto limitButton = [](QGridLayout* l, QAction* action) {
        auto* b = new QToolButton(l->parentWidget());
        b->setDefaultAction(action);
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        l->addWidget(b, 3, 0, 1, 3, Qt::AlignRight);
    };
    limitButton(voltage, actSaveVoltageMaxLimit);
    limitButton(power, actSaveActivePowerMaxLimit);
    limitButton(energy, actSaveActiveEnergyMaxLimit);

    // Two columns: the address, the passwords and the clock left; the
    // meter's configuration and limits right.
    auto* leftColumn = new QVBoxLayout;
    for (QGroupBox* g : {gbNewAddress, gbFullPassword, gbReadPassword, gbRemotePassword, gbDST,
                         gbDateTime, gbFixDate, gbDemand})
        leftColumn->addWidget(g);
    leftColumn->addStretch(1);
    auto* rightColumn = new QVBoxLayout;
    rightColumn->addWidget(gbConfig);
    for (QGridLayout* l : {voltage, power, energy})
        rightColumn->addWidget(l->parentWidget());
    rightColumn->addStretch(1);
    grid->addLayout(leftColumn, 0, 0);
    grid->addLayout(rightColumn, 0, 1);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    return scroll;
}

void TfrmMain::CreateMenus()
{
    QMenu* file = menuBar()->addMenu(QStringLiteral("&Файл"));
    file->setObjectName(QStringLiteral("mnuFile"));
    file->addActions({actFileNew, actFileOpen, actFileSave, actFileSaveAs});
    file->addSeparator();
    file->addAction(actExit);
    QMenu* meterMenu = menuBar()->addMenu(QStringLiteral("&Счетчик"));
    meterMenu->setObjectName(QStringLiteral("mnuMeter"));
    meterMenu->addAction(actConnection);
    meterMenu->addAction(actDisConnect);
    meterMenu->addAction(actCheck);
    meterMenu->addSeparator();
    // Every reading and writing action is in the menu, also those whose
    // button is on a page that is not shown.
    QMenu* readMenu = meterMenu->addMenu(QStringLiteral("Прочитать из счетчика"));
    readMenu->setObjectName(QStringLiteral("mnuRead"));
    readMenu->addAction(actMeterReadAll);
    readMenu->addSeparator();
    readMenu->addActions({actReadParameters, actReadScales, actReadLCD, actReadInfo});
    QMenu* writeMenu = meterMenu->addMenu(QStringLiteral("Записать в счетчик"));
    writeMenu->setObjectName(QStringLiteral("mnuWrite"));
    writeMenu->addAction(actMeterWriteAll);
    writeMenu->addAction(actSaveParameters);
    writeMenu->addSeparator();
    writeMenu->addActions({actSaveAddress, actSaveFullPassword, actSaveReadPassword,
                           actSaveRemotePassword});
    writeMenu->addSeparator();
    writeMenu->addActions({actSaveDst, actSaveDateTime, actSaveFixDateTime, actSaveOptions,
                           actSaveMeasurePeriod});
    writeMenu->addSeparator();
    writeMenu->addActions({actSaveVoltageMaxLimit, actSaveActivePowerMaxLimit,
                           actSaveActiveEnergyMaxLimit});
    writeMenu->addSeparator();
    writeMenu->addActions({actSaveScales, actSaveLCD});
    QMenu* help = menuBar()->addMenu(QStringLiteral("&?"));
    help->setObjectName(QStringLiteral("mnuHelp"));
    help->addAction(actAbout);
}

// ------------------------------------------------------------------ settings

void TfrmMain::ReadSettingsFromRegistry()
{
    namespace S = WriteSettings;
    QSettings s(QString::fromLatin1(S::Organization), QString::fromLatin1(S::Application));
    s.beginGroup(QString::fromLatin1(S::Group));
    ReadWindowBounds(s, *this);
    FPortNumber = s.value(S::Port, -1).toInt();
    FPortPath = s.value(S::PortPath).toString();
    FConnectionType = std::clamp(s.value(S::Type, 0).toInt(), 0, 3);
    ReadPhones(s, *edPhone);
    meter->SetModemInitialization(s.value(S::ModemIni).toString());
    meter->SetTCPAddress(s.value(S::NetAddr).toString());
    FDiagramm->SetNoteWidth(s.value(S::Info, 400).toInt());
    FDiagramm->SetInfoHeight(s.value(S::Diagramm, 400).toInt());
    pageLCD->gridLCD->RestoreLayout(s, QString::fromLatin1(S::GridLCD));
    panAddress->gridAddress->RestoreLayout(s, QString::fromLatin1(S::GridAddress));
    // The terminal port's settings live beside the group, under the program's key.
    QSettings program(QString::fromLatin1(S::Organization), QString::fromLatin1(S::Application));
    pageTerminal->LoadSettings(program, QString::fromLatin1(TerminalSettingsGroup));
}

void TfrmMain::WriteSettingsToRegistry()
{
    namespace S = WriteSettings;
    QSettings s(QString::fromLatin1(S::Organization), QString::fromLatin1(S::Application));
    s.beginGroup(QString::fromLatin1(S::Group));
    WriteWindowBounds(s, *this);
    s.setValue(S::Port, FPortNumber);
    s.setValue(S::PortPath, FPortPath);
    s.setValue(S::Type, FConnectionType);
    WritePhones(s, *edPhone);
    s.setValue(S::ModemIni, meter->ModemInitialization());
    s.setValue(S::NetAddr, meter->TCPAddress());
    if (auto* split = qobject_cast<QSplitter*>(centralWidget()))
        s.setValue(S::Panel, split->sizes().value(0, S::PanelDefault));
    s.setValue(S::Info, FDiagramm->NoteWidth());
    s.setValue(S::Diagramm, FDiagramm->InfoHeight());
    s.setValue(S::ConnCollapsed, !grpConn->isChecked());
    s.setValue(S::ReadCollapsed, !grpRead->isChecked());
    s.setValue(S::WriteCollapsed, !grpWrite->isChecked());
    s.setValue(S::FileCollapsed, !grpFile->isChecked());
    pageLCD->gridLCD->SaveLayout(s, QString::fromLatin1(S::GridLCD));
    panAddress->gridAddress->SaveLayout(s, QString::fromLatin1(S::GridAddress));
    QSettings program(QString::fromLatin1(S::Organization), QString::fromLatin1(S::Application));
    pageTerminal->SaveSettings(program, QString::fromLatin1(TerminalSettingsGroup));
}

void TfrmMain::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (FIsFirstActivate)
        QMetaObject::invokeMethod(this, &TfrmMain::FirstActivate, Qt::QueuedConnection);
}

void TfrmMain::FirstActivate()
{
    if (!FIsFirstActivate)
        return;
    FIsFirstActivate = false;
    // The panel's width is read even when the settings are otherwise off.
    namespace S = WriteSettings;
    QSettings s(QString::fromLatin1(S::Organization), QString::fromLatin1(S::Application));
    s.beginGroup(QString::fromLatin1(S::Group));
    const int panel = s.value(S::Panel, S::PanelDefault).toInt();
    if (auto* split = qobject_cast<QSplitter*>(centralWidget()))
        split->setSizes({panel, std::max(width() - panel, 200)});
    panLeft->verticalScrollBar()->setValue(0);
    if (!PortValid())
        Guarded("Connection", [this] { actConnectionExecute(); });
}

// ------------------------------------------------------------------ prompts

void TfrmMain::ShowError(const QString& text)
{
    ShowErrorBox(FPrompts, this, text);
}

void TfrmMain::Guarded(const char* where, const std::function<void()>& handler)
{
    // An error that escaped is kept in the exception log and shown once.
    ::Guarded(where, handler, [this](const QString& text) {
        AppendExceptionLog(text);
        ShowError(text);
    });
}

// ------------------------------------------------------------------ properties

void TfrmMain::SetPhases(int phases)
{
    FPhases = phases == 3 ? 3 : 1;
    FDiagramm->SetPhases(uint8_t(FPhases));
}

int TfrmMain::FixDateTime() const
{
    return FixDateValue(edFixDate->displayText());
}

TFixDateRead TfrmMain::ReadFixDate() const
{
    return ReadFixDateText(edFixDate->displayText());
}

void TfrmMain::SetFixDateTime(int value)
{
    edFixDate->setText(FixDateText(value));
}

uint8_t TfrmMain::ConfigByte() const
{
    uint8_t b = 0;
    int bit = 0;
    for (QCheckBox* c : {CheckBox1, CheckBox2, CheckBox3, CheckBox4, CheckBox5, CheckBox6}) {
        if (c->isChecked())
            b |= uint8_t(1 << bit);
        ++bit;
    }
    return b;
}

void TfrmMain::SetConfigByte(uint8_t value)
{
    {
        const bool was = FAutoUpdate;
        FAutoUpdate = true;
        int bit = 0;
        for (QCheckBox* c : {CheckBox1, CheckBox2, CheckBox3, CheckBox4, CheckBox5, CheckBox6})
            c->setChecked(value & (1 << bit++));
        FAutoUpdate = was;
    }
    // Bits 6 and 7 are never set.
    FCurrentFile->SetConfigByte(ConfigByte());
    Stored();
}

TDateTime TfrmMain::UserDateTime() const
{
    const QTime t = edUserTime->time();
    return QDateToDateTime(edUserDate->date()) + EncodeTime(t.hour(), t.minute(), t.second());
}

int TfrmMain::LimitVersion() const
{
    return FController->Capabilities().LimitVersion;
}

void TfrmMain::SetLimitVersion(int version)
{
    FController->SetLimitVersion(version);
    UpdateLimitControls();
    UpdateActions();
}

QString TfrmMain::MeterType() const
{
    return pageLCD->cbMeterType->currentText();
}

// ------------------------------------------------------------------ editors to file

void TfrmMain::Stored()
{
    UpdateCaption();
}

void TfrmMain::StoreEdit(const QObject* box)
{
    if (FAutoUpdate)
        return;
    TSBNFile& f = *FCurrentFile;
    auto limit = [&](TLimitRecord l, const QObject* enabled, const QSpinBox* value,
                     const QSpinBox* seconds, const QSpinBox* coef) {
        if (box == enabled)
            l.Enabled = static_cast<const QCheckBox*>(enabled)->isChecked();
        else if (box == value)
            l.Value = value->value();
        else if (seconds && box == seconds)
            l.Seconds = seconds->value();
        else if (coef && box == coef)
            l.CoefIndication = coef->value();
        return l;
    };
    if (box == CheckBox1 || box == CheckBox2 || box == CheckBox3 || box == CheckBox4 ||
        box == CheckBox5 || box == CheckBox6) {
        f.SetConfigByte(ConfigByte());
    } else if (box == cbDST) {
        f.SetTimeZoneChange(cbDST->currentIndex() == 1);
    } else if (box == edFixDate) {
        // A text that is not a whole day and hour stays out of the file: the
        // box says so when it is left, and no write starts while it holds it.
        const TFixDateRead fix = ReadFixDate();
        if (!fix.Ok)
            return;
        f.SetFixDate(TFixDate{uint8_t(fix.Day), uint8_t(fix.Hour)});
    } else if (box == seDemand) {
        f.SetMeasurePeriod(uint8_t(seDemand->value()));
    } else if (box == rbUserDateTime || box == rbSystemDateTime || box == edUserDate ||
               box == edUserTime || box == edTimeZone) {
        TDateTimeRecord dt = f.DateTime();
        dt.ByUser = rbUserDateTime->isChecked();
        if (dt.ByUser && box != edTimeZone)
            dt.DateTime = UserDateTime();
        if (box == edTimeZone)
            dt.Timezone = edTimeZone->value();
        if (!dt.ByUser)
            ClockOffsetHours = dt.Timezone;
        f.SetDateTime(dt);
    } else if (box == cbVoltageMaxLimit || box == seVoltageMax || box == seVoltageMin ||
               box == seVoltageMaxSeconds) {
        // The voltage group: one check box and one time for both limits.
        f.SetVoltageMaxLimit(
            limit(f.VoltageMaxLimit(), cbVoltageMaxLimit, seVoltageMax, seVoltageMaxSeconds, nullptr));
        f.SetVoltageMinLimit(
            limit(f.VoltageMinLimit(), cbVoltageMaxLimit, seVoltageMin, seVoltageMaxSeconds, nullptr));
    } else if (box == cbActivePowerMaxLimit || box == seActivePowerMax ||
               box == seActivePowerMaxSeconds) {
        // The coefficient box is not part of the file; the file keeps its own.
        f.SetActivePowerMaxLimit(limit(f.ActivePowerMaxLimit(), cbActivePowerMaxLimit,
                                       seActivePowerMax, seActivePowerMaxSeconds, nullptr));
    } else if (box == cbActiveEnergyMaxLimit || box == seActiveEnergyMaxLimit ||
               box == seActiveEnergyMaxCoef) {
        // The energy limit has no time; the file keeps its own.
        f.SetActiveEnergyMaxLimit(limit(f.ActiveEnergyMaxLimit(), cbActiveEnergyMaxLimit,
                                        seActiveEnergyMaxLimit, nullptr, seActiveEnergyMaxCoef));
    } else {
        return;
    }
    Stored();
}

void TfrmMain::NormalizeVoltageMax()
{
    if (seVoltageMax->value() > 0 && seVoltageMax->value() < 64)
        seVoltageMax->setValue(64);
}

void TfrmMain::LimitClicked(QCheckBox* box)
{
    UpdateLimitControls();
    StoreEdit(box);
}

void TfrmMain::UpdateLimitControls()
{
    // The check boxes themselves follow the meter (UpdateActions).
    const bool voltage = cbVoltageMaxLimit->isChecked();
    for (QSpinBox* s : {seVoltageMin, seVoltageMax, seVoltageMaxSeconds})
        s->setEnabled(voltage);
    const bool power = cbActivePowerMaxLimit->isChecked();
    for (QSpinBox* s : {seActivePowerMax, seActivePowerMaxSeconds, seActivePowerMaxCoef})
        s->setEnabled(power);
    const bool energy = cbActiveEnergyMaxLimit->isChecked();
    for (QSpinBox* s : {seActiveEnergyMaxLimit, seActiveEnergyMaxCoef})
        s->setEnabled(energy);
}

void TfrmMain::DateTimeModeClicked()
{
    const bool user = rbUserDateTime->isChecked();
    if (user) {
        timerDateTime->stop();
        const bool was = FAutoUpdate;
        FAutoUpdate = true;
        const TDateTime dt = FCurrentFile->DateTime().DateTime;
        edUserDate->setDate(DateOfTDateTime(dt));
        edUserTime->setTime(DateTimeToQTime(dt));
        FAutoUpdate = was;
    }
    edUserDate->setEnabled(user);
    edUserTime->setEnabled(user);
    edTimeZone->setEnabled(!user);
    if (!user) {
        timerDateTimeTimer();
        timerDateTime->start();
    }
    StoreEdit(user ? rbUserDateTime : rbSystemDateTime);
}

void TfrmMain::timerDateTimeTimer()
{
    // The clock the meter would get: the PC clock with the offset.
    if (rbUserDateTime->isChecked()) {
        timerDateTime->stop();
        return;
    }
    const QDateTime now = QDateTime::currentDateTime().addSecs(3600LL * edTimeZone->value());
    const bool was = FAutoUpdate;
    FAutoUpdate = true;
    edUserDate->setDate(now.date());
    edUserTime->setTime(now.time());
    FAutoUpdate = was;
}

// ------------------------------------------------------------------ file to editors

void TfrmMain::FileToControls(bool isNew)
{
    TSBNFile& f = *FCurrentFile;
    const bool was = FAutoUpdate;
    FAutoUpdate = true;
    cbDST->setCurrentIndex(f.TimeZoneChange() ? 1 : 0);
    SetConfigByte(f.ConfigByte());
    edFixDate->setText(FixDateFieldsText(f.FixDate().Day, f.FixDate().Hour));
    edUserDate->setDate(DateOfTDateTime(f.DateTime().DateTime));
    edUserTime->setTime(DateTimeToQTime(f.DateTime().DateTime));
    edTimeZone->setValue(f.DateTime().Timezone);
    seDemand->setValue(f.MeasurePeriod());
    cbVoltageMaxLimit->setChecked(f.VoltageMaxLimit().Enabled);
    seVoltageMax->setValue(f.VoltageMaxLimit().Value);
    seVoltageMaxSeconds->setValue(f.VoltageMaxLimit().Seconds);
    seVoltageMin->setValue(f.VoltageMinLimit().Value);
    cbActivePowerMaxLimit->setChecked(f.ActivePowerMaxLimit().Enabled);
    seActivePowerMax->setValue(f.ActivePowerMaxLimit().Value);
    seActivePowerMaxSeconds->setValue(f.ActivePowerMaxLimit().Seconds);
    cbActiveEnergyMaxLimit->setChecked(f.ActiveEnergyMaxLimit().Enabled);
    seActiveEnergyMaxLimit->setValue(f.ActiveEnergyMaxLimit().Value);
    // A coefficient the file never got (a new file's 0) shows the box's initial 90.
    const int coef = f.ActiveEnergyMaxLimit().CoefIndication;
    seActiveEnergyMaxCoef->setValue(coef >= seActiveEnergyMaxCoef->minimum() &&
                                            coef <= seActiveEnergyMaxCoef->maximum()
                                        ? coef
                                        : 90);
    UpdateLimitControls();
    // The passwords and the new address are never kept in a file.
    for (QLineEdit* e : {edNewAddress, edFullPassword, edReadPassword, edRemotePassword})
        e->clear();
    (f.DateTime().ByUser ? rbUserDateTime : rbSystemDateTime)->setChecked(true);
    DateTimeModeClicked();
    if (!isNew) {
        // A live modem call keeps the connection it runs on.
        if (!meter->ModemConnected()) {
            meter->SetTCPAddress(f.TCPAddress());
            edPhone->setEditText(f.PhoneNumber());
            meter->SetModemInitialization(f.ModemInit());
            if (PortAvailable(f.PortPath()) ||
                (FPortList && f.PortNumber() >= 0 && PortExists(*FPortList, f.PortNumber()))) {
                FPortNumber = f.PortNumber();
                FPortPath = f.PortPath();
            }
            FConnectionType = std::clamp(int(f.ConnectionType()), 0, 3);
            meter->SetImeiMode(f.ImeiMode());
            meter->SetIMEI(f.Imei());
            ApplyConnection();
        }
        FDiagramm->SetNote(f.Memo());
    }
    FEditors->FileToAddress();
    edPassword->setText(f.Password());
    actSavePassword->setChecked(f.StorePassword());
    FAutoUpdate = was;
    f.ResetChange();
}

// ------------------------------------------------------------------ connection

void TfrmMain::ApplyConnection()
{
    meter->SetPort(uint8_t(std::max(FPortNumber, 0)));
    meter->SetPortPath(FPortPath);
    meter->SetConnectionType(TConnectionType(FConnectionType));
    meter->SetMaxRetryJobCount(0);
    const TConnectionSettings c{FConnectionType, FPortNumber, FPortPath, meter->TCPAddress()};
    ShowPortLabel(*labPort, c, ConnectionReady(c, FPortList));
}

// ------------------------------------------------------------------ actions

TDBGrid* TfrmMain::FocusedGrid() const
{
    for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget()) {
        if (auto* grid = qobject_cast<TDBGrid*>(w))
            return isAncestorOf(grid) && grid->Model()->Editable() ? grid : nullptr;
        if (w == this)
            break;
    }
    return nullptr;
}

void TfrmMain::GridsChanged()
{
    // The lines of a script are edited only once a script exists.
    pageScales->gridScale->setEnabled(!FEditors->memScales.IsEmpty());
    // The write actions of the scripts and the LCD follow their rows.
    UpdateActions();
    UpdateCaption();
}

void TfrmMain::UpdateLineActions()
{
    TDBGrid* grid = FocusedGrid();
    actLineAdd->setEnabled(grid != nullptr);
    actLineDel->setEnabled(grid && !grid->Model()->Table().IsEmpty());
}

void TfrmMain::actLineAddExecute()
{
    TDBGrid* grid = FocusedGrid();
    if (!grid)
        return;
    // A table at its row limit refuses the row silently.
    if (!FEditors->AppendRow(grid->Model()->Table()) && !FEditors->LastError().isEmpty())
        ShowError(FEditors->LastError());
    GridsChanged();
}

void TfrmMain::actLineDelExecute()
{
    TDBGrid* grid = FocusedGrid();
    if (!grid)
        return;
    if (!FEditors->DeleteRow(grid->Model()->Table()) && !FEditors->LastError().isEmpty())
        ShowError(FEditors->LastError());
    GridsChanged();
}

void TfrmMain::UpdateCaption()
{
    QString prefix;
    if (FController->Busy() && FController->WriteType() == wtAll)
        prefix = QStringLiteral("[%1/%2] ")
                     .arg(FController->CurrentRow() + 1)
                     .arg(FController->Addresses().size());
    const QString name = FCurrentFile->IsNew()
                             ? FCurrentFile->FileName()
                             : QFileInfo(FCurrentFile->FileName()).completeBaseName();
    setWindowTitle(QStringLiteral("%1SarnWrite [%2]%3")
                       .arg(prefix, name,
                            FCurrentFile->Changed() ? QStringLiteral(" *") : QString()));
}

// ------------------------------------------------------------------ documents

bool TfrmMain::ConfirmSaveChanges()
{
    if (!FCurrentFile->Changed())
        return true;
    switch (AskBox(FPrompts, this, QMessageBox::Question,
                Tr("WriteConfirmSave",
                   QStringLiteral("Параметры были изменены. Записать изменения в файл?")),
                QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel)) {
    case QMessageBox::Yes:
        // Only a save that happened lets the caller go on.
        return actFileSaveExecute();
    case QMessageBox::No:
        return true;
    default:
        return false;
    }
}

void TfrmMain::NewFile()
{
    auto file = std::make_unique<TSBNFile>();
    FController->SetFile(file.get());
    FEditors->SetFile(file.get());
    FCurrentFile = std::move(file);
    const bool was = FAutoUpdate;
    FAutoUpdate = true;
    FEditors->SetAutoUpdate(true);
    FileToControls(true);
    FDiagramm->SetNote(QString());
    ShowInformation(QString());
    // A new file takes the meter type the LCD editor shows.
    pageLCD->ShowFileMeterType();
    FEditors->FileToScaleGrids();
    FEditors->FileToCalendarGrid();
    FEditors->FileToSpecDayGrid();
    FEditors->FileToLCDGrid();
    FEditors->SetAutoUpdate(false);
    FAutoUpdate = was;
    FCurrentFile->ResetChange();
    UpdateActions();
    UpdateCaption();
}

bool TfrmMain::OpenFile(const QString& fileName)
{
    QString error;
    // The document loads into the object the window holds (fields an older
    // version lacks keep their values); a refused file leaves it as it was.
    if (!FCurrentFile->LoadFromFile(fileName, error)) {
        ShowError(error);
        return false;
    }
    const bool was = FAutoUpdate;
    FAutoUpdate = true;
    FEditors->SetAutoUpdate(true);
    // The file's meter type is applied when the LCD file knows it; else the
    // file takes the one shown.
    pageLCD->ShowFileMeterType();
    SetPhases(FCurrentFile->Phases());
    FileToControls(false);
    ShowInformation(FCurrentFile->Parameters());
    FEditors->FileToScaleGrids();
    FEditors->FileToCalendarGrid();
    FEditors->FileToSpecDayGrid();
    FEditors->FileToLCDGrid();
    FEditors->SetAutoUpdate(false);
    FAutoUpdate = was;
    FCurrentFile->ResetChange();
    UpdateActions();
    UpdateCaption();
    return true;
}

bool TfrmMain::SaveFile(const QString& fileName)
{
    TSBNFile& f = *FCurrentFile;
    // The file would not hold what the fixation box shows.
    if (const TFixDateRead fix = ReadFixDate(); !fix.Ok) {
        ShowError(fix.Error);
        return false;
    }
    // Edits still open in a grid are posted first; a row the grid refuses
    // (reported) stops the save, so that nothing shown is silently left out.
    for (TWritePage* page : FPages)
        if (!page->PostEdits())
            return false;
    FEditors->AddressToFile();
    f.SetMemo(FDiagramm->Note());
    f.SetPassword(edPassword->text());
    f.SetStorePassword(actSavePassword->isChecked());
    f.SetPhases(uint8_t(FPhases));
    QString error;
    if (!f.SaveToFile(fileName, error)) {
        ShowError(error.isEmpty() ? Tr("SaveError", QStringLiteral("Ошибка сохранения файла."))
                                  : error);
        UpdateCaption();
        return false;
    }
    UpdateCaption();
    return true;
}

void TfrmMain::actFileNewExecute()
{
    if (ConfirmSaveChanges())
        NewFile();
}

void TfrmMain::actFileOpenExecute()
{
    if (!ConfirmSaveChanges())
        return;
    const QString folder = FCurrentFile->IsNew()
                               ? QString()
                               : QFileInfo(FCurrentFile->FileName()).absolutePath();
    const QString name = AskFileName(
        FPrompts, this, false,
        Tr("WriteOpenCaption", QStringLiteral("Открыть файл параметризации")), folder,
        ParameterFileFilter(), QStringLiteral("sbn"));
    if (!name.isEmpty())
        OpenFile(name);
}

bool TfrmMain::actFileSaveExecute()
{
    if (FCurrentFile->IsNew())
        return actFileSaveAsExecute();
    return SaveFile(FCurrentFile->FileName());
}

bool TfrmMain::actFileSaveAsExecute()
{
    const QString start = FCurrentFile->IsNew()
                              ? QDir::home().filePath(FCurrentFile->FileName() +
                                                      QStringLiteral(".sbn"))
                              : FCurrentFile->FileName();
    // The extension is added before the question about an existing file, so
    // that the question is about the file that will really be written.
    const QString name = AskFileName(
        FPrompts, this, true,
        Tr("WriteSaveCaption", QStringLiteral("Записать файл параметризации")), start,
        ParameterFileFilter(), QStringLiteral("sbn"));
    return !name.isEmpty() && SaveFile(name);
}

bool TfrmMain::LoadLCDFile(const QString& fileName)
{
    QString error;
    std::unique_ptr<TLCDFile> lcd = TLCDFile::LoadFromFile(fileName, error);
    if (!lcd) {
        ShowError(FormatArgs(Tr("WriteLCDFileError",
                                QStringLiteral("Файл конфигурации ЖКИ %s не прочитан:\r\n%s")),
                             {QDir::toNativeSeparators(fileName), error}));
        return false;
    }
    FLCDFile = std::move(lcd);
    FController->SetLCDFile(FLCDFile.get());
    FEditors->SetLCDFile(FLCDFile.get());
    const bool was = FCurrentFile->Changed();
    pageLCD->FillMeterTypes();
    if (!was)
        FCurrentFile->ResetChange();
    UpdateCaption();
    return true;
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event)
{
    // Leaving the fixation box with a day or hour it does not take says so
    // (the file keeps its last whole value until the box holds one).
    if (labNoInfo && watched == FDiagramm->gridInfo->viewport() && event->type() == QEvent::Resize)
        labNoInfo->setGeometry(FDiagramm->gridInfo->viewport()->rect());
    if (watched == edFixDate && event->type() == QEvent::FocusOut && !FAutoUpdate) {
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        const TFixDateRead fix = ReadFixDate();
        if (!fix.Ok && reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason)
            QMetaObject::invokeMethod(this, [this, text = fix.Error] { ShowError(text); },
                                      Qt::QueuedConnection);
    }
    return QMainWindow::eventFilter(watched, event);
}

void TfrmMain::ShowInformation(const QString& parameters)
{
    // A file without a reading shows the frame's no-data state, not a table
    // of zeros and a diagram of nothing.
    const bool none = parameters.trimmed().isEmpty();
    if (none)
        FDiagramm->SetParameters(nullptr);
    else
        FDiagramm->SetParametersText(parameters);
    // The empty table says so.
    if (!labNoInfo) {
        labNoInfo = new QLabel(FDiagramm->gridInfo->viewport());
        labNoInfo->setObjectName(QStringLiteral("labNoInfo"));
        labNoInfo->setAlignment(Qt::AlignCenter);
        labNoInfo->setEnabled(false);
        FDiagramm->gridInfo->viewport()->installEventFilter(this);
    }
    if (const auto* model = qobject_cast<const TMemTableModel*>(FDiagramm->gridInfo->model()))
        labNoInfo->setText(model->EmptyText());
    labNoInfo->setGeometry(FDiagramm->gridInfo->viewport()->rect());
    labNoInfo->setVisible(FDiagramm->Info().IsEmpty());
}

// ------------------------------------------------------------------ closing

void TfrmMain::closeEvent(QCloseEvent* event)
{
    if (meter->ModemConnected() &&
        AskBox(FPrompts, this, QMessageBox::Question,
            Tr("ConfirmConnected",
               QStringLiteral("Установлено модемное соединение. Продолжить закрытие?")),
            QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
        event->ignore();
        return;
    }
    if (!ConfirmSaveChanges()) {
        event->ignore();
        return;
    }
    event->accept();
}
