#pragma once

// TframeDiagramm: the meter's instantaneous network values as an information
// table (one row per quantity, columns for the three phases and a total, the
// phase cells tinted in the phase colours) and, for a three-phase meter, the
// vector diagram; beside the table a free-text note about the meter.
// Fed by the parameter answers as name=value lines.

#include "DiagrammCalc.h"
#include "MemTable.h"
#include "StringList.h"

#include <QWidget>

#include <memory>
#include <optional>

class QComboBox;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QSplitter;
class QTableView;
class TMemTableModel;

class TframeDiagramm : public QWidget
{
    Q_OBJECT
public:
    explicit TframeDiagramm(QWidget* parent = nullptr);
    ~TframeDiagramm() override;

    // The answers; setting copies them (nullptr clears) and rebuilds the table.
    const std::optional<TStringList>& Parameters() const { return FParameters; }
    void SetParameters(const TStringList* list);
    // The same as one text of lines (empty when no list is held).
    QString ParametersText() const;
    void SetParametersText(const QString& text);

    // 1 or 3 (anything else is stored as 1): three shows the phase columns and
    // the diagram, one the note that there is no diagram.
    uint8_t Phases() const { return FPhases; }
    void SetPhases(uint8_t value);
    // Translates the information table's captions and its empty text (section
    // "frameDiagramm"), which the form's translation does not reach. Does
    // nothing without a language file.
    void TranslateTexts();

    QString Note() const;
    void SetNote(const QString& text); // also shows the note panel
    bool ShowNote() const;
    void SetShowNote(bool value);
    int NoteWidth() const;
    void SetNoteWidth(int value);
    int InfoHeight() const;
    void SetInfoHeight(int value);
    // The table's pop-up menu (not owned).
    void SetGridMenu(QMenu* menu) { FGridMenu = menu; }
    QMenu* GridMenu() const { return FGridMenu; }

    // Rows of the table and the values the diagram was drawn from.
    TMemTable& Info() { return memInfo; }
    const TDiagramValues& Values() const { return FValues; }
    // The current picture (null for a single-phase meter or before any data).
    QImage Picture() const { return FPicture; }
    // Settings from the three lists and the size of the picture area.
    TDiagramSettings Settings() const;

    QSplitter* splInfo = nullptr; // the table panel above the diagram panel
    QWidget* panInfoTop = nullptr;
    QSplitter* splNote = nullptr;
    QTableView* gridInfo = nullptr;
    QWidget* panNote = nullptr;
    QPlainTextEdit* memo = nullptr;
    QWidget* panDiagramm = nullptr;
    QComboBox* cbUnom = nullptr;
    QComboBox* cbImax = nullptr;
    QComboBox* cbScale = nullptr;
    QLabel* image = nullptr;
    QLabel* labDiagramm = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FillInfo();
    void FitInfoColumns();
    void DrawDiagramm();
    void UpdateView();
    void CopySelection();
    int PictureSize() const;

    std::optional<TStringList> FParameters;
    uint8_t FPhases = 3;
    TDiagramValues FValues;
    bool FHaveValues = false;
    QImage FPicture;
    QMenu* FGridMenu = nullptr;

    TMemTable memInfo{QStringLiteral("memInfo")};
    std::unique_ptr<TMemTableModel> FModel;
    int fName = -1, fValue1 = -1, fValue2 = -1, fValue3 = -1, fValue = -1, fColor = -1;
};
