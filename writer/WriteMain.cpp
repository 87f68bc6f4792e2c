/*
 * Main window of the parameter writer. The constructor builds the actions, the side panel, the
 * pages and the menus, hooks every page grid's model to GridsChanged, and reads the settings and
 * the LCD file. It then starts from a new document and opens the command-line file if one is
 * given. FCurrentFile owns the TSBNFile; the controller, the editors and the parameters page hold
 * raw pointers to it, so NewFile repoints all three before it replaces the object. FAutoUpdate
 * (and the editors' own flag) is raised while a document is pushed into the controls, so that
 * handlers do not write the values back. ResetChange afterwards keeps loading from marking the
 * document changed, and the caption shows the Changed flag.
 */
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
#include "SessionView.h"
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
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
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
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>

namespace {

// Filter used by the open and save dialogs, passed to TDocumentCommands through
// TDocumentFiles.Filter.
QString ParameterFileFilter()
{
    return Tr("WriteFileFilter",
              QStringLiteral("Файлы параметризации (*.sbn);;Все файлы (*)"));
}

} // namespace

// ------------------------------------------------------------------ window

TfrmMain::TfrmMain(const QStringList& arguments, const TPrompts& prompts,
                   QWidget* parent)
    : QMainWindow(parent), FPrompts(prompts)
{
    setObjectName(QStringLiteral("frmMain"));
    // A system that does not speak Russian gets the English texts.
    if (QLocale::system().language() != QLocale::Russian)
        SetCurLang(QStringLiteral("eng"));
    // Runs after the language may have been switched to English above.
    SelectQtTranslation();

    // The document exists before the controller and the editors, which only receive its raw
    // pointer; ownership stays with FCurrentFile.
    FCurrentFile = std::make_unique<TSBNFile>();
    FController = new TWriteController(FCurrentFile.get(), nullptr, this);
    // The meter belongs to the controller; the window keeps a plain pointer to it for the
    // connection and password controls.
    meter = &FController->Meter();
    meter->setObjectName(QStringLiteral("meter"));
    FEditors = new TWriteEditors(this);
    FEditors->SetFile(FCurrentFile.get());
    // Errors from the editors go to the same error box as the window's own errors.
    connect(FEditors, &TWriteEditors::editError, this, [this](const QString& text) { ShowError(text); });

    // CreateActions must come first: CreateLayout and CreateMenus put the act* pointers into
    // buttons, pages and menus, and they would still be null otherwise.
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
    // With /NOREG the window, grid and terminal settings stay at their defaults, and the
    // destructor skips writing them back.
    if (FUseRegistry)
        ReadSettingsFromRegistry();
    // The meter types are part of the program, not of the settings: they are
    // loaded with /NOREG too.
    {
        // The LCD file is looked up through FindDataFile by its file name alone, derived from the
        // executable's path. An empty result means none was found, and the meter types stay
        // unfilled.
        const QString lcd = FindDataFile(
            QFileInfo(LCDFileNameFor(QCoreApplication::applicationFilePath())).fileName());
        if (!lcd.isEmpty())
            LoadLCDFile(lcd);
    }
    // A failing translation is only logged, and the window goes on with the texts it has.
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
    // The progress dialog translates its own texts, in the language chosen by now.
    frmProcess = FSession->Progress();
    FPortScanner->ScanNow();

    pcMain->setCurrentIndex(0);
    pageParameters->SetFixDateTime(100);
    FChecked = false;
    // The callbacks read FCurrentFile on every call, so they follow the object that NewFile puts
    // in place. The commands use them to ask about changes and to create, open and save documents.
    TDocumentFiles files;
    files.SaveQuestion = Tr("WriteConfirmSave",
                            QStringLiteral("Параметры были изменены. Записать изменения в файл?"));
    files.OpenCaption = Tr("WriteOpenCaption", QStringLiteral("Открыть файл параметризации"));
    files.SaveCaption = Tr("WriteSaveCaption", QStringLiteral("Записать файл параметризации"));
    files.Filter = ParameterFileFilter();
    files.Suffix = QStringLiteral("sbn");
    files.Changed = [this] { return FCurrentFile->Changed(); };
    files.IsNew = [this] { return FCurrentFile->IsNew(); };
    files.FileName = [this] { return FCurrentFile->FileName(); };
    files.New = [this] { NewFile(); };
    files.Open = [this](const QString& name) { return OpenFile(name); };
    files.Save = [this](const QString& name) { return SaveFile(name); };
    FFiles = std::make_unique<TDocumentCommands>(FPrompts, this, std::move(files));
    // The four file actions run through Guarded, so an exception in NewFile, OpenFile or SaveFile
    // reaches the exception report instead of the event loop.
    FFiles->ConnectActions(actFileNew, actFileOpen, actFileSave, actFileSaveAs,
                           [this](const char* where, const std::function<void()>& handler) {
                               Guarded(where, handler);
                           });
    // A new document is always set up first, so every control and grid starts from empty values.
    // OpenFile then loads into this same object.
    NewFile();
    // A file opened at start shows its own clock mode; without one the PC
    // clock with its offset is chosen (a new file's mode).
    if (FCommandLineFile.isEmpty() || !QFileInfo::exists(FCommandLineFile) ||
        !OpenFile(FCommandLineFile)) {
        pageParameters->rbSystemDateTime->setChecked(true);
        // setChecked emits toggled but not clicked, so the mode's handler is called directly.
        pageParameters->DateTimeModeClicked();
    }
    meter->SetAutoClearUnusedJobs(true);
    // Enables the scale grid and the actions from the tables as they now stand. The ResetChange
    // that follows drops any change flag set during start-up, such as by the date-time mode above.
    GridsChanged();
    FCurrentFile->ResetChange();
    UpdateActions();
    UpdateCaption();
}

