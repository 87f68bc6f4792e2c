// The reader window's assembly: its actions, its layout and its menus.

#include "ReadMain.h"
#include "ReadMainImages.h"

#include "DiagrammFrame.h"
#include "ExchangeLog.h"
#include "Icons.h"
#include "LoadChart.h"
#include "MemTableModel.h"
#include "PortScanner.h"
#include "WindowParts.h"
#include "about.h"
#include "connection.h"
#include "process.h"
#include "sbdfile.h"
#include "wTrans.h"
#include "wTransFormat.h"
#include "wTransForm.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QLockFile>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <iterator>
#include <exception>
#include <utility>

using namespace ReadMainParts;

// Creates every QAction of the window and connects each one to its handler. It must run before
// CreateLayout and CreateMenus, because both take these pointers into buttons, toolbars and menus,
// and CreateLayout reads actSavePassword's texts directly. The same QAction objects are shared by
// the menus, the toolbars and the panel buttons, so enabling or checking an action changes it in
// every place at once.
void TfrmMain::CreateActions()
{
    // Each action gets the window as its Qt parent and the given object name. Its one hint serves
    // as both tooltip and status tip. A shortcut is set only when a key is given, and the icon
    // defaults to an empty QIcon.
    auto make = [this](const char* name, const QString& caption, const QString& hint,
                       const QIcon& icon = QIcon(), const QKeySequence& key = QKeySequence()) {
        auto* a = new QAction(icon, caption, this);
        a->setObjectName(QString::fromLatin1(name));
        a->setToolTip(hint);
        a->setStatusTip(hint);
        if (!key.isEmpty())
            a->setShortcut(key);
        return a;
    };
    // ReadIcon's second argument is the desktop theme's icon name, passed on to ActionIcon with
    // the program's own picture file. Actions created without a theme name, such as actConnection,
    // pass none.
    actFileNew = make("actFileNew", QStringLiteral("Новый файл"),
                      QStringLiteral("Создать новый файл данных"), ReadIcon(imgNew, "document-new"),
                      QKeySequence(QStringLiteral("Ctrl+N")));
    actFileOpen = make("actFileOpen", QStringLiteral("Открыть файл..."),
                       QStringLiteral("Открыть файл с данными"), ReadIcon(imgOpen, "document-open"),
                       QKeySequence(QStringLiteral("Ctrl+O")));
    actFileSave = make("actFileSave", QStringLiteral("Сохранить файл"),
                       QStringLiteral("Записать файл с данными"),
                       ReadIcon(imgSave, "document-save"), QKeySequence(QStringLiteral("Ctrl+S")));
    actFileSaveAs = make("actFileSaveAs", QStringLiteral("Сохранить файл как..."),
                         QStringLiteral("Записать файл с данными под другим именем"),
                         ReadIcon(imgSaveAs, "document-save-as"));
    actGenerateCommandLine = make("actGenerateCommandLine", QStringLiteral("Командная строка..."),
                                  QStringLiteral("Командная строка для автоматического опроса"),
                                  ReadIcon(imgCommandLine, "utilities-terminal"));
    actExit = make("actExit", QStringLiteral("Выход"), QStringLiteral("Завершить работу программы"),
                   ReadIcon(imgExit, "application-exit"));
    actConnection = make("actConnection", QStringLiteral("Соединение"),
                         QStringLiteral("Настройка соединения со счетчиком"),
                         ReadIcon(imgConnection), QKeySequence(QStringLiteral("Alt+C")));
    // According to its hint, this one action both dials the modem and breaks the connection. It is
    // created with the connect picture and the caption for connecting.
    actDisConnect = make("actDisConnect", QStringLiteral("Подключиться"),
                         QStringLiteral("Набрать номер модема / разорвать соединение"),
                         ReadIcon(imgConnect), QKeySequence(QStringLiteral("Ctrl+D")));
    actReadAll = make("actReadAll", QStringLiteral("Прочитать всё"),
                      QStringLiteral("Прочитать из счетчика все данные"), ReadIcon(imgReadAll),
                      QKeySequence(QStringLiteral("Ctrl+R")));
    actReadParameters = make("actReadParameters", QStringLiteral("Прочитать информацию"),
                             QStringLiteral("Прочитать параметры и мгновенные значения сети"),
                             ReadIcon(imgParameters));
    actReadCurrent =
        make("actReadCurrent", QStringLiteral("Прочитать текущие показания"),
             QStringLiteral("Прочитать текущие показания энергии"), ReadIcon(imgCurrent));
    actReadLoad = make("actReadLoad", QStringLiteral("Прочитать профиль"),
                       QStringLiteral("Прочитать профиль мощности"), ReadIcon(imgLoad));
    actReadDays = make("actReadDays", QStringLiteral("Архив по дням"),
                       QStringLiteral("Прочитать архив показаний по дням"), ReadIcon(imgDays));
    actReadMonths =
        make("actReadMonths", QStringLiteral("Архив по месяцам"),
             QStringLiteral("Прочитать архив показаний по месяцам"), ReadIcon(imgMonths));
    actReadEvents = make("actReadEvents", QStringLiteral("Архив событий"),
                         QStringLiteral("Прочитать журналы событий"), ReadIcon(imgEvents));
    // The relay action is created with the unknown-state picture and a hint saying the relay state
    // is not known. The closed and open relay pictures are not used in this file.
    actReadRelay = make("actReadRelay", QStringLiteral("Прочитать состояние реле"),
                        QStringLiteral("Состояние реле неизвестно..."), ReadIcon(imgRelayUnknown));
    actReadAutoPoll = make("actReadAutoPoll", QStringLiteral("Автоопрос"),
                           QStringLiteral("Автоматический опрос счетчика"), ReadIcon(imgAutoPoll));
    actSavePassword =
        make("actSavePassword", QStringLiteral("Записывать пароль"),
             QStringLiteral("Записывать пароль в файл с данными"), ReadIcon(imgPassword));
    // Making the action checkable gives it the toggled(bool) signal. The connection below relies
    // on that signal to pass the on/off state to the document.
    actSavePassword->setCheckable(true);
    actLogCopy = make("actLogCopy", QStringLiteral("Копировать"),
                      QStringLiteral("Копировать историю обмена в буфер обмена"),
                      ReadIcon(imgCopy, "edit-copy"));
    // Saving the log reuses the Save As picture and theme name of the file action.
    actLogSave = make("actLogSave", QStringLiteral("В файл..."),
                      QStringLiteral("Записать историю обмена в файл"),
                      ReadIcon(imgSaveAs, "document-save-as"));
    actLogClear = make("actLogClear", QStringLiteral("Очистить"),
                       QStringLiteral("Очистить историю обмена"), ReadIcon(imgClear, "edit-clear"));
    actGraphVertAuto =
        make("actGraphVertAuto", QStringLiteral("Авто"),
             QStringLiteral("Масштаб по наибольшему видимому значению"), ReadIcon(imgScaleAuto));
    actGraphVertMax =
        make("actGraphVertMax", QStringLiteral("Максимум"),
             QStringLiteral("Масштаб по наибольшему значению профиля"), ReadIcon(imgScaleMax));
    actGraphHorzDay = make("actGraphHorzDay", QStringLiteral("День"),
                           QStringLiteral("Показать сутки"), ReadIcon(imgDay));
    actGraphHorzWeek = make("actGraphHorzWeek", QStringLiteral("Неделя"),
                            QStringLiteral("Показать неделю"), ReadIcon(imgWeek));
    actGraphHorzMonth = make("actGraphHorzMonth", QStringLiteral("Месяц"),
                             QStringLiteral("Показать месяц"), ReadIcon(imgMonth));
    // The report designer action is the only one made without any icon.
    actDesignReport = make("actDesignReport", QStringLiteral("Дизайнер отчетов..."),
                           QStringLiteral("Открыть дизайнер отчетов..."));
    actAbout = make("actAbout", QStringLiteral("О программе..."), QStringLiteral("О программе"),
                    ReadIcon(imgAbout, "help-about"));

    // A QActionGroup is exclusive by default, so checking Max unchecks Auto, and likewise among
    // Day, Week and Month. The initial setChecked calls emit toggled, not triggered, so
    // SetVertScale and SetVisibleLoadCount are not called at startup.
    FVertGroup = new QActionGroup(this);
    for (QAction* a : {actGraphVertAuto, actGraphVertMax}) {
        a->setCheckable(true);
        FVertGroup->addAction(a);
    }
    actGraphVertAuto->setChecked(true);
    FHorzGroup = new QActionGroup(this);
    for (QAction* a : {actGraphHorzDay, actGraphHorzWeek, actGraphHorzMonth}) {
        a->setCheckable(true);
        FHorzGroup->addAction(a);
    }
    actGraphHorzDay->setChecked(true);

    // Exit goes through QWidget::close, so the window's close event handling runs just as it does
    // for the title-bar button.
    connect(actExit, &QAction::triggered, this, &QWidget::close);
    connect(actConnection, &QAction::triggered, this,
            [this] { Guarded("Connection", [this] { actConnectionExecute(); }); });
    connect(actDisConnect, &QAction::triggered, this,
            [this] { Guarded("DisConnect", [this] { actDisConnectExecute(); }); });
    // Maps each read action to its TReadAction code. The lambda captures the code by value, so
    // each connection calls RunRead with its own code. For example, actReadDays runs
    // RunRead(raDays). The relay read is not in this table and is wired separately.
    const std::pair<QAction*, TReadAction> reads[] = {
        {actReadAll, raReadAll},     {actReadParameters, raParameters},
        {actReadCurrent, raCurrent}, {actReadLoad, raLoad},
        {actReadDays, raDays},       {actReadMonths, raMonths},
        {actReadEvents, raEvents},
    };
    for (const auto& [action, code] : reads)
        connect(action, &QAction::triggered, this,
                [this, code] { Guarded("Read", [this, code] { RunRead(code); }); });
    connect(actReadRelay, &QAction::triggered, this,
            [this] { Guarded("actReadRelay", [this] { actReadRelayExecute(); }); });
    // The handler listens to toggled rather than triggered. That way it also fires when the panel
    // checkbox calls setChecked, so the document's store-password flag follows either control, and
    // the caption is refreshed after each change.
    connect(actSavePassword, &QAction::toggled, this, [this](bool on) {
        FController->Document().SetStorePassword(on);
        UpdateCaption();
    });
    // Copy and clear call the log widget directly, without Guarded.
    connect(actLogCopy, &QAction::triggered, this, [this] { memLog->CopyAll(); });
    connect(actLogSave, &QAction::triggered, this,
            [this] { Guarded("LogSave", [this] { actLogSaveExecute(); }); });
    connect(actLogClear, &QAction::triggered, this, [this] { memLog->clear(); });
    // Auto passes 0 to SetVertScale. Max passes FData.MaxLoad(), which is read at the moment of
    // the click, not when the connection is made.
    connect(actGraphVertAuto, &QAction::triggered, this, [this] { SetVertScale(0); });
    connect(actGraphVertMax, &QAction::triggered, this, [this] { SetVertScale(FData.MaxLoad()); });
    // The visible width of the load chart comes from TLoadChart's day, week and month counts.
    connect(actGraphHorzDay, &QAction::triggered, this,
            [this] { SetVisibleLoadCount(TLoadChart::DayCount); });
    connect(actGraphHorzWeek, &QAction::triggered, this,
            [this] { SetVisibleLoadCount(TLoadChart::WeekCount); });
    connect(actGraphHorzMonth, &QAction::triggered, this,
            [this] { SetVisibleLoadCount(TLoadChart::MonthCount); });
    connect(actAbout, &QAction::triggered, this, [this] { DoAbout(TAboutProgram::Reader, this); });
    connect(actDesignReport, &QAction::triggered, this,
            [this] { Guarded("DesignReport", [this] { actDesignReportExecute(); }); });
    connect(actGenerateCommandLine, &QAction::triggered, this,
            [this] { Guarded("CommandLine", [this] { actGenerateCommandLineExecute(); }); });
    // No button: only the unattended poll runs it (ReadMainPoll.cpp).
    actReadAutoPoll->setEnabled(false);
}

