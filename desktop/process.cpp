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

void ShowProgress(const QString& info, TProgressCancel onCancel)
{
    if (!Dialog)
        Dialog = new TfrmProcess; // kept for the rest of the process
    TfrmProcess* d = Dialog.data();
    d->SetMax(0);
    d->SetPosition(0);
    d->SetInfo(info);
    d->butCancel->setVisible(bool(onCancel));
    d->OnCancel = std::move(onCancel);
    if (d->isVisible())
        return;
    d->SetIsCancel(false);
    d->setWindowModality(Qt::ApplicationModal);
    d->adjustSize();
    if (QWidget* owner = QApplication::activeWindow(); owner && owner != d)
        d->move(owner->frameGeometry().center() - d->rect().center());
    d->show();
}

void UpdateProgress(int position, int max, const QString& info)
{
    if (!Dialog)
        return;
    if (max != -1)
        Dialog->SetMax(max);
    if (position != -1)
        Dialog->SetPosition(position);
    if (!info.isEmpty())
        Dialog->SetInfo(info);
}

void HideProgress()
{
    if (!Dialog)
        return;
    Dialog->hide();
    Dialog->setResult(QDialog::Accepted);
}