TfrmMain::~TfrmMain()
{
    // Settings are written while the widgets still exist, because WriteSettingsToRegistry reads
    // the grids, the splitter and the terminal page.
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
        // A picture name wins, and ActionIcon gets the theme name as well. With only a theme name,
        // the icon is set only if the theme has it, and otherwise the action stays without one.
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
    // Checkable so that its toggled signal carries the flag stored in the document.
    actSavePassword->setCheckable(true);

    // Actions from here on have no icon, and most of them have no shortcut.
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
    // The three limit actions have no hint text.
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

    // Closing goes through closeEvent, with its modem and save questions.
    connect(actExit, &QAction::triggered, this, &QWidget::close);
    connect(actAbout, &QAction::triggered, this, [this] { DoAbout(TAboutProgram::Writer, this); });
    // The line actions run guarded, so an exception from the editors is reported rather than
    // propagated.
    connect(actLineAdd, &QAction::triggered, this,
            [this] { Guarded("LineAdd", [this] { actLineAddExecute(); }); });
    connect(actLineDel, &QAction::triggered, this,
            [this] { Guarded("LineDel", [this] { actLineDelExecute(); }); });
    // While FileToControls sets the check from the document, FAutoUpdate is raised, so the value
    // is not written back and the document is not marked changed.
    connect(actSavePassword, &QAction::toggled, this, [this](bool on) {
        if (FAutoUpdate)
            return;
        FCurrentFile->SetStorePassword(on);
        Stored();
    });
    // The line actions depend on which grid has the focus, so every focus move re-evaluates them.
    connect(qApp, &QApplication::focusChanged, this, [this] { UpdateLineActions(); });
}

