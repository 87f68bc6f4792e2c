// The parameters page of the writer's window: the boxes of the settings a
// meter keeps apart from its tables (address, passwords, clock, fixation,
// demand interval, configuration byte and limits), each edit stored into the
// shown parameter file at once.

#include "ParametersPage.h"

#include "DateTimeUtil.h"
#include "ElectricMeterJobsCommands.h"
#include "sbnfile.h"
#include "wTransFormat.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QTimeEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Builds a named spin box for the page. With keyboard tracking off, valueChanged fires only when a
// typed value is committed (Enter, leaving the box, or the arrows), so the StoreEdit handlers
// connected to it run once per edit and not on each keystroke.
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

// ------------------------------------------------------------------ fixation text

namespace {

// The fixation box's layout in the window's language: two marks "%s", the day
// and then the hour, each shown in two places.
QString FixDateLayout()
{
    const QString layout = Tr("FixDateLayout", QStringLiteral("%s числа в %s час."));
    // Falls back to the built-in layout when the translated text does not hold exactly two "%s"
    // marks, so FixDateText, FixDateInputMask and ReadFixDateText always work on a layout with one
    // day field and one hour field.
    return layout.count(QStringLiteral("%s")) == 2 ? layout : QStringLiteral("%s числа в %s час.");
}

} // namespace

QString FixDateText(int value)
{
    // The value is clamped to 0..9999 and padded to four digits: the first two places are the day,
    // the last two the hour. For example, 1512 gives "15" and "12", 100 gives "01" and "00", and
    // -5 clamps to 0, giving "00" and "00".
    const QString digits = QStringLiteral("%1").arg(std::clamp(value, 0, 9999), 4, 10, QChar(u'0'));
    // FormatArgs gets the layout with the day field and then the hour field, the order of the
    // layout's two marks.
    return FormatArgs(FixDateLayout(), {digits.left(2), digits.mid(2, 2)});
}

QString FixDateInputMask()
{
    // The layout's letters that an input mask reads as its own are escaped.
    static const QString maskChars = QStringLiteral("AaNnXx90Dd#HhBb><![]{}\\;");
    const QString layout = FixDateLayout();
    QString mask;
    // Walks the layout one character at a time. Each "%s" becomes "09" (a digit that may be left
    // blank, then a required digit), which is why a field may start with a blank; every other
    // character stays as a literal.
    for (qsizetype i = 0; i < layout.size(); ++i) {
        if (layout.mid(i, 2) == QLatin1String("%s")) {
            mask += QStringLiteral("09");
            // Skips the 's' of the mark just taken.
            ++i;
        } else {
            // A literal that the mask would read as one of its own characters gets a backslash
            // first, so the layout's text shows as is and not as an input place.
            if (maskChars.contains(layout.at(i)))
                mask += u'\\';
            mask += layout.at(i);
        }
    }
    // ";_" makes '_' the blank character that displayText shows in empty places; FixField takes it
    // as a blank.
    return mask + QStringLiteral(";_");
}

namespace {

// The box's text for a day and an hour of a file, each in its own two places;
// a value of three digits shows as 99 (out of range either way: a write
// names the file's own value).
QString FixDateFieldsText(int day, int hour)
{
    // For example, day 5 and hour 123 give 5 * 100 + 99 = 599, shown as "05" and "99". The cap
    // keeps a three-digit field from spilling into the other field's two places.
    return FixDateText(std::min(day, 99) * 100 + std::min(hour, 99));
}

} // namespace

namespace {

// One two-place field of the fixation box: two digits, or a blank and a
// digit; -1 for anything else (empty, typed in part).
int FixField(QStringView field)
{
    // Examples: "07", "_7" and " 7" give 7, while "7_", "", "a7" and "__" give -1.
    auto blank = [](QChar c) { return c == u'_' || c == u' '; };
    if (field.size() != 2 || !field[1].isDigit())
        return -1;
    // Two digits are parsed as a whole; after a leading blank only the second digit counts.
    if (field[0].isDigit())
        return field.toInt();
    return blank(field[0]) ? field[1].digitValue() : -1;
}

} // namespace

