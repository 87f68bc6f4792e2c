#pragma once

// The about box of both programs.

#include <QDialog>
#include <QPixmap>

class QLabel;
class QPushButton;

enum class TAboutProgram
{
    Reader, // SarnRead
    Writer, // SarnWrite
};

class TfrmAbout : public QDialog
{
    Q_OBJECT
public:
    explicit TfrmAbout(TAboutProgram program, QWidget* parent = nullptr);

    QLabel* Image1 = nullptr;
    QLabel* labAbout = nullptr;
    QLabel* Label1 = nullptr; // the maker's web site (plain text while no address is set)
    QLabel* Label3 = nullptr; // the program's page (hidden)
    QPushButton* butOk = nullptr;
};

// The about text: the program's line, the maker, the versions and where the
// program log file is (the running log's, else the default place).
QString AboutText(TAboutProgram program);
// The program's 128 x 128 picture.
QPixmap ProgramPicture(TAboutProgram program, int size = 128);

// Shows the about box modally.
void DoAbout(TAboutProgram program, QWidget* parent = nullptr);