void TfrmMain::CreateLayout()
{
    // The room a 1024x768 screen leaves for a window under its title bar.
    resize(1024, 700);
    // The splitter holds the scrolling side panel on the left and the tab pages on the right.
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
    // Creates a group's content widget, hands it back through the reference and returns its layout
    // for filling. AddGroup then wraps the widget under its caption.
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
    // The text comes from ApplyConnection through ShowPortLabel.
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
    // The address panel is also one of FPages, so its grid gets the pop-up menu, the change
    // signals and the edit posting on save.
    panAddress = new TAddressPanel(*FEditors, conn);
    panAddress->setObjectName(QStringLiteral("panAddress"));
    connLayout->addWidget(panAddress);
    auto* labPassword = new QLabel(QStringLiteral("Пароль доступа:"), conn);
    labPassword->setObjectName(QStringLiteral("labPassword"));
    edPassword = new QLineEdit(conn);
    edPassword->setObjectName(QStringLiteral("edPassword"));
    edPassword->setEchoMode(QLineEdit::Password);
    // Digits only, at most 8.
    edPassword->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("\\d{0,8}")), edPassword));
    // The length limit repeats the validator's bound of 8 for text that is set by code.
    edPassword->setMaxLength(8);
    edPassword->setToolTip(
        QStringLiteral("Оставьте это поле пустым для использования заводского пароля"));
    cbSavePassword = new QCheckBox(actSavePassword->text(), conn);
    cbSavePassword->setObjectName(QStringLiteral("cbSavePassword"));
    cbSavePassword->setToolTip(actSavePassword->toolTip());
    // The check box and the action mirror each other. Qt emits toggled only when the state
    // actually changes, so the two connections do not loop.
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
    // The panel is made wide enough for its content plus a vertical scroll bar, so the bar never
    // hides part of a button and no horizontal bar is needed.
    panLeft->setMinimumWidth(std::max(panel->sizeHint().width(), panel->minimumSizeHint().width()) +
                             panLeft->verticalScrollBar()->sizeHint().width());

    // The pages, in their fixed order.
    pcMain = new QTabWidget(split);
    pcMain->setObjectName(QStringLiteral("pcMain"));
    // The pages' layouts are used as vertical ones; tabInfo's layout is cast to QVBoxLayout below.
    auto page = [this](const char* name, const QString& caption) {
        return AddPage(pcMain, name, caption);
    };
    tabParameters = page("tabParameters", QStringLiteral("Параметры"));
    // The parameters page receives its twelve write actions as one bundle and shows them beside
    // its groups.
    pageParameters = new TParametersPage(
        TParametersActions{actSaveAddress, actSaveFullPassword, actSaveReadPassword,
                           actSaveRemotePassword, actSaveDst, actSaveDateTime, actSaveFixDateTime,
                           actSaveOptions, actSaveMeasurePeriod, actSaveVoltageMaxLimit,
                           actSaveActivePowerMaxLimit, actSaveActiveEnergyMaxLimit},
        tabParameters);
    pageParameters->SetFile(FCurrentFile.get());
    // Handlers on the parameters page run through the window's Guarded and show errors in its box.
    pageParameters->Guard = [this](const char* where, const std::function<void()>& handler) {
        Guarded(where, handler);
    };
    pageParameters->OnError = [this](const QString& text) { ShowError(text); };
    // A value stored by the page has already set the document's change flag, so only the caption
    // needs refreshing.
    connect(pageParameters, &TParametersPage::stored, this, [this] { Stored(); });
    tabParameters->layout()->addWidget(pageParameters);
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
    // Four editor pages plus the address panel. The parameters and terminal pages are not in this
    // list, so SaveFile posts no edits for them and their grids get no menu from the loop below.
    FPages = {pageScales, pageCalendar, pageSpecDays, pageLCD, panAddress};
    // Every grid has the pop-up menu with the line and edit actions.
    pmGrid = new TGridMenu({actLineAdd, actLineDel}, this);
    for (TWritePage* p : FPages)
        for (TDBGrid* grid : p->findChildren<TDBGrid*>())
            pmGrid->Attach(grid);
    // The information grid gets the menu as well, but FocusedGrid returns it only while its model
    // is editable.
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
    // Starting sizes only; FirstActivate later applies the stored panel width.
    split->setSizes({WriteSettings::PanelDefault, 900});

    labStatusMeter = new QLabel(this);
    labStatusMeter->setObjectName(QStringLiteral("labStatusMeter"));
    // The meter's type, address and version in full.
    labStatusMeter->setMinimumWidth(250);
    labStatusHint = new QLabel(this);
    labStatusHint->setObjectName(QStringLiteral("labStatusHint"));
    statusBar()->addWidget(labStatusMeter);
    statusBar()->addWidget(labStatusHint, 1);
    // The hint of the control under the mouse goes to panel 1.
    ShowHintsIn(statusBar(), labStatusHint);

    // The typed password goes to the meter at once. The document takes it only in SaveFile, so
    // typing does not mark the file changed.
    connect(edPassword, &QLineEdit::textChanged, this,
            [this](const QString& t) { meter->SetMeterPassword(t); });
    // Phone edits are stored in the document unless FAutoUpdate shows that FileToControls is
    // setting the text.
    connect(edPhone, &QComboBox::editTextChanged, this, [this](const QString& t) {
        if (FAutoUpdate)
            return;
        FCurrentFile->SetPhoneNumber(t);
        Stored();
    });
}

