/*
 * Runs the progress dialog for meter sessions. A shared TfrmProcess is held by a QPointer for
 * callers without a window. ShowProgress creates it on first use and restarts it on later calls;
 * UpdateProgress and HideProgress do nothing until it exists. Cancel, Esc and the window's close
 * all lead to butCancelClick, which sets IsCancel and calls OnCancel without closing. Only Finish
 * hides the dialog.
 */
#include "process.h"

#include "wTransForm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace {
// A QPointer becomes null if the dialog is ever deleted. The next ShowProgress then builds a new
// one.
QPointer<TfrmProcess> Dialog;
}

TfrmProcess::TfrmProcess(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(QStringLiteral("frmProcess"));
    setWindowTitle(QStringLiteral("Ждите..."));
    labInfo = new QLabel(this);
    labInfo->setObjectName(QStringLiteral("labInfo"));
    labInfo->setAlignment(Qt::AlignCenter);
    labInfo->setWordWrap(true);
    labInfo->setMinimumSize(384, 57);
    progress = new QProgressBar(this);
    progress->setObjectName(QStringLiteral("progress"));
    // A range of 0 to 0 shows a busy bar until SetMax gives a real maximum.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    butCancel = new QPushButton(QStringLiteral("Отменить"), this);
    butCancel->setObjectName(QStringLiteral("butCancel"));
    butCancel->setAutoDefault(false);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(butCancel);
    buttons->addStretch();
    auto* top = new QVBoxLayout(this);
    top->addWidget(labInfo);
    top->addWidget(progress);
    top->addLayout(buttons);
    // The dialog's size follows the layout, so text changes resize it and the user cannot.
    top->setSizeConstraint(QLayout::SetFixedSize);

    connect(butCancel, &QPushButton::clicked, this, &TfrmProcess::butCancelClick);
    TranslateForm(this);
}

int TfrmProcess::Max() const
{
    return progress->maximum();
}

// A maximum of 0 shows the bar as busy until the session reports its size.
void TfrmProcess::SetMax(int value)
{
    progress->setMaximum(value);
}

int TfrmProcess::Position() const
{
    // A value below the minimum is the bar's unset state, and it reads as 0.
    return progress->value() < progress->minimum() ? 0 : progress->value();
}

void TfrmProcess::SetPosition(int value)
{
    progress->setValue(value);
}

QString TfrmProcess::Info() const
{
    return labInfo->text();
}

void TfrmProcess::SetInfo(const QString& text)
{
    labInfo->setText(text);
}

void TfrmProcess::butCancelClick()
{
    FIsCancel = true;
    if (OnCancel)
        OnCancel(this);
}

void TfrmProcess::reject()
{
    // Esc counts as Cancel only when a cancel handler was given. The dialog never closes here.
    if (butCancel->isVisible())
        butCancelClick();
}

void TfrmProcess::closeEvent(QCloseEvent* event)
{
    event->ignore();
    reject();
}

TfrmProcess* ProgressDialog()
{
    return Dialog.data();
}

void TfrmProcess::Start(const QString& info, TProgressCancel onCancel)
{
    SetMax(0);
    SetPosition(0);
    SetInfo(info);
    // The button and the handler change on every call. The rest only happens when the dialog is
    // first shown.
    butCancel->setVisible(bool(onCancel));
    OnCancel = std::move(onCancel);
    if (isVisible())
        return;
    // The cancel flag resets only when the dialog is shown again, not on a restart while it is
    // visible.
    SetIsCancel(false);
    setWindowModality(Qt::ApplicationModal);
    adjustSize();
    QWidget* owner = parentWidget() ? parentWidget()->window() : QApplication::activeWindow();
    // The active window can be this dialog itself. Centring it on itself is skipped, and with no
    // owner the dialog stays where it was.
    if (owner && owner != this)
        move(owner->frameGeometry().center() - rect().center());
    show();
}

void TfrmProcess::Update(int position, int max, const QString& info)
{
    // -1 is the "keep" value, so 0 can still set a busy bar or an empty position.
    if (max != -1)
        SetMax(max);
    if (position != -1)
        SetPosition(position);
    if (!info.isEmpty())
        SetInfo(info);
}

void TfrmProcess::Finish()
{
    hide();
    // The dialog is hidden, not deleted, so the next Start reuses it.
    setResult(QDialog::Accepted);
}

void ShowProgress(const QString& info, TProgressCancel onCancel)
{
    // Created without a parent and never deleted here.
    if (!Dialog)
        Dialog = new TfrmProcess; // kept for the rest of the process
    Dialog->Start(info, std::move(onCancel));
}

void UpdateProgress(int position, int max, const QString& info)
{
    if (Dialog)
        Dialog->Update(position, max, info);
}

void HideProgress()
{
    if (Dialog)
        Dialog->Finish();
}