// Builds the central area as a horizontal splitter. On the left is a scrollable panel with the
// connection, read and file groups; on the right is a tab widget with the data pages and the
// exchange log. It also adds the two status bar labels and wires the edit boxes to FController. It
// needs the actions from CreateActions and the table models to exist already. FController and
// meter are used only later, when the signals fire.
void TfrmMain::CreateLayout()
{
    ResizeWithinScreen(this, QSize(1280, 720));
    auto* split = new QSplitter(Qt::Horizontal, this);
    split->setObjectName(QStringLiteral("splMain"));
    FCentral.reset(split);
    setCentralWidget(split);

    // The side panel with its three groups.
    auto* scroll = new QScrollArea(split);
    // With a resizable widget, the panel stretches to the scroll area's width, and only vertical
    // scrolling is left for it.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // panLeft is created without a parent; scroll->setWidget below reparents it into the scroll
    // area.
    panLeft = new QWidget;
    panLeft->setObjectName(QStringLiteral("panLeft"));
    auto* left = new QVBoxLayout(panLeft);
    left->setContentsMargins(4, 4, 4, 4);
    left->setSpacing(2);

    auto* conn = new QWidget;
    auto* connLayout = new QVBoxLayout(conn);
    connLayout->setContentsMargins(6, 2, 2, 6);
    labPort = new QLabel(conn);
    labPort->setObjectName(QStringLiteral("labPort"));
    labPort->setWordWrap(true);
    connLayout->addWidget(labPort);
    connLayout->addWidget(ActionButton(actConnection));
    auto* form = new QFormLayout;
    form->setContentsMargins(0, 0, 0, 0);
    // The pattern allows zero to eight digits only. For example, "12345678" is accepted, while
    // "123a" and a ninth digit are rejected, and an empty box is allowed. The address and password
    // boxes share this one validator, whose limit matches their maxLength of 8.
    auto* digits =
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d{0,8}")), this);
    edAddress = new QLineEdit(conn);
    edAddress->setObjectName(QStringLiteral("edAddress"));
    edAddress->setMaxLength(8);
    edAddress->setValidator(digits);
    edPassword = new QLineEdit(conn);
    edPassword->setObjectName(QStringLiteral("edPassword"));
    edPassword->setMaxLength(8);
    edPassword->setValidator(digits);
    edPassword->setEchoMode(QLineEdit::Password);
    auto* labAddress = new QLabel(QStringLiteral("Адрес"), conn);
    labAddress->setObjectName(QStringLiteral("labAddress"));
    auto* labPassword = new QLabel(QStringLiteral("Пароль"), conn);
    labPassword->setObjectName(QStringLiteral("labPassword"));
    form->addRow(labAddress, edAddress);
    form->addRow(labPassword, edPassword);
    labPhone = new QLabel(QStringLiteral("Телефон"), conn);
    labPhone->setObjectName(QStringLiteral("labPhone"));
    edPhone = new QComboBox(conn);
    edPhone->setObjectName(QStringLiteral("edPhone"));
    // The phone box is editable, but NoInsert keeps typed numbers out of its list when Enter is
    // pressed. Edits reach the document through editTextChanged, connected at the end of this
    // method.
    edPhone->setEditable(true);
    edPhone->setInsertPolicy(QComboBox::NoInsert);
    form->addRow(labPhone, edPhone);
    connLayout->addLayout(form);
    connLayout->addWidget(ActionButton(actDisConnect));
    cbDebug = new QCheckBox(QStringLiteral("Отладочный вывод"), conn);
    cbDebug->setObjectName(QStringLiteral("cbDebug"));
    connLayout->addWidget(cbDebug);
    // AddGroup puts the content widget into the left layout under the given name and title and
    // returns the group, which is kept in grpConn.
    grpConn = AddGroup(left, QStringLiteral("grpConn"), QStringLiteral("Подключение"), conn);

    auto* read = new QWidget;
    auto* readLayout = new QVBoxLayout(read);
    readLayout->setContentsMargins(6, 2, 2, 6);
    readLayout->setSpacing(0);
    // The panel lists Days and Months before Load, unlike the order of the reads table in
    // CreateActions; the Meter menu and toolbar follow this panel order.
    for (QAction* a : {actReadAll, actReadParameters, actReadCurrent, actReadDays, actReadMonths,
                       actReadLoad, actReadEvents, actReadRelay})
        readLayout->addWidget(ActionButton(a));
    grpRead = AddGroup(left, QStringLiteral("grpRead"), QStringLiteral("Чтение"), read);

    auto* file = new QWidget;
    auto* fileLayout = new QVBoxLayout(file);
    fileLayout->setContentsMargins(6, 2, 2, 6);
    fileLayout->setSpacing(0);
    for (QAction* a : {actFileNew, actFileOpen, actFileSave, actFileSaveAs})
        fileLayout->addWidget(ActionButton(a));
    // The checkbox mirrors actSavePassword through two opposite connections. They do not loop,
    // because QAction::setChecked and QCheckBox::setChecked emit toggled only when the state
    // actually changes.
    auto* storePassword = new QCheckBox(file);
    storePassword->setText(actSavePassword->text());
    storePassword->setToolTip(actSavePassword->toolTip());
    storePassword->setStatusTip(actSavePassword->statusTip());
    connect(storePassword, &QCheckBox::toggled, actSavePassword, &QAction::setChecked);
    connect(actSavePassword, &QAction::toggled, storePassword, &QCheckBox::setChecked);
    // The box follows the action's texts, which are translated after it is made.
    connect(actSavePassword, &QAction::changed, storePassword, [this, storePassword] {
        storePassword->setText(actSavePassword->text());
        storePassword->setToolTip(actSavePassword->toolTip());
        storePassword->setStatusTip(actSavePassword->statusTip());
    });
    fileLayout->addWidget(storePassword);
    grpFile = AddGroup(left, QStringLiteral("grpFile"), QStringLiteral("Файл"), file);
    // The stretch pushes the three groups to the top of the panel.
    left->addStretch(1);
    scroll->setWidget(panLeft);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The minimum width is the panel's size hint plus a vertical scrollbar's width. Since the
    // horizontal bar is off, this keeps the vertical bar from covering the groups. It is computed
    // here, after all groups have been added.
    scroll->setMinimumWidth(panLeft->sizeHint().width() +
                            scroll->verticalScrollBar()->sizeHint().width());

    // The pages.
    pcMain = new QTabWidget(split);
    pcMain->setObjectName(QStringLiteral("pcMain"));
    // Every page is used through layout()->addWidget below, so AddPage must give each page a
    // layout.
    auto page = [this](const char* name, const QString& caption) {
        return AddPage(pcMain, name, caption);
    };
    // Creates a TDBGrid over the given model inside the given owner and sets its object name.
    auto grid = [this](TMemTableModel* model, const char* name, QWidget* owner) {
        auto* g = new TDBGrid(model, owner);
        g->setObjectName(QString::fromLatin1(name));
        return g;
    };
    tabInfo = page("tabInfo", QStringLiteral("Информация *"));
    FDiagramm = new TframeDiagramm(tabInfo);
    FDiagramm->setObjectName(QStringLiteral("FDiagramm"));
    tabInfo->layout()->addWidget(FDiagramm);

    tabCurrent = page("tabCurrent", QStringLiteral("Текущие показания"));
    gridCurrent = grid(FCurrentModel.get(), "gridCurrent", tabCurrent);
    tabCurrent->layout()->addWidget(gridCurrent);
    tabDays = page("tabDays", QStringLiteral("Архив по дням"));
    gridDays = grid(FDayModel.get(), "gridDays", tabDays);
    tabDays->layout()->addWidget(gridDays);
    tabMonths = page("tabMonths", QStringLiteral("Архив по месяцам *"));
    gridMonths = grid(FMonthModel.get(), "gridMonths", tabMonths);
    tabMonths->layout()->addWidget(gridMonths);

    tabLoad = page("tabLoad", QStringLiteral("Профиль мощности *"));
    splLoad = new QSplitter(Qt::Vertical, tabLoad);
    splLoad->setObjectName(QStringLiteral("splLoad"));
    // The chart is built over the FData.memLoad table, with lfDT as its time field and the active,
    // reactive-plus and reactive-minus fields as its series.
    chartLoad =
        new TLoadChart(FData.memLoad, lfDT, {lfACTIVE, lfREACTIVEPLUS, lfREACTIVEMINUS}, splLoad);
    chartLoad->setObjectName(QStringLiteral("chartLoad"));
    gridLoad = grid(FLoadModel.get(), "gridLoad", splLoad);
    splLoad->addWidget(chartLoad);
    splLoad->addWidget(gridLoad);
    // Vertical space is shared between chart and grid in a 3:2 ratio.
    splLoad->setStretchFactor(0, 3);
    splLoad->setStretchFactor(1, 2);
    auto* chartBar = new QToolBar(tabLoad);
    chartBar->setObjectName(QStringLiteral("tbChart"));
    chartBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    chartBar->setIconSize(QSize(16, 16));
    chartBar->addActions({actGraphVertAuto, actGraphVertMax});
    chartBar->addSeparator();
    chartBar->addActions({actGraphHorzDay, actGraphHorzWeek, actGraphHorzMonth});
    tabLoad->layout()->addWidget(chartBar);
    tabLoad->layout()->addWidget(splLoad);
    // The chart asks the grid through callbacks, at call time, for its visible row count and its
    // multi-selection. The chart holds no grid pointer of its own, only these lambdas over
    // gridLoad.
    chartLoad->SetPageRows([this] { return gridLoad->VisibleRowCount(); });
    chartLoad->SetMultiSelected([this] { return gridLoad->MultiSelected(); });
    // The chart's context menu, the chart toolbar and the Graph menu hold the same grouped
    // actions, so a checked scale shows the same in all three.
    auto* chartMenu = new QMenu(this);
    chartMenu->addActions({actGraphVertAuto, actGraphVertMax});
    chartMenu->addSeparator();
    chartMenu->addActions({actGraphHorzDay, actGraphHorzWeek, actGraphHorzMonth});
    chartLoad->SetContextMenu(chartMenu);

    tabEvents = page("tabEvents", QStringLiteral("События *"));
    gridEvents = grid(FEventModel.get(), "gridEvents", tabEvents);
    tabEvents->layout()->addWidget(gridEvents);
    // The last event column takes the spare width, and column 1 is given a fixed starting width of
    // 320.
    gridEvents->horizontalHeader()->setStretchLastSection(true);
    gridEvents->setColumnWidth(1, 320);
    // Event rows are tinted by their code.
    FEventModel->SetColorHook([this](TRowId row, int, TCellColors& colors) {
        switch (FData.memEvent.IntegerAt(row, evEVENT)) {
        case 0:
            colors.Background = QColor(0xA6, 0xFF, 0xA6);
            break;
        case 1:
            colors.Background = QColor(0xFF, 0xB7, 0xB7);
            break;
        case 2:
            colors.Background = QColor(0xFF, 0xFF, 0x80);
            break;
        case 3:
            colors.Background = QColor(0xB0, 0xC7, 0xF4);
            break;
        default:
            break;
        }
    });

    tabLog = page("tabLog", QStringLiteral("Журнал обмена"));
    memLog = new TExchangeLog(tabLog);
    memLog->setObjectName(QStringLiteral("memLog"));
    // With ActionsContextMenu, right-clicking the log shows the widget's own actions. These are
    // the same copy, save and clear actions as the toolbar above it.
    memLog->setContextMenuPolicy(Qt::ActionsContextMenu);
    memLog->addActions({actLogCopy, actLogSave, actLogClear});
    auto* logBar = new QToolBar(tabLog);
    logBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    logBar->setIconSize(QSize(16, 16));
    logBar->addActions({actLogCopy, actLogSave, actLogClear});
    tabLog->layout()->addWidget(logBar);
    tabLog->layout()->addWidget(memLog);

    // Only the pages get a stretch factor, so extra window width goes to them. The panel and pages
    // start at 220 and 780 pixels.
    split->addWidget(scroll);
    split->addWidget(pcMain);
    split->setStretchFactor(1, 1);
    split->setSizes({220, 780});

    labStatusMeter = new QLabel(this);
    labStatusMeter->setObjectName(QStringLiteral("labStatusMeter"));
    labStatusHint = new QLabel(this);
    labStatusHint->setObjectName(QStringLiteral("labStatusHint"));
    // Both labels have stretch 1, so they split the status bar's width equally.
    statusBar()->addWidget(labStatusMeter, 1);
    statusBar()->addWidget(labStatusHint, 1);
    // The application hint goes to panel 1.
    ShowHintsIn(statusBar(), labStatusHint);

    // The boxes edit the document; the meter follows it.
    connect(edAddress, &QLineEdit::textChanged, this,
            [this](const QString& t) { FController->SetAddress(t); });
    // Each keystroke in the address and password boxes is passed straight to the controller. Only
    // the phone box below also refreshes the caption and the actions' state.
    connect(edPassword, &QLineEdit::textChanged, this,
            [this](const QString& t) { FController->SetPassword(t); });
    connect(edPhone, &QComboBox::editTextChanged, this, [this](const QString& t) {
        FController->SetPhone(t);
        UpdateCaption();
        UpdateActions();
    });
    // The debug checkbox switches the meter's debug output directly, without going through the
    // controller.
    connect(cbDebug, &QCheckBox::toggled, this, [this](bool on) { meter->SetDebugOutput(on); });
}