TFixDateRead ReadFixDateText(const QString& shown)
{
    TFixDateRead r;
    // The layout is escaped as a whole and its escaped marks are then replaced by "(..)". Each
    // field is captured as exactly two characters of any kind, and the rest must match the layout
    // literally from start to end.
    QString pattern = QRegularExpression::escape(FixDateLayout());
    pattern.replace(QRegularExpression::escape(QStringLiteral("%s")), QStringLiteral("(..)"));
    const QRegularExpression layout(u'^' + pattern + u'$');
    const QRegularExpressionMatch m = layout.match(shown);
    const QString box = Tr("WriteFixDateBox", QStringLiteral("Дата и время фиксации показаний"));
    // Fills Error with the box, the field's name, the refused text and the allowed range, and
    // returns r with Ok still false.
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
    // A text that does not follow the layout at all is reported against the day field, with the
    // whole text shown.
    if (!m.hasMatch())
        return refuse(dayName, shown, 1, 31);
    // The day is checked before the hour, so a text with both fields wrong reports only the day.
    const int day = FixField(m.capturedView(1));
    if (day < 1 || day > 31)
        return refuse(dayName, m.captured(1), 1, 31);
    const int hour = FixField(m.capturedView(2));
    if (hour < 0 || hour > 23)
        return refuse(hourName, m.captured(2), 0, 23);
    // Only a text with both fields in range reaches this point; Day and Hour keep their defaults
    // of 0 otherwise.
    r.Ok = true;
    r.Day = day;
    r.Hour = hour;
    return r;
}

int FixDateValue(const QString& shown)
{
    const TFixDateRead r = ReadFixDateText(shown);
    // For example, day 5 and hour 14 give 514. A refused text gives -1, which no valid day and
    // hour can produce.
    return r.Ok ? r.Day * 100 + r.Hour : -1;
}
// ------------------------------------------------------------------ page

