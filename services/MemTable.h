#pragma once

// An in-memory table with a cursor, as the programs keep their readings and
// settings before they are shown, printed or written to a file.
//
// Storage is column-wise (one typed vector per field, rows addressed by a
// stable row id), so a table of a few hundred thousand rows stays compact.
// The primary index (one or two fields) is also the table's sort order: rows
// are visited in index order, and locating a row by its key costs O(log n).
// Without an index rows are visited in the order they were added.
//
// Views follow the table through TMemTableObserver (TMemTableModel is the Qt
// adapter). Between DisableControls and EnableControls observers see one
// reset instead of a notification per row.
//
// Misuse (Post without Edit, Edit on an empty table, a field index out of
// range) never throws: the call does nothing and returns false where it
// returns a value.

#include "DateTimeUtil.h"

#include <QString>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <vector>

enum TFieldType : uint8_t {
    ftDateTime, // TDateTime (double)
    ftInteger,  // 64-bit integer
    ftString,   // text, cut to Size characters when Size > 0
    ftBoolean,
    ftFloat, // double
    ftFixed  // fixed point with four decimals, kept exactly as ten-thousandths
};

struct TFieldDef
{
    QString Name; // upper case, e.g. "DT"
    TFieldType Type = ftInteger;
    QString DisplayLabel;  // header caption; the name when empty
    QString DisplayFormat; // date-time: FormatDateTime pattern; fixed/float: number of decimals as "0.00"
    int Size = 0;          // strings: the longest text kept (0 = no limit)
    bool Calculated = false; // filled by OnCalcFields after each post, never by the setters outside it
    // Editing through SetValue: a new row starts with Default (when valid); a
    // Required field must be given a value (a text: not empty) before the row
    // is posted; numbers and date-times outside [MinValue, MaxValue] (each
    // when valid) are refused.
    QVariant Default;
    bool Required = false;
    QVariant MinValue;
    QVariant MaxValue;
};

// The largest magnitude a fixed field holds: int64 ten-thousandths.
inline constexpr double MaxFixedValue = 922337203685477.0;
// Whether a fixed field can hold value (finite, within int64 ten-thousandths).
bool FixedFits(double value);

using TRowId = uint32_t;
inline constexpr TRowId NoRow = std::numeric_limits<TRowId>::max();

// A saved cursor position. It stays valid until its row is deleted or the table emptied.
struct TBookmark
{
    TRowId Row = NoRow;
    uint32_t Serial = 0;
    bool operator==(const TBookmark&) const = default;
};

enum TDataSetState : uint8_t { dsInactive, dsBrowse, dsEdit, dsInsert, dsCalcFields };

// Notifications for views. Positions are 0-based positions in visiting order.
// Between RowAboutToBe...(pos) and the matching call the table is being changed.
class TMemTableObserver
{
public:
    virtual ~TMemTableObserver() = default;
    virtual void TableAboutToReset() {}
    virtual void TableReset() {}
    virtual void RowAboutToBeInserted(int /*pos*/) {}
    virtual void RowInserted(int /*pos*/) {}
    virtual void RowAboutToBeRemoved(int /*pos*/) {}
    virtual void RowRemoved(int /*pos*/) {}
    virtual void RowChanged(int /*pos*/) {}
    // The cursor moved to pos (-1: no current row).
    virtual void CurrentChanged(int /*pos*/) {}
};

class TMemTable
{
public:
    using TEvent = std::function<void(TMemTable&)>;
    using TFilter = std::function<bool(const TMemTable&, TRowId)>;

    explicit TMemTable(QString name = QString());
    TMemTable(const TMemTable&) = delete;
    TMemTable& operator=(const TMemTable&) = delete;
    // Observers must detach (RemoveObserver) before the table goes.
    ~TMemTable();

    const QString& Name() const { return FName; }

    // --- Structure (only while the table is closed) ---
    // Returns the new field's index, or -1 when the table is open or the name is taken.
    int AddField(const TFieldDef& def);
    // Primary index and sort order: one or two fields of a non-float type, at
    // most one of them a text (compared without regard to case).
    bool SetIndex(const std::vector<int>& fields, bool descending = false);
    int FieldCount() const { return int(FFields.size()); }
    const TFieldDef& Field(int f) const { return FFields[size_t(f)].Def; }
    // Index of the field named name (case-insensitive), or -1.
    int FieldIndex(const QString& name) const;
    const std::vector<int>& IndexFields() const { return FIndexFields; }
    bool IndexDescending() const { return FDescending; }