// Fills the menu bar with the File, Meter, Graph, Log, Reports and Help menus, and adds the main
// toolbar, using the actions from CreateActions. The ampersands mark each menu's access letter.
// Only mnuReports is kept as a member; it is created empty here.
void TfrmMain::CreateMenus()
{
    QMenu* file = menuBar()->addMenu(QStringLiteral("&Файл"));
    file->setObjectName(QStringLiteral("mnuFile"));
    file->addActions({actFileNew, actFileOpen, actFileSave, actFileSaveAs});
    file->addSeparator();
    file->addAction(actGenerateCommandLine);
    file->addSeparator();
    file->addAction(actExit);
    // The Meter menu holds the connection actions, the seven read actions in panel order, the
    // relay read and the store-password toggle. The disabled auto-poll action is not placed in any
    // menu.
    QMenu* meterMenu = menuBar()->addMenu(QStringLiteral("&Счетчик"));
    meterMenu->setObjectName(QStringLiteral("mnuMeter"));
    meterMenu->addActions({actConnection, actDisConnect});
    meterMenu->addSeparator();
    meterMenu->addActions({actReadAll, actReadParameters, actReadCurrent, actReadDays,
                           actReadMonths, actReadLoad, actReadEvents});
    meterMenu->addSeparator();
    meterMenu->addAction(actReadRelay);
    meterMenu->addSeparator();
    meterMenu->addAction(actSavePassword);
    QMenu* chart = menuBar()->addMenu(QStringLiteral("&График"));
    chart->setObjectName(QStringLiteral("mnuGraph"));
    chart->addActions({actGraphVertAuto, actGraphVertMax});
    chart->addSeparator();
    chart->addActions({actGraphHorzDay, actGraphHorzWeek, actGraphHorzMonth});
    QMenu* log = menuBar()->addMenu(QStringLiteral("&Журнал"));
    log->setObjectName(QStringLiteral("mnuLog"));
    log->addActions({actLogCopy, actLogSave, actLogClear});
    mnuReports = menuBar()->addMenu(QStringLiteral("От&четы"));
    mnuReports->setObjectName(QStringLiteral("mnuReports"));
    QMenu* help = menuBar()->addMenu(QStringLiteral("&Справка"));
    help->setObjectName(QStringLiteral("mnuHelp"));
    help->addAction(actAbout);

    // The main toolbar cannot be moved and uses 24-pixel icons. It leaves out Save As, the graph
    // and log actions and the command line, which are reached through the menus.
    QToolBar* bar = addToolBar(QStringLiteral("Главная"));
    bar->setObjectName(QStringLiteral("tbMain"));
    bar->setMovable(false);
    bar->setIconSize(QSize(24, 24));
    bar->addActions({actFileNew, actFileOpen, actFileSave});
    bar->addSeparator();
    bar->addActions({actConnection, actDisConnect});
    bar->addSeparator();
    bar->addActions({actReadAll, actReadParameters, actReadCurrent, actReadDays, actReadMonths,
                     actReadLoad, actReadEvents, actReadRelay});
    bar->addSeparator();
    bar->addAction(actAbout);
}

