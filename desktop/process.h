#pragma once

// The progress dialog of a meter session. It is modal to the user (no second
// action can start) but does not block its caller: ShowProgress returns at
// once and the session's events keep arriving on the event loop. Cancel calls
// the caller's handler and the dialog stays open until the session's end
// calls HideProgress.

#include <QDialog>
#include <QString>

#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;
class TfrmProcess;

using TProgressCancel = std::function<void(TfrmProcess* sender)>;

class TfrmProcess : public QDialog
{
    Q_OBJECT
public:
    explicit TfrmProcess(QWidget* parent = nullptr);

    // True after Cancel until the dialog is shown anew.
    bool IsCancel() const { return FIsCancel; }
    void SetIsCancel(bool value) { FIsCancel = value; }
    TProgressCancel OnCancel;

    int Max() const;
    void SetMax(int value);
    int Position() const;
    void SetPosition(int value);
    QString Info() const;
    void SetInfo(const QString& text);

    QLabel* labInfo = nullptr;
    QProgressBar* progress = nullptr;
    QPushButton* butCancel = nullptr;

    void butCancelClick();

    // Shows the dialog with the bar at 0 of 0 and the text info; the cancel
    // button only when onCancel is given. When it is shown already, only the
    // text and the handler change.
    void Start(const QString& info, TProgressCancel onCancel = nullptr);
    // -1 for position or max and an empty info leave that part as it is.
    void Update(int position, int max, const QString& info = QString());
    // Closes the dialog.
    void Finish();

protected:
    // Esc and the window's close work as Cancel; the dialog itself stays.
    void reject() override;
    void closeEvent(QCloseEvent* event) override;

private:
    bool FIsCancel = false;
};

// A dialog of the process, for callers without a window of their own (a
// window owns its own TfrmProcess and calls Start, Update and Finish).
// Shows the dialog (created on first use, centred on the active window) with
// the bar at 0 of 0 and the text info; the cancel button only when onCancel
// is given. When the dialog is already shown, only the text and the handler
// change.
void ShowProgress(const QString& info, TProgressCancel onCancel = nullptr);
// -1 for position or max and an empty info leave that part as it is. Nothing
// happens before the first ShowProgress.
void UpdateProgress(int position, int max, const QString& info = QString());
// Closes the dialog; nothing happens before the first ShowProgress.
void HideProgress();
// The dialog, or nullptr before the first ShowProgress.
TfrmProcess* ProgressDialog();