    void Open();
    void Close(); // drops all rows
    bool Active() const { return FState != dsInactive; }
    TDataSetState State() const { return FState; }
    // In dsEdit or dsInsert: a row waits in the edit buffer for Post or Cancel.
    bool Editing() const { return FState == dsEdit || FState == dsInsert; }

    // The most rows the table takes (0: no limit); Append refuses past it.
    void SetMaxRows(int rows) { FMaxRows = rows; }
    int MaxRows() const { return FMaxRows; }

    // Drops every row; the table stays open.
    void EmptyTable();
    // Makes room for that many more rows (a bulk load knows its size).
    void Reserve(size_t rows);

    // --- Editing at the cursor ---
    bool Append(); // new row; its place follows from its key when posted
    bool Insert(); // the same as Append: the index decides where a row goes
    bool Edit();
    bool Post();
    void Cancel();
    bool Delete(); // the current row; the cursor goes to the row that followed it

    // Called by a BeforeInsert or BeforeDelete handler: the row is not added
    // (or not deleted), and Append/Insert (or Delete) return false with the
    // reason in LastError.
    void Refuse(const QString& reason);
    // Why the last Append, Insert, Post, Delete or SetValue was refused (empty when it was not).
    const QString& LastError() const { return FLastError; }

    // --- Navigation ---
    void First();
    void Last();
    void Next();
    void Prior();
    bool Eof() const { return FEof; }
    bool Bof() const { return FBof; }
    bool IsEmpty() const { return RecordCount() == 0; }
    int RecordCount() const;
    // 1-based position of the current row, 0 when there is none.
    int RecNo() const;
    bool SetRecNo(int recNo);
    TRowId CurrentRow() const { return FCurRow; }

    // --- Field values at the cursor (the edit buffer while editing) ---
    double AsFloat(int f) const;
    int64_t AsInteger(int f) const;
    QString AsString(int f) const;
    bool AsBoolean(int f) const;
    TDateTime AsDateTime(int f) const { return AsFloat(f); }
    int64_t AsFixedRaw(int f) const; // ten-thousandths

    // Setters work while editing (and on calculated fields inside OnCalcFields).
    // Numbers are converted to the field's type; a fixed field rounds to 0.0001.
    // A number the field cannot hold (not finite, or beyond MaxFixedValue for a
    // fixed field, beyond int64 for an integer one) is refused: false, and the
    // field keeps its value.
    bool SetFloat(int f, double value);
    bool SetInteger(int f, int64_t value);
    bool SetString(int f, const QString& value);
    bool SetBoolean(int f, bool value);
    bool SetDateTime(int f, TDateTime value) { return SetFloat(f, value); }
    bool SetFixedRaw(int f, int64_t tenThousandths);
    // A value a person typed or picked, checked against the field: a text that
    // is not a number of the field's type, a number or date-time outside its
    // range, a text longer than Size or an empty required field is refused
    // (false, LastError says why) and nothing is stored. Texts take "." or ","
    // as the decimal point; date-times come as QDateTime, QDate, a TDateTime
    // number or "dd.MM.yyyy[ hh:mm[:ss]]".
    bool SetValue(int f, const QVariant& value);

    // --- Values by row id, without moving the cursor ---
    double FloatAt(TRowId row, int f) const;
    int64_t IntegerAt(TRowId row, int f) const;
    QString StringAt(TRowId row, int f) const;
    int64_t FixedRawAt(TRowId row, int f) const;
    // The stored value as a QVariant (date-times as double).
    QVariant ValueAt(TRowId row, int f) const;
    // The value as text: date-times by DisplayFormat (else "yyyy-mm-ddThh:nn:ss.zzz"),
    // fixed values with four decimals (or DisplayFormat's), booleans "1"/"0".
    QString TextAt(TRowId row, int f) const;
    // Row id at a 0-based position in visiting order (NoRow when out of range).
    TRowId RowAt(int pos) const;
    // 0-based position of a row in visiting order, -1 when it is not visible.
    int PosOf(TRowId row) const;

    // --- Locating ---
    // By the index key (DT rounded to the millisecond); moves the cursor when found.
    bool Locate(TDateTime key);
    bool Locate(TDateTime key, int64_t second);
    // The same without moving; row receives the row id.
    bool FindKey(TDateTime key, TRowId& row) const;
    bool FindKey(TDateTime key, int64_t second, TRowId& row) const;
    // Any field by value (linear scan of the visible rows); moves the cursor when found.
    bool LocateField(int f, const QVariant& value);
    // The value of resultField of the first row whose keyField equals key; invalid when none.
    QVariant Lookup(int keyField, const QVariant& key, int resultField) const;

