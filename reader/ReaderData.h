#pragma once

// The reader's document data: the five reading tables, the dates of the
// latest rows read, the largest load value, relay state, phase count and the
// flag that the tables changed since the document was opened, created or
// saved. The main window and the unattended poll both own one; parsers write
// rows into its tables, the archive file copies to and from them.

#include "DateTimeUtil.h"
#include "MemTable.h"

#include <QString>

#include <array>
#include <cstdint>

// Fields of memCurrent, memDay and memMonth (same layout in all three).
// The unnumbered column of each group is the total, 1..4 the tariffs.
enum TEnergyField : int {
    efDT = 0,
    efACTIVE, efACTIVE1, efACTIVE2, efACTIVE3, efACTIVE4,
    efREACTIVEP, efREACTIVEP1, efREACTIVEP2, efREACTIVEP3, efREACTIVEP4,
    efREACTIVEM, efREACTIVEM1, efREACTIVEM2, efREACTIVEM3, efREACTIVEM4,
    efCount
};
// Field of element i (0 total, 1..4 tariffs) of a group.
inline constexpr int efActive(int i) { return efACTIVE + i; }
inline constexpr int efReactiveP(int i) { return efREACTIVEP + i; }
inline constexpr int efReactiveM(int i) { return efREACTIVEM + i; }

// Fields of memLoad.
enum TLoadField : int { lfDT = 0, lfACTIVE, lfREACTIVEPLUS, lfREACTIVEMINUS, lfCount };

// Fields of memEvent; its index is DT, EVENT.
enum TEventField : int { evDT = 0, evEVENT, evNOTE, evCount };
inline constexpr int EventNoteLength = 64;

// Relay states.
inline constexpr int RelayNone = -2;
inline constexpr int RelayUnknown = -1;
inline constexpr int RelayOpen = 0;
inline constexpr int RelayClosed = 1;

// One entry of the event type table (not stored in files).
struct TEventRecord
{
    const char16_t* Name;
    uint8_t EventType;
};

// The event codes with their texts, in the order the events grid lists them.
const std::array<TEventRecord, 17>& EventTypes();
// The text of an event code, empty for an unknown code.
QString EventTypeName(int code);

class TReaderData
{
public:
    // Creates and opens the five tables with their fields, captions and indexes.
    TReaderData();
    TReaderData(const TReaderData&) = delete;
    TReaderData& operator=(const TReaderData&) = delete;

    // All five are visited in ascending DT order (the tables' sort order).
    TMemTable memCurrent{QStringLiteral("memCurrent")}; // index DT
    TMemTable memDay{QStringLiteral("memDay")};         // index DT
    TMemTable memMonth{QStringLiteral("memMonth")};     // index DT
    TMemTable memLoad{QStringLiteral("memLoad")};       // index DT
    TMemTable memEvent{QStringLiteral("memEvent")};     // index DT, EVENT

    // Empties the five tables and resets dates, MaxLoad and the flag (relay
    // state and phases stay).
    void Clear();

    // Any of the five tables holds a row.
    bool HasReadings() const
    {
        return !memCurrent.IsEmpty() || !memDay.IsEmpty() || !memMonth.IsEmpty() ||
               !memLoad.IsEmpty() || !memEvent.IsEmpty();
    }

    // 1 or 3; decides which columns are filled.
    uint8_t Phases() const { return FPhases; }
    void SetPhases(uint8_t phases) { FPhases = phases == 3 ? 3 : 1; }
    bool ThreePhase() const { return FPhases == 3; }

    // Latest dates of the rows read: the FromDate of the next reading.
    TDateTime LastDay() const { return FLastDay; }
    TDateTime LastMonth() const { return FLastMonth; }
    TDateTime LastLoad() const { return FLastLoad; }
    void SetLastDay(TDateTime value) { FLastDay = value; }
    void SetLastMonth(TDateTime value) { FLastMonth = value; }
    void SetLastLoad(TDateTime value) { FLastLoad = value; }

    // The largest load value held (the chart's fixed scale).
    double MaxLoad() const { return FMaxLoad; }
    void SetMaxLoad(double value) { FMaxLoad = value; }
    // MaxLoad = max(MaxLoad, value).
    void RaiseMaxLoad(double value)
    {
        if (value > FMaxLoad)
            FMaxLoad = value;
    }

    // -2 no relay, -1 unknown, 0 open, 1 closed.
    int RelayEnabled() const { return FRelayEnabled; }
    void SetRelayEnabled(int state) { FRelayEnabled = state; }

    // The tables changed since the document was opened, created or saved.
    bool FileChanged() const { return FFileChanged; }
    void SetFileChanged(bool changed) { FFileChanged = changed; }

private:
    uint8_t FPhases = 1;
    TDateTime FLastDay = 0;
    TDateTime FLastMonth = 0;
    TDateTime FLastLoad = 0;
    double FMaxLoad = 0;
    int FRelayEnabled = RelayUnknown;
    bool FFileChanged = false;
};

class TMemTableModel;

// The columns a grid shows of one of data's tables: the reactive groups only
// for a three-phase meter, event codes as their texts. The window's grids and
// the exports of sarnfile both lay out their models through it.
void ApplyGridColumns(TMemTableModel& model, const TReaderData& data);
// The column captions of one of the tables and, for the events, the event
// texts in the language selected (wTrans.h), under the keys of the reader's
// main window (section "frmMain"), so that an export names its columns and
// events as the window's grid does. Nothing changes without a language file.
void TranslateGridColumns(TMemTableModel& model);