void TfrmMain::CreateMenus()
{
    // The menus reuse the actions created by CreateActions, so their enabled state follows the
    // same UpdateActions calls.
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

TKeptWindow TfrmMain::KeptWindow()
{
    namespace S = WriteSettings;
    // Reading and writing the settings both use this bundle, so both cover the same window state
    // and the same group keys.
    TKeptWindow kept{
        this,  &FConnectionType, &FPortNumber, &FPortPath,
        meter, edPhone,          FDiagramm,    qobject_cast<QSplitter*>(centralWidget()),
        {}};
    // The side panel's four groups, in the order they are written.
    kept.Groups = {{S::ConnCollapsed, grpConn},
                   {S::ReadCollapsed, grpRead},
                   {S::WriteCollapsed, grpWrite},
                   {S::FileCollapsed, grpFile}};
    return kept;
}

void TfrmMain::ReadSettingsFromRegistry()
{
    namespace S = WriteSettings;
    // OpenProgramSettings returns an owned QSettings, which is released when the method ends.
    const std::unique_ptr<QSettings> s = OpenProgramSettings(S::Application);
    ReadWindowSettings(*s, KeptWindow());
    pageLCD->gridLCD->RestoreLayout(*s, QString::fromLatin1(S::GridLCD));
    panAddress->gridAddress->RestoreLayout(*s, QString::fromLatin1(S::GridAddress));
    // The terminal port's settings live beside the group, under the program's key.
    QSettings program(QString::fromLatin1(S::Organization), QString::fromLatin1(S::Application));
    // The terminal settings use a separate QSettings on the organization and application names,
    // under TerminalSettingsGroup.
    pageTerminal->LoadSettings(program, QString::fromLatin1(TerminalSettingsGroup));
}

void TfrmMain::WriteSettingsToRegistry()
{
    namespace S = WriteSettings;
    const std::unique_ptr<QSettings> s = OpenProgramSettings(S::Application);
    WriteWindowSettings(*s, KeptWindow());
    pageLCD->gridLCD->SaveLayout(*s, QString::fromLatin1(S::GridLCD));
    panAddress->gridAddress->SaveLayout(*s, QString::fromLatin1(S::GridAddress));
    QSettings program(QString::fromLatin1(S::Organization), QString::fromLatin1(S::Application));
    pageTerminal->SaveSettings(program, QString::fromLatin1(TerminalSettingsGroup));
}

void TfrmMain::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // The call is queued, so FirstActivate runs once the window is shown and laid out, not inside
    // the show event.
    if (FIsFirstActivate)
        QMetaObject::invokeMethod(this, &TfrmMain::FirstActivate, Qt::QueuedConnection);
}

void TfrmMain::FirstActivate()
{
    // Several show events can queue calls before the first one runs; the flag lets only the first
    // one act.
    if (!FIsFirstActivate)
        return;
    FIsFirstActivate = false;
    // The panel's width is read even when the settings are otherwise off.
    if (auto* split = qobject_cast<QSplitter*>(centralWidget()))
        ReadPanelWidth(*OpenProgramSettings(WriteSettings::Application), *split);
    panLeft->verticalScrollBar()->setValue(0);
    // Without a usable port, the connection dialog opens at the first show.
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
    // An error that escaped goes to the exception report (which keeps it in
    // the exception log); without one it is shown in an error box.
    ::Guarded(where, handler, [this](const QString& text) { ShowError(text); });
}

// ------------------------------------------------------------------ properties

void TfrmMain::SetPhases(int phases)
{
    // Any value other than 3 becomes single-phase; for example 0 and 2 both give 1.
    FPhases = phases == 3 ? 3 : 1;
    FDiagramm->SetPhases(uint8_t(FPhases));
}

int TfrmMain::LimitVersion() const
{
    return FController->Capabilities().LimitVersion;
}

void TfrmMain::SetLimitVersion(int version)
{
    // The controller takes the version first, because the limit controls and the actions read
    // their state from its capabilities.
    FController->SetLimitVersion(version);
    pageParameters->UpdateLimitControls();
    UpdateActions();
}

QString TfrmMain::MeterType() const
{
    return pageLCD->cbMeterType->currentText();
}

// ------------------------------------------------------------------ editors to file

void TfrmMain::Stored()
{
    // The document's setters already set its change flag; only the caption has to show it.
    UpdateCaption();
}