    // --- Bookmarks ---
    TBookmark GetBookmark() const;
    bool BookmarkValid(const TBookmark& b) const;
    bool GotoBookmark(const TBookmark& b);

    // --- Filter ---
    // Rows for which the predicate is false are skipped by navigation, counts and views.
    void SetFilter(TFilter filter);
    void SetFiltered(bool on);
    bool Filtered() const { return FFiltered; }

    // --- Bulk changes ---
    // Nested; while disabled observers get nothing, and at the outermost
    // EnableControls they get one reset (if anything changed) and the cursor.
    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const { return FUpdateCount > 0; }

    void AddObserver(TMemTableObserver* o);
    void RemoveObserver(TMemTableObserver* o);

    // Row events, run in this order: BeforeInsert, AfterInsert (Append/Insert);
    // OnCalcFields, AfterPost (Post); BeforeDelete, AfterScroll (Delete);
    // AfterScroll after every navigation call and successful Locate.
    // Post refuses (false, the row stays in edit) while a required field has no value.
    TEvent BeforeInsert, AfterInsert, AfterPost, BeforeDelete, AfterScroll, OnCalcFields;

private:
    struct TKey
    {
        int64_t K[2] = {0, 0};
        QString S; // the text of a text index field
    };
    struct TColumn
    {
        TFieldDef Def;
        std::vector<double> D;   // ftDateTime, ftFloat
        std::vector<int64_t> I;  // ftInteger, ftBoolean, ftFixed
        std::vector<QString> S;  // ftString
    };
    struct TKeyLess
    {
        const TMemTable* T;
        bool operator()(const TKey& a, const TKey& b) const { return T->KeyLess(a, b); }
    };

    bool KeyLess(const TKey& a, const TKey& b) const;
    bool IsDoubleField(int f) const;
    bool ValidField(int f) const { return f >= 0 && f < int(FFields.size()); }
    int64_t KeyPart(int f, bool fromBuffer, TRowId row) const;
    TKey KeyOf(TRowId row) const;
    TKey BufferKey() const;
    TKey MakeKey(TDateTime key, int64_t second) const;
    bool Find(const TKey& key, TRowId& row) const;
    void ResetBuffer();
    void LoadBuffer(TRowId row);
    void StoreBuffer(TRowId row);
    TRowId NewRow();
    void FreeRow(TRowId row);
    void MergePending() const;
    const std::vector<TRowId>& List() const;
    bool Visible(TRowId row) const;
    void InvalidateView();
    size_t OrderInsertPos(const TKey& key) const;
    void RemoveFromOrder(TRowId row);
    void MoveTo(int pos); // positions the cursor and sets Eof/Bof; fires AfterScroll
    void Scrolled();
    void BeginChange();                    // a batch change or a reset outside a batch
    void EndChange();
    void NotifyCurrent();
    void RunCalc(TRowId row);
    bool Refused(); // takes the refusal of a Before handler
    bool MissingRequired();

    QString FName;
    std::vector<TColumn> FFields;
    std::vector<int> FIndexFields;
    bool FDescending = false;
    TDataSetState FState = dsInactive;

    // Row storage.
    size_t FRowCapacity = 0;           // rows allocated in every column
    std::vector<uint32_t> FSerial;     // per row, 0 for a free row
    uint32_t FSerialCounter = 0;
    std::vector<uint8_t> FAlive;
    std::vector<TKey> FKeys;
    std::vector<TRowId> FFree;

    // Visiting order: the merged sorted list, plus rows added in a batch that
    // did not fall at the end (kept sorted in a multimap until the next merge).
    mutable std::vector<TRowId> FOrder;
    mutable std::multimap<TKey, TRowId, TKeyLess> FPending;
    mutable std::vector<TRowId> FView; // FOrder filtered
    mutable bool FViewDirty = true;

    TFilter FFilter;
    bool FFiltered = false;

    // Cursor and edit buffer.
    TRowId FCurRow = NoRow;
    TRowId FEditRow = NoRow;   // the row being edited (dsEdit)
    TRowId FSavedRow = NoRow;  // the cursor before Append, restored by Cancel
    bool FEof = true;
    bool FBof = true;
    std::vector<double> FBufD;
    std::vector<int64_t> FBufI;
    std::vector<QString> FBufS;

    std::vector<uint8_t> FBufSet; // per field: given a value since Append
    int FMaxRows = 0;
    bool FRefused = false;
    QString FLastError;

    int FUpdateCount = 0;
    bool FBatchDirty = false;
    std::vector<TMemTableObserver*> FObservers;
};
