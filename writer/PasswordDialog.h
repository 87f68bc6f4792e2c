#pragma once

// The dialog that asks for a new meter password a second time before it is
// written: the write goes ahead only when both texts agree.

#include <QDialog>

class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;

class TfrmPassword : public QDialog
{
    Q_OBJECT
public:
    // info names the access the password is for ("ПОЛНЫЙ ДОСТУП", ...).
    explicit TfrmPassword(const QString& info, QWidget* parent = nullptr);

    QLabel* labInfo = nullptr;
    QLineEdit* edPassword = nullptr;
    QPushButton* butOK = nullptr;
    QPushButton* butCancel = nullptr;

private:
    // OK only while the box holds exactly 8 characters.
    void edPasswordChange();
};

// Shows the dialog over parent; true and the typed text in password when the
// person confirmed, false when cancelled.
bool DoConfirmPassword(QString& password, const QString& info, QWidget* parent = nullptr);