// ------------------------------------------------------------------ file to editors

void TfrmMain::FileToControls(bool isNew)
{
    TSBNFile& f = *FCurrentFile;
    // The previous value is saved and restored, so a call from NewFile or OpenFile, which raise
    // the flag themselves, leaves it raised for them.
    const bool was = FAutoUpdate;
    FAutoUpdate = true;
    pageParameters->FileToControls();
    // A new document keeps the window's current connection; only an opened file carries its own
    // connection, phone, IMEI and memo.
    if (!isNew) {
        // A live modem call keeps the connection it runs on.
        if (!meter->ModemConnected()) {
            meter->SetTCPAddress(f.TCPAddress());
            edPhone->setEditText(f.PhoneNumber());
            meter->SetModemInitialization(f.ModemInit());
            // The file's port is taken only if its path is available, or its number exists in the
            // port list. Otherwise the window keeps its current port.
            if (PortAvailable(f.PortPath()) ||
                (FPortList && f.PortNumber() >= 0 && PortExists(*FPortList, f.PortNumber()))) {
                FPortNumber = f.PortNumber();
                FPortPath = f.PortPath();
            }
            // Out-of-range connection types are clamped; for example 7 gives 3 and -1 gives 0.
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
    // Setting the controls may have gone through the document's setters; the change flag is
    // dropped so that a load does not count as an edit.
    f.ResetChange();
}
// ------------------------------------------------------------------ connection

void TfrmMain::ApplyConnection()
{
    // The meter gets 0 for a negative port number such as -1. FPortNumber itself stays -1 and is
    // passed unchanged to the readiness check.
    meter->SetPort(uint8_t(std::max(FPortNumber, 0)));
    meter->SetPortPath(FPortPath);
    meter->SetConnectionType(TConnectionType(FConnectionType));
    meter->SetMaxRetryJobCount(0);
    const TConnectionSettings c{FConnectionType, FPortNumber, FPortPath, meter->TCPAddress()};
    // The port label shows the connection together with whether ConnectionReady accepts it against
    // the port list.
    ShowPortLabel(*labPort, c, ConnectionReady(c, FPortList));
}

// ------------------------------------------------------------------ actions

TDBGrid* TfrmMain::FocusedGrid() const
{
    // Walks up from the focused widget, so focus in a cell editor still finds its grid. The first
    // grid found decides: it counts only if it belongs to this window and its model is editable.
    // The walk stops at the window itself.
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
    // Adding needs any editable focused grid; deleting also needs at least one row in its table.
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
    // Runs after either outcome, because a refused row may still have touched the table.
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
    // During a write to all addresses, the caption counts the rows; for example CurrentRow 0 of 5
    // addresses gives "[1/5] ".
    if (FController->Busy() && FController->WriteType() == wtAll)
        prefix = QStringLiteral("[%1/%2] ")
                     .arg(FController->CurrentRow() + 1)
                     .arg(FController->Addresses().size());
    // A new document shows its name as it is. A saved one shows only the base name;
    // completeBaseName drops just the last suffix, so "a.b.sbn" gives "a.b".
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
    // Returns true when the caller may go on, whether the document was saved, discarded or
    // unchanged.
    return FFiles->QuerySave();
}

void TfrmMain::NewFile()
{
    // A fresh document is created, and the controller, editors and parameters page are pointed at
    // it before the move. The old document is then destroyed only after nothing refers to it.
    auto file = std::make_unique<TSBNFile>();
    FController->SetFile(file.get());
    FEditors->SetFile(file.get());
    pageParameters->SetFile(file.get());
    FCurrentFile = std::move(file);
    const bool was = FAutoUpdate;
    FAutoUpdate = true;
    // Both flags are raised while the grids are filled, so the fill neither writes back nor
    // reports edits.
    FEditors->SetAutoUpdate(true);
    FileToControls(true);
    // The information page is cleared, because FileToControls(true) leaves the memo and the
    // reading alone.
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
        // The load error is shown here, and false tells the start-up code and the file commands
        // that the document did not change.
        ShowError(error);
        return false;
    }
    const bool was = FAutoUpdate;
    FAutoUpdate = true;
    FEditors->SetAutoUpdate(true);
    // The file's meter type is applied when the LCD file knows it; else the
    // file takes the one shown.
    pageLCD->ShowFileMeterType();
    // The phase count is set before the controls and the information are filled, so the diagram
    // shows the file's phases.
    SetPhases(FCurrentFile->Phases());
    FileToControls(false);
    // Shows the reading stored in the file, or the no-data state when it holds none.
    ShowInformation(FCurrentFile->Parameters());
    FEditors->FileToScaleGrids();
    FEditors->FileToCalendarGrid();
    FEditors->FileToSpecDayGrid();
    FEditors->FileToLCDGrid();
    FEditors->SetAutoUpdate(false);
    FAutoUpdate = was;
    // Filling the grids may have gone through the document's setters; the flag is dropped so that
    // the opened file shows as unchanged.
    FCurrentFile->ResetChange();
    UpdateActions();
    UpdateCaption();
    return true;
}

bool TfrmMain::SaveFile(const QString& fileName)
{
    TSBNFile& f = *FCurrentFile;
    // The file would not hold what the fixation box shows.
    if (const TFixDateRead fix = pageParameters->ReadFixDate(); !fix.Ok) {
        ShowError(fix.Error);
        return false;
    }
    // Edits still open in a grid are posted first; a row the grid refuses
    // (reported) stops the save, so that nothing shown is silently left out.
    for (TWritePage* page : FPages)
        if (!page->PostEdits())
            return false;
    // These values are copied only on saving, because their controls do not write to the document
    // while they are edited.
    FEditors->AddressToFile();
    f.SetMemo(FDiagramm->Note());
    f.SetPassword(edPassword->text());
    f.SetStorePassword(actSavePassword->isChecked());
    f.SetPhases(uint8_t(FPhases));
    QString error;
    // When saving fails without an error text, a general save error is shown instead.
    if (!f.SaveToFile(fileName, error)) {
        ShowError(error.isEmpty() ? Tr("SaveError", QStringLiteral("Ошибка сохранения файла."))
                                  : error);
        // The caption is refreshed on both paths, because the file name and the change flag may
        // already differ.
        UpdateCaption();
        return false;
    }
    UpdateCaption();
    return true;
}

bool TfrmMain::LoadLCDFile(const QString& fileName)
{
    QString error;
    // The new file is read on its own. On failure the previous LCD file, if any, stays in use.
    std::unique_ptr<TLCDFile> lcd = TLCDFile::LoadFromFile(fileName, error);
    if (!lcd) {
        // FormatArgs fills the two %s marks with the native path and the loader's error text.
        ShowError(FormatArgs(Tr("WriteLCDFileError",
                                QStringLiteral("Файл конфигурации ЖКИ %s не прочитан:\r\n%s")),
                             {QDir::toNativeSeparators(fileName), error}));
        return false;
    }
    FLCDFile = std::move(lcd);
    // The controller and the editors get the raw pointer; FLCDFile keeps the ownership.
    FController->SetLCDFile(FLCDFile.get());
    FEditors->SetLCDFile(FLCDFile.get());
    const bool was = FCurrentFile->Changed();
    pageLCD->FillMeterTypes();
    // Refilling the meter types may mark the document changed. If it was unchanged before, the
    // flag is cleared again, so that loading the types is not taken for an edit.
    if (!was)
        FCurrentFile->ResetChange();
    UpdateCaption();
    return true;
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event)
{
    // Keeps the no-data label covering the grid's viewport when the viewport resizes. The filter
    // is installed in ShowInformation.
    if (labNoInfo && watched == FDiagramm->gridInfo->viewport() && event->type() == QEvent::Resize)
        labNoInfo->setGeometry(FDiagramm->gridInfo->viewport()->rect());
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
    // The label is shown only while the information table has no rows.
    labNoInfo->setVisible(FDiagramm->Info().IsEmpty());
}

// ------------------------------------------------------------------ closing

void TfrmMain::closeEvent(QCloseEvent* event)
{
    // The modem question comes first; answering anything but Yes keeps the window open without the
    // save question.
    if (meter->ModemConnected() &&
        AskBox(FPrompts, this, QMessageBox::Question,
            Tr("ConfirmConnected",
               QStringLiteral("Установлено модемное соединение. Продолжить закрытие?")),
            QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
        event->ignore();
        return;
    }
    // Refusing in the save question, or a save that fails, also keeps the window open.
    if (!ConfirmSaveChanges()) {
        event->ignore();
        return;
    }
    event->accept();
}
