#pragma once

// What both programs keep in their settings the same way: the window's bounds
// and state, the connection, the phone list of the phone box, the side
// panel's width and its folded groups, and the diagram frame's sizes. Each
// program keeps its settings under organisation "BRAVIK", its own application
// name and group "Main"; the keys both use are named here and read and written
// by ReadWindowSettings and WriteWindowSettings, a program's own keys beside
// its window.

#include <QStringList>

#include <memory>
#include <utility>
#include <vector>

class QAbstractButton;
class QComboBox;
class QSettings;
class QSplitter;
class QWidget;
class TElectricMeter;
class TframeDiagramm;

namespace SettingsKeys {
inline constexpr char Organization[] = "BRAVIK";
inline constexpr char Group[] = "Main";
// The window's bounds in its normal state, and its state.
inline constexpr char Left[] = "Left";
inline constexpr char Top[] = "Top";
inline constexpr char Height[] = "Height";
inline constexpr char Width[] = "Width";
inline constexpr char State[] = "State";
// The connection.
inline constexpr char Port[] = "Port";
inline constexpr char PortPath[] = "PortPath";
inline constexpr char Type[] = "Type";
inline constexpr char Phones[] = "Phones";
inline constexpr char LastPhone[] = "LastPhone";
inline constexpr char ModemIni[] = "ModemIni";
inline constexpr char NetAddr[] = "NetAddr";
// The side panel's width and the diagram frame's note width and information height.
inline constexpr char Panel[] = "Panel";
inline constexpr char Info[] = "Info";
inline constexpr char Diagramm[] = "Diagramm";
// Whether a side-panel group is folded (written only).
inline constexpr char ConnCollapsed[] = "connCollapsed";
inline constexpr char ReadCollapsed[] = "readCollapsed";
inline constexpr char FileCollapsed[] = "fileCollapsed";
// The phone list is one text with its items joined by this separator.
inline constexpr char PhoneSeparator[] = "||";
// "State": the window state as the programs always stored it.
inline constexpr int StateNormal = 0;
inline constexpr int StateMinimized = 1;
inline constexpr int StateMaximized = 2;
// What is read when a key was never written.
inline constexpr int PanelDefault = 200;
inline constexpr int InfoDefault = 400;
inline constexpr int DiagrammDefault = 400;
} // namespace SettingsKeys

// The program's settings (organisation "BRAVIK", the given application name),
// opened in group "Main".
std::unique_ptr<QSettings> OpenProgramSettings(const char* application);

// The parts of a main window whose state both programs keep. Every pointer
// must be set except Split (no side panel: "Panel" is not written).
struct TKeptWindow
{
    QWidget* Window = nullptr;         // bounds and state
    int* ConnectionType = nullptr;     // "Type", 0..3
    int* PortNumber = nullptr;         // "Port", -1 none
    QString* PortPath = nullptr;       // "PortPath"
    TElectricMeter* Meter = nullptr;   // "ModemIni" and "NetAddr"
    QComboBox* PhoneBox = nullptr;     // "Phones" and "LastPhone"
    TframeDiagramm* Diagram = nullptr; // "Info" and "Diagramm"
    QSplitter* Split = nullptr;        // the side panel first: "Panel"
    // The side panel's group headers (checked: open) under their keys; their
    // folded state is written only.
    std::vector<std::pair<const char*, const QAbstractButton*>> Groups;
};

// Reads what both programs keep into the window's parts; a value never
// written leaves the part's default (port -1, empty path and texts, type 0,
// the diagram's sizes 400). "Panel" is read apart (ReadPanelWidth): the writer
// reads it only once its window is shown.
void ReadWindowSettings(const QSettings& settings, const TKeptWindow& window);
// Writes them: "State" first, then the normal bounds, the connection, the
// phones (without empty items), "Panel", the diagram's sizes and the groups.
void WriteWindowSettings(QSettings& settings, const TKeptWindow& window);
// Gives the side panel the stored width ("Panel", 200 when never written)
// and the rest of the window's width to the page beside it.
void ReadPanelWidth(const QSettings& settings, QSplitter& split);

// Puts the window at the stored bounds (a value not stored keeps the window's
// own) and maximises it when so stored; a minimised window comes back normal.
// The bounds are those of the window without its frame, as written: moving
// the frame there would shift the window by its frame on every start.
void ReadWindowBounds(const QSettings& settings, QWidget& window);
// Writes the state first, then the bounds of the window's normal state.
void WriteWindowBounds(QSettings& settings, const QWidget& window);

// The phone list as stored: the items joined by "||", without the items that
// are empty once trimmed.
QString JoinPhones(const QStringList& phones);
// The items of a stored phone list, without empty ones.
QStringList SplitPhones(const QString& text);

// Fills the phone box from "Phones" and sets its text from "LastPhone".
void ReadPhones(const QSettings& settings, QComboBox& phoneBox);
// Writes the phone box's items to "Phones" and its text to "LastPhone".
void WritePhones(QSettings& settings, const QComboBox& phoneBox);
