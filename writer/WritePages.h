#pragma once

// The writer's grid pages over TWriteEditors: the tariff scripts, the season
// calendar, the special days, the LCD sequence and the address list of the
// side panel. Each page shows the editors' tables in data grids with the
// script painting of ScriptPaint.h and offers its add and delete actions;
// the window places the pages and calls PostEdits before it saves or writes.
// The editors must outlive the pages (their models watch the editors' tables).
//
// After the window replaced or refilled the current file it calls the
// editors' FileToGrids and then the LCD page's ShowFileMeterType, which
// applies the file's meter type before the LCD rows look up their frames.
//
// What a grid's table refuses is reported through the page's error handler
// (by default a warning box over the page); what the editors refuse comes
// through TWriteEditors::editError, which the window shows.

#include "DBGrid.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class TWriteEditors;

// What the pages share: the editors, the error report and the post of pending edits.
class TWritePage : public QWidget
{
    Q_OBJECT
public:
    TWritePage(TWriteEditors& editors, QWidget* parent = nullptr);
    TWriteEditors& Editors() const { return FEditors; }
    // Where an error is reported; by default a warning box over the page.
    void SetErrorHandler(std::function<void(const QString& text)> handler);
    // Commits open cell editors and posts the rows held in edit; false when a
    // row was refused (it was reported).
    bool PostEdits();

protected:
    void ShowError(const QString& text);
    // A grid over a table of the editors, editable, reporting through ShowError.
    TDBGrid* MakeGrid(TMemTable& table, std::vector<TModelColumn> columns);
    // An action named name whose text is translated under key; run's false
    // shows the editors' LastError (nothing when it is empty).
    QAction* MakeAction(const char* name, const char* key, const QString& text,
                        std::function<bool()> run);
    std::vector<TDBGrid*> FGrids;

private:
    TWriteEditors& FEditors;
    std::function<void(const QString&)> FOnError;
};

class TScalesPage : public TWritePage
{
    Q_OBJECT
public:
    TScalesPage(TWriteEditors& editors, QWidget* parent = nullptr);
    TDBGrid* gridScales = nullptr;
    TDBGrid* gridScale = nullptr;
    QCheckBox* cbFullWrite = nullptr;
    QAction* actScaleAdd = nullptr;
    QAction* actScaleDelete = nullptr;
    QAction* actScaleLineAdd = nullptr;
    QAction* actScaleLineDelete = nullptr;
};

class TCalendarPage : public TWritePage
{
    Q_OBJECT
public:
    TCalendarPage(TWriteEditors& editors, QWidget* parent = nullptr);
    TDBGrid* gridCalendar = nullptr;
    QAction* actCalendarAdd = nullptr;
    QAction* actCalendarDelete = nullptr;
};

class TSpecDaysPage : public TWritePage
{
    Q_OBJECT
public:
    TSpecDaysPage(TWriteEditors& editors, QWidget* parent = nullptr);
    TDBGrid* gridSpecDays = nullptr;
    QAction* actSpecDayAdd = nullptr;
    QAction* actSpecDayDelete = nullptr;
};

class TLCDPage : public TWritePage
{
    Q_OBJECT
public:
    TLCDPage(TWriteEditors& editors, QWidget* parent = nullptr);
    // Lists the meter types of the editors' LCD file and shows the file's (below).
    void FillMeterTypes();
    // After a file was opened or replaced: selects the meter type the file
    // names when the box has it, applies the type shown (the file takes its
    // name) and refills the LCD rows.
    void ShowFileMeterType();
    QComboBox* cbMeterType = nullptr;
    TDBGrid* gridLCD = nullptr;
    QAction* actLCDAdd = nullptr;
    QAction* actLCDDelete = nullptr;
};

class TAddressPanel : public TWritePage
{
    Q_OBJECT
public:
    TAddressPanel(TWriteEditors& editors, QWidget* parent = nullptr);
    // The tip of a row (grid order): its result and the whole reason of an
    // error; empty for a row not written.
    QString RowToolTip(int row) const;
    QLabel* labAddress = nullptr;
    TDBGrid* gridAddress = nullptr;
    QAction* actAdressAdd = nullptr;
    QAction* actAdressDelete = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
