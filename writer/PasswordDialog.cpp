/*
 * Shows a modal dialog asking the user to type a password again, with the access description
 * inserted into a translated prompt. The password box is masked and limited to 8 characters. The
 * Check button is enabled only while the box holds exactly 8 characters, and the accept handler
 * checks the length again. DoConfirmPassword creates the dialog, centres it over the parent and
 * returns the typed text only when the dialog was accepted.
 */
#include "PasswordDialog.h"

#include "wTrans.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TfrmPassword::TfrmPassword(const QString& info, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmPassword"));
    setWindowTitle(Translate(QStringLiteral("PasswordConfirmCaption"),
                             QStringLiteral("Подтверждение пароля")));
    // Every "%s" in the translated template is replaced by info, so a translation may place the
    // access name anywhere, or more than once.
    labInfo = new QLabel(Translate(QStringLiteral("PasswordConfirmInfo"),
                                   QStringLiteral("Необходимо подтвердить пароль на %s"))
                             .replace(QStringLiteral("%s"), info),
                         this);
    labInfo->setObjectName(QStringLiteral("labInfo"));
    labInfo->setWordWrap(true);
    edPassword = new QLineEdit(this);
    edPassword->setObjectName(QStringLiteral("edPassword"));
    edPassword->setEchoMode(QLineEdit::Password);
    edPassword->setMaxLength(8);
    auto* buttons = new QDialogButtonBox(this);
    butOK = buttons->addButton(
        Translate(QStringLiteral("PasswordConfirmCheck"), QStringLiteral("Проверить")),
        QDialogButtonBox::AcceptRole);
    butOK->setObjectName(QStringLiteral("butOK"));
    butOK->setDefault(true);
    butCancel = buttons->addButton(
        Translate(QStringLiteral("PasswordConfirmCancel"), QStringLiteral("Отмена")),
        QDialogButtonBox::RejectRole);
    butCancel->setObjectName(QStringLiteral("butCancel"));
    // Check is the default button, so Enter also emits accepted; the length test here keeps Enter
    // from closing the dialog with fewer than 8 characters even though the button looks disabled.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (edPassword->text().size() == 8)
            accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(edPassword, &QLineEdit::textChanged, this, [this] { edPasswordChange(); });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(labInfo);
    layout->addWidget(edPassword);
    layout->addWidget(buttons);
    // Called once by hand so that Check starts disabled while the box is still empty.
    edPasswordChange();
}

void TfrmPassword::edPasswordChange()
{
    butOK->setEnabled(edPassword->text().size() == 8);
}

bool DoConfirmPassword(QString& password, const QString& info, QWidget* parent)
{
    TfrmPassword dialog(info, parent);
    // Centred on the main window.
    if (parent) {
        // The dialog is sized first so that rect() gives its final size; the centring below would
        // otherwise use a stale size.
        dialog.adjustSize();
        // Example: parent frame centre (500,400) and a 200x100 dialog whose rect centre is (99,49)
        // give a top-left of (401,351).
        dialog.move(parent->frameGeometry().center() - dialog.rect().center());
    }
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // The dialog still lives on the stack after exec returns, so its edit box can still be read
    // here.
    password = dialog.edPassword->text();
    return true;
}
