#pragma once

// TParametersPage: the writer's page "Параметры", the boxes of the settings
// a meter keeps apart from its tables: the new address and the three
// passwords (never kept in a file), the daylight-saving rule, the clock (the
// user's date and time, or the PC clock with an offset), the fixation date,
// the demand interval, the configuration byte and the three limits. Every
// edit of a box goes into the shown parameter file at once (StoreEdit) and
// is announced by stored(); FileToControls shows the file's values. The
// write buttons beside the groups run the window's actions.

#include "DateTimeUtil.h"

#include <QScrollArea>
#include <QString>

#include <cstdint>
#include <functional>

class QAction;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QLineEdit;
class QRadioButton;
class QSpinBox;
class QTimeEdit;
class QTimer;
class TSBNFile;

// The fixation date as the window handles it: DD * 100 + HH.
// The text of the fixation box for a value ("%.4d": day, then hour) in the
// window's language ("01 числа в 00 час." in Russian); the value it stands
// for is the same in every language.
QString FixDateText(int value);
// The fixation box's input mask for the layout of FixDateText.
QString FixDateInputMask();

// The fixation box read field by field from its text as shown (a blank place
// as '_' or ' '): the day at places 1-2, the hour at places 12-13. A field is
// two digits, or a blank and a digit (the mask lets the first place stay
// empty); a digit followed by a blank is a field typed only in part and is
// refused rather than guessed, as is an empty field or a value outside day
// 1-31, hour 0-23. Error: the field, what it holds and the allowed range.
struct TFixDateRead
{
    bool Ok = false;
    int Day = 0;
    int Hour = 0;
    QString Error;
};
TFixDateRead ReadFixDateText(const QString& shown);
// DD * 100 + HH of a fixation text; -1 when it is refused (above).
int FixDateValue(const QString& shown);

// The window's write actions whose buttons stand beside the page's groups.
struct TParametersActions
{
    QAction* actSaveAddress = nullptr;
    QAction* actSaveFullPassword = nullptr;
    QAction* actSaveReadPassword = nullptr;
    QAction* actSaveRemotePassword = nullptr;
    QAction* actSaveDst = nullptr;
    QAction* actSaveDateTime = nullptr;
    QAction* actSaveFixDateTime = nullptr;
    QAction* actSaveOptions = nullptr;
    QAction* actSaveMeasurePeriod = nullptr;
    QAction* actSaveVoltageMaxLimit = nullptr;
    QAction* actSaveActivePowerMaxLimit = nullptr;
    QAction* actSaveActiveEnergyMaxLimit = nullptr;
};

class TParametersPage : public QScrollArea
{
    Q_OBJECT
public:
    explicit TParametersPage(const TParametersActions& actions, QWidget* parent = nullptr);

    // The file the boxes edit (the window's current file; it outlives the
    // page or is replaced here first).
    void SetFile(TSBNFile* file);
    // Runs a box's handler at its event's edge (the window's error path); by
    // default the handler runs bare.
    std::function<void(const char* where, const std::function<void()>& handler)> Guard;
    // Shows an error of the page (a fixation box left with a text it refuses).
    std::function<void(const QString& text)> OnError;

    // DD * 100 + HH of the fixation box, -1 while the box holds no valid day
    // and hour (ReadFixDateText); the file takes a value set here as one
    // typed (except while the boxes are refilled).
    int FixDateTime() const;
    void SetFixDateTime(int value);
    // The fixation box read as above.
    TFixDateRead ReadFixDate() const;
    // The configuration check boxes; setting also stores the byte in the file.
    uint8_t ConfigByte() const;
    void SetConfigByte(uint8_t value);
    // The user date plus the time of day of the user time.
    TDateTime UserDateTime() const;

    // An edit of one box goes into the file: that box's own field only, so
    // that a file's value outside a box's range (shown as the nearest value
    // the box has) is replaced only when that box itself is edited; until
    // then a write names it and does not start.
    void StoreEdit(const QObject* box);
    // Raises a maximum voltage above 0 and below 64 to 64 (before a voltage limit is written).
    void NormalizeVoltageMax();
    // The limits' editors follow their check boxes.
    void UpdateLimitControls();
    // A date-time mode was chosen (also from FileToControls): the boxes of
    // the other mode are disabled, the PC clock runs in the boxes.
    void DateTimeModeClicked();
    // The file's values into the boxes; the new address and the passwords
    // are emptied (a file never keeps them).
    void FileToControls();

    // --- Components (named as on the form) ---
    QLineEdit *edNewAddress = nullptr, *edFullPassword = nullptr, *edReadPassword = nullptr,
              *edRemotePassword = nullptr;
    QComboBox* cbDST = nullptr;
    QCheckBox *CheckBox1 = nullptr, *CheckBox2 = nullptr, *CheckBox3 = nullptr,
              *CheckBox4 = nullptr, *CheckBox5 = nullptr, *CheckBox6 = nullptr;
    QRadioButton *rbUserDateTime = nullptr, *rbSystemDateTime = nullptr;
    QDateEdit* edUserDate = nullptr;
    QTimeEdit* edUserTime = nullptr;
    QSpinBox* edTimeZone = nullptr;
    QTimer* timerDateTime = nullptr;
    QLineEdit* edFixDate = nullptr;
    QSpinBox* seDemand = nullptr;
    QCheckBox *cbVoltageMaxLimit = nullptr, *cbActivePowerMaxLimit = nullptr,
              *cbActiveEnergyMaxLimit = nullptr;
    QSpinBox *seVoltageMin = nullptr, *seVoltageMax = nullptr, *seVoltageMaxSeconds = nullptr;
    QSpinBox *seActivePowerMax = nullptr, *seActivePowerMaxSeconds = nullptr,
             *seActivePowerMaxCoef = nullptr;
    QSpinBox *seActiveEnergyMaxLimit = nullptr, *seActiveEnergyMaxCoef = nullptr;

signals:
    // An edit went into the file (its changed flag may have changed).
    void stored();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Guarded(const char* where, const std::function<void()>& handler);
    // A limit's check box was clicked: its editors and the file.
    void LimitClicked(QCheckBox* box);
    void timerDateTimeTimer();

    TSBNFile* FFile = nullptr;
    // True while the boxes are filled from the file or the clock: no edit is stored.
    bool FAutoUpdate = false;
};