TParametersPage::TParametersPage(const TParametersActions& a, QWidget* parent) : QScrollArea(parent)
{
    // The scroll area's one widget, body, carries a two-column grid; setWidgetResizable lets body
    // follow the area's size.
    setObjectName(QStringLiteral("sbParameters"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget;
    auto* grid = new QGridLayout(body);
    setWidget(body);

    // Every text box takes digits only, at most 8.
    auto* digits =
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d{0,8}")), this);
    // All four text boxes share the one validator, which the page owns. setMaxLength repeats its
    // 8-digit limit so typing stops at 8 characters, and masked boxes hide what is typed.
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
    // The button takes the window's action as its default action, so the button's text and
    // enabling follow that action.
    auto editWithButton = [&](QGroupBox* g, QLineEdit* edit, QAction* action) {
        auto* l = new QHBoxLayout(g);
        l->addWidget(edit, 1);
        auto* b = new QToolButton(g);
        b->setDefaultAction(action);
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        l->addWidget(b);
    };

    auto* gbNewAddress = box("gbNewAddress", QStringLiteral("Новый адрес счетчика"));
    gbNewAddress->setToolTip(QStringLiteral(
        "Новый адрес счетчика. Доступно, когда поисходит запись только в один счетчик."));
    edNewAddress = digitBox("edNewAddress", false, gbNewAddress);
    editWithButton(gbNewAddress, edNewAddress, a.actSaveAddress);

    auto* gbFullPassword = box("gbFullPassword", QStringLiteral("Пароль для полного доступа"));
    edFullPassword = digitBox("edFullPassword", true, gbFullPassword);
    editWithButton(gbFullPassword, edFullPassword, a.actSaveFullPassword);
    auto* gbReadPassword = box("gbReadPassword", QStringLiteral("Пароль для только для чтения"));
    edReadPassword = digitBox("edReadPassword", true, gbReadPassword);
    editWithButton(gbReadPassword, edReadPassword, a.actSaveReadPassword);
    auto* gbRemotePassword =
        box("gbRemotePassword", QStringLiteral("Пароль для удаленного доступа"));
    edRemotePassword = digitBox("edRemotePassword", true, gbRemotePassword);
    editWithButton(gbRemotePassword, edRemotePassword, a.actSaveRemotePassword);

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
        l->addWidget(writeButton(gbDST, a.actSaveDst));
    }

    auto* gbConfig = box("gbConfig", QStringLiteral(" Конфигурация счетчика *"));
    auto* configLayout = new QVBoxLayout(gbConfig);
    // The table's order sets the bit each box stands for, CheckBox1 for bit 0 through CheckBox6
    // for bit 5. ConfigByte and SetConfigByte use the same order.
    const std::pair<QCheckBox**, const char16_t*> configBoxes[] = {
        {&CheckBox1, u"Разрешить программирование без нажатия кнопки"},
        {&CheckBox2, u"Разрешить чтение данных без пароля"},
        {&CheckBox3, u"Разрешить обнулять данные по месяцам и дням"},
        {&CheckBox4, u"Задержка ответа 15 сек вместо 2-ух сек"},
        {&CheckBox5, u"Разрешить включение нагрузки вручную"},
        {&CheckBox6, u"Включение нагрузки автоматически через 1 мин"},
    };
    int n = 1;
    // toggled also fires when code sets a box; StoreEdit ignores those changes while FAutoUpdate
    // is set.
    for (const auto& [field, caption] : configBoxes) {
        *field = new QCheckBox(QString::fromUtf16(caption), gbConfig);
        (*field)->setObjectName(QStringLiteral("CheckBox%1").arg(n++));
        configLayout->addWidget(*field);
        // The box is captured by value in the handler, so StoreEdit learns which one changed.
        connect(*field, &QCheckBox::toggled, this, [this, box = *field] {
            Guarded("CheckBoxClick", [this, box] { StoreEdit(box); });
        });
    }
    configLayout->addWidget(writeButton(gbConfig, a.actSaveOptions), 0, Qt::AlignRight);

    auto* gbDateTime = box("gbDateTime", QStringLiteral("Время и дата *"));
    auto* dtLayout = new QGridLayout(gbDateTime);
    rbUserDateTime = new QRadioButton(QStringLiteral("Пользовательские"), gbDateTime);
    rbUserDateTime->setObjectName(QStringLiteral("rbUserDateTime"));
    // Both editors start at the PC's date and time until FileToControls or the timer fills them.
    edUserDate = new QDateEdit(QDate::currentDate(), gbDateTime);
    edUserDate->setObjectName(QStringLiteral("edUserDate"));
    edUserDate->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    edUserDate->setCalendarPopup(true);
    edUserTime = new QTimeEdit(QTime::currentTime(), gbDateTime);
    edUserTime->setObjectName(QStringLiteral("edUserTime"));
    edUserTime->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    // "\r\n" puts the caption on two lines.
    rbSystemDateTime = new QRadioButton(QStringLiteral("Системные\r\nсо смещением"), gbDateTime);
    rbSystemDateTime->setObjectName(QStringLiteral("rbSystemDateTime"));
    // The language file keeps no leading blank: it is put here.
    const QString hours = QLatin1Char(' ') + Tr("WriteHoursSuffix", QStringLiteral("час"));
    const QString seconds = QLatin1Char(' ') + Tr("WriteSecondsSuffix", QStringLiteral("сек"));
    // The offset runs from -12 to 12 hours; StoreEdit writes it into the file's Timezone only when
    // this box itself is edited.
    edTimeZone = SpinBox("edTimeZone", -12, 12, hours, gbDateTime);
    edTimeZone->setToolTip(
        Tr("WriteTimeZoneHint", QStringLiteral("Смещение в часах от системного времени")));
    dtLayout->addWidget(rbUserDateTime, 0, 0);
    dtLayout->addWidget(edUserDate, 0, 1);
    dtLayout->addWidget(edUserTime, 0, 2);
    dtLayout->addWidget(rbSystemDateTime, 1, 0);
    dtLayout->addWidget(edTimeZone, 1, 1);
    dtLayout->addWidget(writeButton(gbDateTime, a.actSaveDateTime), 1, 2, Qt::AlignRight);
    // Each second, timerDateTimeTimer refreshes the date and time editors from the PC clock while
    // the system mode is chosen.
    timerDateTime = new QTimer(this);
    timerDateTime->setObjectName(QStringLiteral("timerDateTime"));
    timerDateTime->setInterval(1000);
    connect(timerDateTime, &QTimer::timeout, this, &TParametersPage::timerDateTimeTimer);
    // clicked fires only on a user's click and not on setChecked, so FileToControls calls
    // DateTimeModeClicked itself.
    for (QRadioButton* rb : {rbUserDateTime, rbSystemDateTime})
        connect(rb, &QRadioButton::clicked, this,
                [this] { Guarded("rbDateTimeClick", [this] { DateTimeModeClicked(); }); });
    // Changes of the date and time editors are stored only in user mode; in system mode the timer
    // sets them with FAutoUpdate on.
    auto userChanged = [this](const QObject* box) {
        if (rbUserDateTime->isChecked())
            Guarded("edUserDateTimeChange", [this, box] { StoreEdit(box); });
    };
    connect(edUserDate, &QDateEdit::dateChanged, this,
            [this, userChanged] { userChanged(edUserDate); });
    connect(edUserTime, &QTimeEdit::timeChanged, this,
            [this, userChanged] { userChanged(edUserTime); });
    // The offset is stored in either mode.
    connect(edTimeZone, &QSpinBox::valueChanged, this,
            [this] { Guarded("edTimeZoneChange", [this] { StoreEdit(edTimeZone); }); });

    auto* gbFixDate = box("gbFixDate", QStringLiteral("Дата и время фиксации показаний *"));
    edFixDate = new QLineEdit(gbFixDate);
    edFixDate->setObjectName(QStringLiteral("edFixDate"));
    // The mask is built from the same layout as FixDateText, so the initial text for value 100
    // (day 01, hour 00) fits its places.
    edFixDate->setInputMask(FixDateInputMask());
    edFixDate->setText(FixDateText(100));
    // eventFilter watches this box's focus-out to report a text it refuses.
    edFixDate->installEventFilter(this);
    {
        auto* l = new QHBoxLayout(gbFixDate);
        l->addWidget(edFixDate, 1);
        l->addWidget(writeButton(gbFixDate, a.actSaveFixDateTime));
    }
    // textChanged fires on each keystroke; StoreEdit keeps any text that ReadFixDate refuses out
    // of the file.
    connect(edFixDate, &QLineEdit::textChanged, this,
            [this] { Guarded("edFixDateChange", [this] { StoreEdit(edFixDate); }); });

    auto* gbDemand = box("gbDemand", QStringLiteral(" Интервал усреднения макс мощности *"));
    // The demand interval runs from 1 to 60.
    seDemand = SpinBox("seDemand", 1, 60, QString(), gbDemand);
    {
        auto* l = new QHBoxLayout(gbDemand);
        l->addWidget(seDemand, 1);
        l->addWidget(writeButton(gbDemand, a.actSaveMeasurePeriod));
    }
    connect(cbDST, &QComboBox::currentIndexChanged, this,
            [this] { Guarded("cbDSTChange", [this] { StoreEdit(cbDST); }); });
    connect(seDemand, &QSpinBox::valueChanged, this,
            [this] { Guarded("seDemandChange", [this] { StoreEdit(seDemand); }); });

    // The limits: a check box, then a line of captioned spin boxes.
    const QString valueHint = Tr("WriteLimitValueHint", QStringLiteral("0 = лимит отключен"));
    const QString timeHint =
        Tr("WriteLimitTimeHint", QStringLiteral("Через сколько секунд сработает лимит"));
    const QString coefHint =
        Tr("WriteLimitCoefHint", QStringLiteral("Коэффициент от лимита, при "
                                                "превышении которого счетчик будет "
                                                "мигать подсветкой ЖКИ"));
    // Builds an untitled group whose grid puts the check box across the three columns of row 0,
    // captions in row 1, spin boxes in row 2 and the write button in row 3. The check box uses
    // clicked, so setChecked from FileToControls does not run LimitClicked.
    auto limitBox = [&](const char* name, const char* checkName, const QString& title,
                        QCheckBox*& check) {
        auto* g = box(name, QString());
        auto* l = new QGridLayout(g);
        check = new QCheckBox(title, g);
        check->setObjectName(QString::fromLatin1(checkName));
        l->addWidget(check, 0, 0, 1, 3);
        connect(check, &QCheckBox::clicked, this,
                [this, check] { Guarded("LimitClick", [this, check] { LimitClicked(check); }); });
        return l;
    };
    auto limitEdit = [&](QGridLayout* l, int column, const QString& caption, QSpinBox* spin,
                         const QString& hint) {
        auto* label = new QLabel(caption, l->parentWidget());
        // The label is named after its spin box without the first two letters: "seVoltageMin"
        // gives "labVoltageMin".
        label->setObjectName(QStringLiteral("lab") + spin->objectName().mid(2));
        spin->setToolTip(hint);
        l->addWidget(label, 1, column);
        l->addWidget(spin, 2, column);
    };
    QGridLayout* voltage = limitBox("gbVoltageLimit", "cbVoltageMaxLimit",
                                    QStringLiteral("Лимит(ы) напряжения *"), cbVoltageMaxLimit);
    // These spin boxes are made without a parent and are reparented to their group when limitEdit
    // adds them to its layout.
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
    seActivePowerMaxSeconds = SpinBox("seActivePowerMaxSeconds", 1, 3600, seconds, nullptr);
    seActivePowerMaxCoef = SpinBox("seActivePowerMaxCoef", 50, 99, QStringLiteral(" %"), nullptr);
    // The coefficient boxes start at 90, inside their 50..99 range; FileToControls falls back to
    // this 90 for the energy coefficient.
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
    // Seven spin boxes are connected here. seActivePowerMaxCoef is not among them, so its edits
    // never reach StoreEdit.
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
    limitButton(voltage, a.actSaveVoltageMaxLimit);
    limitButton(power, a.actSaveActivePowerMaxLimit);
    limitButton(energy, a.actSaveActiveEnergyMaxLimit);

    // Two columns: the address, the passwords and the clock left; the
    // meter's configuration and limits right.
    auto* leftColumn = new QVBoxLayout;
    for (QGroupBox* g : {gbNewAddress, gbFullPassword, gbReadPassword, gbRemotePassword, gbDST,
                         gbDateTime, gbFixDate, gbDemand})
        leftColumn->addWidget(g);
    leftColumn->addStretch(1);
    auto* rightColumn = new QVBoxLayout;
    rightColumn->addWidget(gbConfig);
    // Each limit group is reached as the parent widget of its layout.
    for (QGridLayout* l : {voltage, power, energy})
        rightColumn->addWidget(l->parentWidget());
    rightColumn->addStretch(1);
    grid->addLayout(leftColumn, 0, 0);
    grid->addLayout(rightColumn, 0, 1);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
}

void TParametersPage::SetFile(TSBNFile* file)
{
    // The page keeps only the pointer. StoreEdit, SetConfigByte, DateTimeModeClicked and
    // FileToControls dereference it, so a file must be set before any box is edited or filled.
    FFile = file;
}

void TParametersPage::Guarded(const char* where, const std::function<void()>& handler)
{
    // When Guard is set, Guard is handed the handler and the name where and decides how to run it;
    // otherwise the handler is called directly.
    if (Guard)
        Guard(where, handler);
    else
        handler();
}

bool TParametersPage::eventFilter(QObject* watched, QEvent* event)
{
    // Leaving the fixation box with a day or hour it does not take says so
    // (the file keeps its last whole value until the box holds one).
    if (watched == edFixDate && event->type() == QEvent::FocusOut && !FAutoUpdate && OnError) {
        // Focus that goes to a pop-up (such as the box's own context menu) or leaves with a change
        // of active window is skipped, so the error shows only when the focus moves on inside the
        // window.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        const TFixDateRead fix = ReadFixDate();
        // The error is shown through a queued call, after the focus event has been handled, and
        // not from inside the filter.
        if (!fix.Ok && reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason)
            QMetaObject::invokeMethod(
                this, [this, text = fix.Error] { OnError(text); }, Qt::QueuedConnection);
    }
    // The event is always passed on, so the box still gets its focus-out.
    return QScrollArea::eventFilter(watched, event);
}

// ------------------------------------------------------------------ properties

int TParametersPage::FixDateTime() const
{
    // displayText keeps the mask's blank characters, so each field stays two characters wide, as
    // ReadFixDateText's "(..)" needs; with a mask, text() drops the blanks.
    return FixDateValue(edFixDate->displayText());
}

TFixDateRead TParametersPage::ReadFixDate() const
{
    return ReadFixDateText(edFixDate->displayText());
}

void TParametersPage::SetFixDateTime(int value)
{
    // setText emits textChanged, so unless FAutoUpdate is set the value goes into the file through
    // StoreEdit.
    edFixDate->setText(FixDateText(value));
}

uint8_t TParametersPage::ConfigByte() const
{
    // For example, CheckBox1 and CheckBox3 checked give 1 | 4 = 5.
    uint8_t b = 0;
    int bit = 0;
    for (QCheckBox* c : {CheckBox1, CheckBox2, CheckBox3, CheckBox4, CheckBox5, CheckBox6}) {
        if (c->isChecked())
            b |= uint8_t(1 << bit);
        ++bit;
    }
    return b;
}

void TParametersPage::SetConfigByte(uint8_t value)
{
    {
        // The boxes are set with FAutoUpdate on, so their toggled handlers store nothing and the
        // byte is stored once afterwards. The earlier flag is restored, so a call from
        // FileToControls leaves it on.
        const bool was = FAutoUpdate;
        FAutoUpdate = true;
        int bit = 0;
        for (QCheckBox* c : {CheckBox1, CheckBox2, CheckBox3, CheckBox4, CheckBox5, CheckBox6})
            c->setChecked(value & (1 << bit++));
        FAutoUpdate = was;
    }
    // Bits 6 and 7 are never set.
    FFile->SetConfigByte(ConfigByte());
    // The byte is stored and stored() is emitted whether or not FAutoUpdate is set. For example,
    // 0xC1 checks only CheckBox1, and 1 is stored.
    emit stored();
}

TDateTime TParametersPage::UserDateTime() const
{
    const QTime t = edUserTime->time();
    // Seconds are the finest unit taken from the time editor.
    return QDateToDateTime(edUserDate->date()) + EncodeTime(t.hour(), t.minute(), t.second());
}

void TParametersPage::StoreEdit(const QObject* box)
{
    // While the boxes are filled from the file or the clock, nothing is stored and stored() is not
    // emitted.
    if (FAutoUpdate)
        return;
    TSBNFile& f = *FFile;
    // limit takes a copy of a file record and changes only the field that belongs to box. A null
    // seconds or coef stands for a field the group lacks, so that field is never matched.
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
    // Any configuration box stores the whole byte built from all six.
    if (box == CheckBox1 || box == CheckBox2 || box == CheckBox3 || box == CheckBox4 ||
        box == CheckBox5 || box == CheckBox6) {
        f.SetConfigByte(ConfigByte());
    } else if (box == cbDST) {
        // Index 1 is the second item added to cbDST; any other index stores false.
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
        // The record is read back from the file and only the fields of this edit change.
        TDateTimeRecord dt = f.DateTime();
        dt.ByUser = rbUserDateTime->isChecked();
        // In user mode the editors' date and time replace the record's, except when the edited box
        // is the offset.
        if (dt.ByUser && box != edTimeZone)
            dt.DateTime = UserDateTime();
        if (box == edTimeZone)
            dt.Timezone = edTimeZone->value();
        // In system mode the record's offset is copied to ClockOffsetHours.
        if (!dt.ByUser)
            ClockOffsetHours = dt.Timezone;
        f.SetDateTime(dt);
    } else if (box == cbVoltageMaxLimit || box == seVoltageMax || box == seVoltageMin ||
               box == seVoltageMaxSeconds) {
        // The voltage group: one check box and one time for both limits.
        f.SetVoltageMaxLimit(limit(f.VoltageMaxLimit(), cbVoltageMaxLimit, seVoltageMax,
                                   seVoltageMaxSeconds, nullptr));
        // Both records are written on every voltage edit. For example, with box seVoltageMin the
        // maximum's record comes back unchanged and the minimum's gets the new value. The check
        // box and the seconds go into both records.
        f.SetVoltageMinLimit(limit(f.VoltageMinLimit(), cbVoltageMaxLimit, seVoltageMin,
                                   seVoltageMaxSeconds, nullptr));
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
        // A box outside every group stores nothing and emits no stored().
        return;
    }
    emit stored();
}

void TParametersPage::NormalizeVoltageMax()
{
    // For example, 30 becomes 64, while 0 and 64 stay as they are.
    if (seVoltageMax->value() > 0 && seVoltageMax->value() < 64)
        seVoltageMax->setValue(64);
}

void TParametersPage::LimitClicked(QCheckBox* box)
{
    // The editors follow the check box first, then its state goes into the file.
    UpdateLimitControls();
    StoreEdit(box);
}

void TParametersPage::UpdateLimitControls()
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

void TParametersPage::DateTimeModeClicked()
{
    const bool user = rbUserDateTime->isChecked();
    // In user mode the timer stops and the editors get the file's clock with FAutoUpdate on, so
    // loading them stores nothing.
    if (user) {
        timerDateTime->stop();
        const bool was = FAutoUpdate;
        FAutoUpdate = true;
        const TDateTime dt = FFile->DateTime().DateTime;
        edUserDate->setDate(DateOfTDateTime(dt));
        edUserTime->setTime(DateTimeToQTime(dt));
        FAutoUpdate = was;
    }
    edUserDate->setEnabled(user);
    edUserTime->setEnabled(user);
    edTimeZone->setEnabled(!user);
    // In system mode the editors are filled at once and not only after the first second, then on
    // each tick.
    if (!user) {
        timerDateTimeTimer();
        timerDateTime->start();
    }
    // Stores the mode through its radio button; called from FileToControls, FAutoUpdate is on and
    // nothing is stored.
    StoreEdit(user ? rbUserDateTime : rbSystemDateTime);
}

void TParametersPage::timerDateTimeTimer()
{
    // The clock the meter would get: the PC clock with the offset.
    if (rbUserDateTime->isChecked()) {
        // The timer stops itself once user mode is chosen, so a pending tick cannot overwrite the
        // user's editors.
        timerDateTime->stop();
        return;
    }
    // For example, an offset of -3 moves the time back by 10800 seconds.
    const QDateTime now = QDateTime::currentDateTime().addSecs(3600LL * edTimeZone->value());
    const bool was = FAutoUpdate;
    // The editors are set with FAutoUpdate on, so the running clock never goes into the file.
    FAutoUpdate = true;
    edUserDate->setDate(now.date());
    edUserTime->setTime(now.time());
    FAutoUpdate = was;
}
// ------------------------------------------------------------------ file to boxes

void TParametersPage::FileToControls()
{
    TSBNFile& f = *FFile;
    const bool was = FAutoUpdate;
    // Every box is set with FAutoUpdate on, so the signals reach StoreEdit and it returns; the
    // earlier flag is restored at the end.
    FAutoUpdate = true;
    cbDST->setCurrentIndex(f.TimeZoneChange() ? 1 : 0);
    // SetConfigByte stores the byte and emits stored() here as well, unlike the other boxes.
    SetConfigByte(f.ConfigByte());
    // A day or hour above 99 shows as 99 (FixDateFieldsText).
    edFixDate->setText(FixDateFieldsText(f.FixDate().Day, f.FixDate().Hour));
    // The editors get the file's clock in either mode; in system mode DateTimeModeClicked then
    // replaces it with the PC clock.
    edUserDate->setDate(DateOfTDateTime(f.DateTime().DateTime));
    edUserTime->setTime(DateTimeToQTime(f.DateTime().DateTime));
    edTimeZone->setValue(f.DateTime().Timezone);
    seDemand->setValue(f.MeasurePeriod());
    // seActivePowerMaxCoef is not filled from the file and keeps its own value.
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
    seActiveEnergyMaxCoef->setValue(
        coef >= seActiveEnergyMaxCoef->minimum() && coef <= seActiveEnergyMaxCoef->maximum() ? coef
                                                                                             : 90);
    // setChecked does not run LimitClicked, so the editors are enabled here to follow the check
    // boxes just set.
    UpdateLimitControls();
    // The passwords and the new address are never kept in a file.
    for (QLineEdit* e : {edNewAddress, edFullPassword, edReadPassword, edRemotePassword})
        e->clear();
    (f.DateTime().ByUser ? rbUserDateTime : rbSystemDateTime)->setChecked(true);
    // setChecked on a radio button emits no clicked, so the mode is applied here: the editors are
    // enabled or disabled and the timer started or stopped.
    DateTimeModeClicked();
    FAutoUpdate = was;
}
