/*
 * Implements an in-memory table with typed columns. Rows live in slots; each column keeps one
 * vector per slot. Freed slots are reused, and a per-slot serial keeps bookmarks from following a
 * reused slot. FOrder holds the rows sorted by up to two index fields. During a DisableControls
 * batch, rows that arrive out of key order wait in FPending and are merged the next time the list
 * is read. An edit buffer (FBufD/FBufI/FBufS with FBufSet flags) holds the values of an Append or
 * Edit until Post stores them. Observers get per-row notices, or a reset when the change is
 * batched or the list is filtered. Fields and the index can only be defined while the table is
 * closed.
 */
#include "MemTable.h"

#include "wTrans.h"

#include <QDate>
#include <QLocale>

#include <algorithm>
#include <cmath>

namespace {

// value rounded to the nearest integer; false when it is not finite or int64 cannot hold it.
bool ToInt64(double value, int64_t& out)
{
    const double r = std::round(value);
    // -2^63 and 2^63 are exact doubles; a NaN fails both comparisons.
    if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0))
        return false;
    out = int64_t(r);
    return true;
}

// A value in ten-thousandths; false when the fixed-point column cannot hold it.
bool ToFixed(double value, int64_t& raw)
{
    // Ten-thousandths: 1.23456 becomes 12345.6 and rounds to raw 12346. Values beyond about
    // ±9.22e14 do not fit.
    return ToInt64(value * 10000.0, raw);
}

// For comparisons and keys: a value beyond the range compares as the range's end.
int64_t RoundFixed(double value)
{
    int64_t raw = 0;
    if (ToFixed(value, raw))
        return raw;
    // NaN keys as 0; infinities and huge values clamp to the int64 ends, so they still order
    // correctly against other keys.
    if (std::isnan(value))
        return 0;
    return value > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

// A fixed value as it is kept: exactly four decimals.
QString FixedText(int64_t raw)
{
    const bool neg = raw < 0;
    // Negated through raw + 1 so that the int64 minimum does not overflow. E.g. raw -12345 gives a
    // = 12345, "1.2345", then "-1.2345"; raw -5 gives "-0.0005".
    const uint64_t a = neg ? uint64_t(-(raw + 1)) + 1 : uint64_t(raw);
    const QString s = QString::number(a / 10000) + QLatin1Char('.') +
                      QStringLiteral("%1").arg(a % 10000, 4, 10, QLatin1Char('0'));
    return neg ? QLatin1Char('-') + s : s;
}

} // namespace

bool FixedFits(double value)
{
    int64_t raw = 0;
    return ToFixed(value, raw);
}

// The pending map's comparator is given this table, so pending keys are ordered by the table's own
// index settings.
TMemTable::TMemTable(QString name) : FName(std::move(name)), FPending(TKeyLess{this}) {}

TMemTable::~TMemTable() = default;

int TMemTable::AddField(const TFieldDef& def)
{
    // Fields are added only while the table is closed. An empty name, or one that matches an
    // existing name in any letter case, gives -1. Otherwise the result is the new field's index.
    if (Active() || def.Name.isEmpty() || FieldIndex(def.Name) >= 0)
        return -1;
    TColumn c;
    c.Def = def;
    FFields.push_back(std::move(c));
    return int(FFields.size()) - 1;
}

bool TMemTable::SetIndex(const std::vector<int>& fields, bool descending)
{
    // At most two key fields, only while closed. Float and calculated fields cannot be keys, and
    // two string keys are refused because a TKey carries one text. An empty list means no
    // ordering: rows keep insertion order.
    if (Active() || fields.size() > 2)
        return false;
    for (int f : fields) {
        if (!ValidField(f) || FFields[size_t(f)].Def.Type == ftFloat ||
            FFields[size_t(f)].Def.Calculated)
            return false;
    }
    if (fields.size() == 2 && FFields[size_t(fields[0])].Def.Type == ftString &&
        FFields[size_t(fields[1])].Def.Type == ftString)
        return false;
    FIndexFields = fields;
    FDescending = descending;
    return true;
}

int TMemTable::FieldIndex(const QString& name) const
{
    for (size_t i = 0; i < FFields.size(); ++i)
        if (FFields[i].Def.Name.compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

void TMemTable::Open()
{
    if (Active())
        return;
    FState = dsBrowse;
    // The buffer vectors are sized once per field here, so AddField must not follow Open.
    FBufD.assign(FFields.size(), 0);
    FBufI.assign(FFields.size(), 0);
    FBufS.assign(FFields.size(), QString());
    FBufSet.assign(FFields.size(), 0);
    FEof = FBof = true;
    FCurRow = NoRow;
}

void TMemTable::Close()
{
    if (!Active())
        return;
    // Closing empties the table, so a reopened table starts with no rows.
    EmptyTable();
    FState = dsInactive;
}

void TMemTable::EmptyTable()
{
    if (!Active())
        return;
    // Bracketed by BeginChange/EndChange, so observers see one reset. An open insert or edit is
    // dropped without posting.
    BeginChange();
    if (Editing())
        FState = dsBrowse;
    for (TColumn& c : FFields) {
        c.D.clear();
        c.I.clear();
        c.S.clear();
    }
    // Serials come from a counter of the table, so bookmarks taken before stay invalid.
    FRowCapacity = 0;
    FSerial.clear();
    FAlive.clear();
    FKeys.clear();
    FFree.clear();
    FOrder.clear();
    FPending.clear();
    InvalidateView();
    FCurRow = FEditRow = FSavedRow = NoRow;
    FEof = FBof = true;
    EndChange();
}

void TMemTable::Reserve(size_t rows)
{
    // Reserves room for `rows` more slots beyond those already made; free slots are not counted.
    const size_t want = FRowCapacity + rows;
    for (size_t f = 0; f < FFields.size(); ++f) {
        TColumn& c = FFields[f];
        if (IsDoubleField(int(f)))
            c.D.reserve(want);
        else if (c.Def.Type == ftString)
            c.S.reserve(want);
        else
            c.I.reserve(want);
    }
    FSerial.reserve(want);
    FAlive.reserve(want);
    FKeys.reserve(want);
    FOrder.reserve(want);
}

// ---------------------------------------------------------------- keys

bool TMemTable::KeyLess(const TKey& a, const TKey& b) const
{
    // A strict order as needed by lower_bound, upper_bound and the pending multimap: equal keys
    // give false both ways. String parts compare the key's text without regard to case; the other
    // parts compare K[i]. FDescending reverses each comparison.
    const size_t n = FIndexFields.size();
    for (size_t i = 0; i < n; ++i) {
        if (FFields[size_t(FIndexFields[i])].Def.Type == ftString) {
            const int c = a.S.compare(b.S, Qt::CaseInsensitive);
            if (c != 0)
                return FDescending ? c > 0 : c < 0;
            continue;
        }
        if (a.K[i] != b.K[i])
            return FDescending ? a.K[i] > b.K[i] : a.K[i] < b.K[i];
    }
    return false;
}

bool TMemTable::IsDoubleField(int f) const
{
    const TFieldType t = FFields[size_t(f)].Def.Type;
    return t == ftDateTime || t == ftFloat;
}

int64_t TMemTable::KeyPart(int f, bool fromBuffer, TRowId row) const
{
    const TColumn& c = FFields[size_t(f)];
    if (c.Def.Type == ftDateTime)
        return DateTimeToMSecs(fromBuffer ? FBufD[size_t(f)] : c.D[row]);
    if (c.Def.Type == ftString)
        return 0; // compared by the key's text
    return fromBuffer ? FBufI[size_t(f)] : c.I[row];
}

TMemTable::TKey TMemTable::KeyOf(TRowId row) const
{
    TKey k;
    for (size_t i = 0; i < FIndexFields.size(); ++i) {
        k.K[i] = KeyPart(FIndexFields[i], false, row);
        if (FFields[size_t(FIndexFields[i])].Def.Type == ftString)
            k.S = FFields[size_t(FIndexFields[i])].S[row];
    }
    return k;
}

TMemTable::TKey TMemTable::BufferKey() const
{
    TKey k;
    for (size_t i = 0; i < FIndexFields.size(); ++i) {
        k.K[i] = KeyPart(FIndexFields[i], true, NoRow);
        if (FFields[size_t(FIndexFields[i])].Def.Type == ftString)
            k.S = FBufS[size_t(FIndexFields[i])];
    }
    return k;
}

TMemTable::TKey TMemTable::MakeKey(TDateTime key, int64_t second) const
{
    TKey k;
    if (FIndexFields.empty())
        return k;
    const TFieldType t0 = FFields[size_t(FIndexFields[0])].Def.Type;
    // The search value is converted the way the first key field stores it. E.g. 2.5 on a fixed key
    // becomes 25000, and 7.0 on an integer key becomes 7. The second part takes `second` as a
    // number or, for a datetime field, as a day value.
    k.K[0] = t0 == ftDateTime ? DateTimeToMSecs(key)
             : t0 == ftFixed  ? RoundFixed(key)
                              : int64_t(std::llround(key));
    if (FIndexFields.size() > 1) {
        const TFieldType t1 = FFields[size_t(FIndexFields[1])].Def.Type;
        k.K[1] = t1 == ftDateTime ? DateTimeToMSecs(double(second)) : second;
    }
    return k;
}

bool TMemTable::Find(const TKey& key, TRowId& row) const
{
    if (FIndexFields.empty())
        return false;
    // Binary search to the first row not below the key, then a walk over rows with an equal key
    // until one passes the filter. Rows still pending are searched separately, so Find works in
    // the middle of a batch.
    auto less = [this](TRowId r, const TKey& k) { return KeyLess(FKeys[r], k); };
    auto it = std::lower_bound(FOrder.begin(), FOrder.end(), key, less);
    for (; it != FOrder.end() && !KeyLess(key, FKeys[*it]); ++it) {
        if (Visible(*it)) {
            row = *it;
            return true;
        }
    }
    for (auto [p, e] = FPending.equal_range(key); p != e; ++p) {
        if (Visible(p->second)) {
            row = p->second;
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------- rows

void TMemTable::ResetBuffer()
{
    std::fill(FBufD.begin(), FBufD.end(), 0.0);
    std::fill(FBufI.begin(), FBufI.end(), int64_t(0));
    for (size_t f = 0; f < FFields.size(); ++f)
        if (FFields[f].Def.Type == ftString)
            FBufS[f].clear();
    // Clearing the set flags makes MissingRequired treat every required field as not yet given
    // after Append.
    std::fill(FBufSet.begin(), FBufSet.end(), uint8_t(0));
}

void TMemTable::LoadBuffer(TRowId row)
{
    for (size_t f = 0; f < FFields.size(); ++f) {
        const TColumn& c = FFields[f];
        if (IsDoubleField(int(f)))
            FBufD[f] = c.D[row];
        else if (c.Def.Type == ftString)
            FBufS[f] = c.S[row];
        else
            FBufI[f] = c.I[row];
    }
}

void TMemTable::StoreBuffer(TRowId row)
{
    for (size_t f = 0; f < FFields.size(); ++f) {
        TColumn& c = FFields[f];
        if (IsDoubleField(int(f)))
            c.D[row] = FBufD[f];
        else if (c.Def.Type == ftString)
            c.S[row] = FBufS[f];
        else
            c.I[row] = FBufI[f];
    }
    // The cached key is refreshed on every store, because FOrder and FPending are searched through
    // FKeys.
    FKeys[row] = KeyOf(row);
}

TRowId TMemTable::NewRow()
{
    if (!FFree.empty()) {
        // A reused slot gets a fresh serial, so a bookmark taken for its previous row fails
        // BookmarkValid.
        const TRowId r = FFree.back();
        FFree.pop_back();
        FAlive[r] = 1;
        FSerial[r] = ++FSerialCounter;
        return r;
    }
    // Otherwise a new slot is appended to the matching vector of every column.
    const TRowId r = TRowId(FRowCapacity++);
    for (size_t f = 0; f < FFields.size(); ++f) {
        TColumn& c = FFields[f];
        if (IsDoubleField(int(f)))
            c.D.push_back(0);
        else if (c.Def.Type == ftString)
            c.S.emplace_back();
        else
            c.I.push_back(0);
    }
    FSerial.push_back(++FSerialCounter);
    FAlive.push_back(1);
    FKeys.emplace_back();
    return r;
}

void TMemTable::FreeRow(TRowId row)
{
    FAlive[row] = 0;
    // Serial 0 together with FAlive 0 makes old bookmarks invalid; string storage is released at
    // once.
    FSerial[row] = 0;
    for (size_t f = 0; f < FFields.size(); ++f)
        if (FFields[f].Def.Type == ftString)
            FFields[f].S[row].clear();
    FFree.push_back(row);
}

void TMemTable::MergePending() const
{
    if (FPending.empty())
        return;
    // Linear merge of two sorted sequences: FOrder, and the multimap that is already in key order.
    // Only a strictly smaller pending key goes first, so on equal keys the earlier rows stay
    // ahead, as upper_bound would have placed them. Example: order keys 1,3,3 and pending 2,3
    // merge to 1,2,3,3,3 with the pending 3 last.
    std::vector<TRowId> merged;
    merged.reserve(FOrder.size() + FPending.size());
    auto a = FOrder.begin();
    auto b = FPending.begin();
    while (a != FOrder.end() && b != FPending.end()) {
        // Rows already in order come first among equal keys.
        if (KeyLess(b->first, FKeys[*a]))
            merged.push_back((b++)->second);
        else
            merged.push_back(*a++);
    }
    merged.insert(merged.end(), a, FOrder.end());
    for (; b != FPending.end(); ++b)
        merged.push_back(b->second);
    FOrder.swap(merged);
    FPending.clear();
    FViewDirty = true;
}

bool TMemTable::Visible(TRowId row) const
{
    return !FFiltered || !FFilter || FFilter(*this, row);
}

void TMemTable::InvalidateView()
{
    FViewDirty = true;
}

const std::vector<TRowId>& TMemTable::List() const
{
    // Pending rows are merged before any read, so positions are always positions in the full
    // sorted order.
    MergePending();
    if (!FFiltered || !FFilter)
        return FOrder;
    // The filtered view is rebuilt only after InvalidateView. Every change to rows, the filter or
    // FFiltered marks it dirty.
    if (FViewDirty) {
        FView.clear();
        for (TRowId r : FOrder)
            if (FFilter(*this, r))
                FView.push_back(r);
        FViewDirty = false;
    }
    return FView;
}

size_t TMemTable::OrderInsertPos(const TKey& key) const
{
    // upper_bound places a new row after all rows with an equal key. Without an index, new rows go
    // to the end.
    if (FIndexFields.empty())
        return FOrder.size();
    auto less = [this](const TKey& k, TRowId r) { return KeyLess(k, FKeys[r]); };
    return size_t(std::upper_bound(FOrder.begin(), FOrder.end(), key, less) - FOrder.begin());
}

void TMemTable::RemoveFromOrder(TRowId row)
{
    MergePending();
    // A linear search, since the row's key may already differ from its position in the order.
    auto it = std::find(FOrder.begin(), FOrder.end(), row);
    if (it != FOrder.end())
        FOrder.erase(it);
    InvalidateView();
}

int TMemTable::RecordCount() const
{
    if (!Active())
        return 0;
    // Unfiltered counting adds the pending rows rather than merging them, so a count taken during
    // a batch does not force a merge.
    if (!FFiltered || !FFilter)
        return int(FOrder.size() + FPending.size());
    return int(List().size());
}

TRowId TMemTable::RowAt(int pos) const
{
    const std::vector<TRowId>& l = List();
    return pos >= 0 && size_t(pos) < l.size() ? l[size_t(pos)] : NoRow;
}

int TMemTable::PosOf(TRowId row) const
{
    // Freed, unknown and filtered-out rows give -1.
    if (row == NoRow || row >= FRowCapacity || !FAlive[row])
        return -1;
    const std::vector<TRowId>& l = List();
    if (!FIndexFields.empty()) {
        // With an index, the search narrows to the run of equal keys and then looks for this exact
        // row; duplicate keys make the walk necessary.
        auto less = [this](TRowId r, const TKey& k) { return KeyLess(FKeys[r], k); };
        auto it = std::lower_bound(l.begin(), l.end(), FKeys[row], less);
        for (; it != l.end() && !KeyLess(FKeys[row], FKeys[*it]); ++it)
            if (*it == row)
                return int(it - l.begin());
        return -1;
    }
    auto it = std::find(l.begin(), l.end(), row);
    return it == l.end() ? -1 : int(it - l.begin());
}

int TMemTable::RecNo() const
{
    if (!Active() || FCurRow == NoRow)
        return 0;
    // 1-based; 0 when there is no current row or it is not in the visible list (PosOf gives -1).
    return PosOf(FCurRow) + 1;
}

// ---------------------------------------------------------------- notification

void TMemTable::BeginChange()
{
    // Inside a DisableControls batch, only the first change sends TableAboutToReset. FBatchDirty
    // then makes the outermost EnableControls send the matching TableReset; outside a batch each
    // change gets its own pair.
    if (FUpdateCount > 0) {
        if (!FBatchDirty) {
            FBatchDirty = true;
            for (TMemTableObserver* o : FObservers)
                o->TableAboutToReset();
        }
        return;
    }
    for (TMemTableObserver* o : FObservers)
        o->TableAboutToReset();
}

void TMemTable::EndChange()
{
    if (FUpdateCount > 0)
        return;
    for (TMemTableObserver* o : FObservers)
        o->TableReset();
    NotifyCurrent();
}

void TMemTable::NotifyCurrent()
{
    if (FUpdateCount > 0 || FObservers.empty())
        return;
    // Observers receive the current row's list position, or -1 when there is none.
    const int pos = FCurRow == NoRow ? -1 : PosOf(FCurRow);
    for (TMemTableObserver* o : FObservers)
        o->CurrentChanged(pos);
}

void TMemTable::DisableControls()
{
    ++FUpdateCount;
}

void TMemTable::EnableControls()
{
    // Unmatched EnableControls calls are ignored. Only the call that brings the count to zero
    // merges pending rows, sends the deferred reset (if anything changed) and reports the current
    // row.
    if (FUpdateCount == 0)
        return;
    if (--FUpdateCount > 0)
        return;
    MergePending();
    if (FBatchDirty) {
        FBatchDirty = false;
        for (TMemTableObserver* o : FObservers)
            o->TableReset();
    }
    NotifyCurrent();
}

void TMemTable::AddObserver(TMemTableObserver* o)
{
    // Null and already registered observers are ignored, so each gets one notice per event.
    if (o && std::find(FObservers.begin(), FObservers.end(), o) == FObservers.end())
        FObservers.push_back(o);
}

void TMemTable::RemoveObserver(TMemTableObserver* o)
{
    FObservers.erase(std::remove(FObservers.begin(), FObservers.end(), o), FObservers.end());
}

// ---------------------------------------------------------------- navigation

void TMemTable::Scrolled()
{
    NotifyCurrent();
    // AfterScroll runs after the observers have been told the new position.
    if (AfterScroll)
        AfterScroll(*this);
}

void TMemTable::MoveTo(int pos)
{
    const std::vector<TRowId>& l = List();
    if (l.empty()) {
        FCurRow = NoRow;
        FEof = FBof = true;
        return;
    }
    // An out-of-range position goes to the nearest end. An empty list leaves no current row, with
    // both Eof and Bof set.
    pos = std::clamp(pos, 0, int(l.size()) - 1);
    FCurRow = l[size_t(pos)];
    FEof = FBof = false;
}

void TMemTable::First()
{
    if (!Active())
        return;
    // Moving posts an open insert or edit first, as every navigation method here does.
    if (Editing())
        Post();
    MoveTo(0);
    // MoveTo cleared Bof; First sets it again, as Last does for Eof.
    FBof = true;
    Scrolled();
}

void TMemTable::Last()
{
    if (!Active())
        return;
    if (Editing())
        Post();
    MoveTo(int(List().size()) - 1);
    FEof = true;
    Scrolled();
}

void TMemTable::Next()
{
    if (!Active())
        return;
    if (Editing())
        Post();
    const int n = int(List().size());
    const int pos = FCurRow == NoRow ? -1 : PosOf(FCurRow);
    FBof = false;
    if (n == 0) {
        FEof = true;
        return;
    }
    // From the last row Next only sets Eof, without moving or calling Scrolled: with 3 rows and
    // pos 2, Eof is set. With no current row or a filtered-out one (pos -1), it goes to position
    // 0.
    if (pos + 1 >= n && pos >= 0) {
        FEof = true;
        return;
    }
    MoveTo(pos + 1);
    Scrolled();
}

void TMemTable::Prior()
{
    if (!Active())
        return;
    if (Editing())
        Post();
    const int pos = FCurRow == NoRow ? -1 : PosOf(FCurRow);
    FEof = false;
    // At the first row, or on an empty list, Prior sets Bof without moving; Eof stays set only for
    // an empty list.
    if (List().empty() || pos == 0) {
        FBof = true;
        FEof = List().empty();
        return;
    }
    if (pos < 0) {
        MoveTo(0);
        Scrolled();
        return;
    }
    MoveTo(pos - 1);
    Scrolled();
}

bool TMemTable::SetRecNo(int recNo)
{
    // recNo is 1-based and must lie within the visible count.
    if (!Active() || recNo < 1 || recNo > RecordCount())
        return false;
    if (Editing())
        Post();
    MoveTo(recNo - 1);
    Scrolled();
    return true;
}

// ---------------------------------------------------------------- editing

bool TMemTable::Append()
{
    if (!Active())
        return false;
    FLastError.clear();
    if (Editing() && !Post())
        return false;
    // The limit counts all stored rows, filtered out or not.
    if (FMaxRows > 0 && int(FOrder.size() + FPending.size()) >= FMaxRows) {
        FLastError = Translate(QStringLiteral("TableRowLimit"),
                               QStringLiteral("В таблице не может быть больше %1 строк"))
                         .arg(FMaxRows);
        return false;
    }
    // BeforeInsert may call Refuse; Refused then consumes the flag and leaves a message in
    // FLastError.
    FRefused = false;
    if (BeforeInsert)
        BeforeInsert(*this);
    if (Refused())
        return false;
    // Cancel returns to this row when the insert is abandoned.
    FSavedRow = FCurRow;
    ResetBuffer();
    FState = dsInsert;
    // Defaults pass through SetValue, so they are parsed and marked as given like typed values. A
    // default that fails leaves only an empty buffer value, since the error text is cleared just
    // below.
    for (size_t f = 0; f < FFields.size(); ++f) {
        const TFieldDef& def = FFields[f].Def;
        if (def.Default.isValid() && !def.Calculated)
            SetValue(int(f), def.Default);
    }
    FLastError.clear();
    if (AfterInsert)
        AfterInsert(*this);
    return true;
}

bool TMemTable::Insert()
{
    // There is no positional insert: a new row's place comes from its key.
    return Append();
}

bool TMemTable::Edit()
{
    // Repeated Edit calls, or Edit during an insert, change nothing. Otherwise it needs browse
    // state and a current row, whose values are copied to the buffer.
    if (FState == dsEdit || FState == dsInsert)
        return true;
    if (FState != dsBrowse || FCurRow == NoRow)
        return false;
    LoadBuffer(FCurRow);
    FEditRow = FCurRow;
    FState = dsEdit;
    return true;
}

void TMemTable::RunCalc(TRowId row)
{
    if (!OnCalcFields)
        return;
    // Runs only when there is a handler and at least one calculated field.
    bool any = false;
    for (const TColumn& c : FFields)
        any = any || c.Def.Calculated;
    if (!any)
        return;
    const TRowId saved = FCurRow;
    // The calc state and the temporary current row make the setters write calculated columns of
    // this row directly. Both are restored afterwards, and the state always returns to browse.
    FCurRow = row;
    FState = dsCalcFields;
    OnCalcFields(*this);
    FState = dsBrowse;
    FCurRow = saved;
}

void TMemTable::Refuse(const QString& reason)
{
    FRefused = true;
    FLastError = reason;
}

bool TMemTable::Refused()
{
    // The flag is consumed here, so one Refuse rejects one operation. A refusal without a reason
    // gets the generic message.
    if (!FRefused)
        return false;
    FRefused = false;
    if (FLastError.isEmpty())
        FLastError = Translate(QStringLiteral("TableRowRefused"),
                               QStringLiteral("Изменение строки отклонено"));
    return true;
}

bool TMemTable::MissingRequired()
{
    for (size_t f = 0; f < FFields.size(); ++f) {
        const TFieldDef& def = FFields[f].Def;
        if (!def.Required || def.Calculated)
            continue;
        // When editing, every field counts as given, since the buffer was loaded from the stored
        // row. On insert, only fields that were set count. A required string of blanks counts as
        // missing either way.
        const bool given = FState == dsEdit ? true : FBufSet[f] != 0;
        if (given && !(def.Type == ftString && FBufS[f].trimmed().isEmpty()))
            continue;
        FLastError = Translate(QStringLiteral("TableFieldRequired"),
                               QStringLiteral("Поле \"%1\" должно быть заполнено"))
                         .arg(def.DisplayLabel.isEmpty() ? def.Name : def.DisplayLabel);
        return true;
    }
    return false;
}

bool TMemTable::Post()
{
    FLastError.clear();
    if (Editing() && MissingRequired())
        return false;
    if (FState == dsInsert) {
        // The key is taken from the buffer before a slot exists; no row is stored when a required
        // field is missing.
        const TKey key = BufferKey();
        const bool batch = FUpdateCount > 0;
        const bool filtered = FFiltered && FFilter;
        // Under a filter the insert position in FOrder is not the visible position, and in a batch
        // placement is deferred, so both cases use reset notifications instead of per-row ones.
        if (batch || filtered)
            BeginChange();
        const TRowId row = NewRow();
        StoreBuffer(row);
        if (batch) {
            // The usual bulk case (rows arriving in key order) stays a push_back.
            if (FOrder.empty() || FIndexFields.empty() || !KeyLess(key, FKeys[FOrder.back()]))
                FOrder.push_back(row);
            else
                FPending.emplace(key, row);
            InvalidateView();
        } else {
            // Pending rows are merged first, so `at` is a true index into FOrder. Without a filter
            // that is also the position observers see.
            MergePending();
            const size_t at = OrderInsertPos(key);
            if (!filtered)
                for (TMemTableObserver* o : FObservers)
                    o->RowAboutToBeInserted(int(at));
            FOrder.insert(FOrder.begin() + ptrdiff_t(at), row);
            InvalidateView();
            if (!filtered)
                for (TMemTableObserver* o : FObservers)
                    o->RowInserted(int(at));
        }
        FState = dsBrowse;
        FCurRow = row;
        FEof = FBof = false;
        FSavedRow = NoRow;
        // Calculated fields are filled after the row is stored, with the new row current.
        RunCalc(row);
        // The BeginChange of the filtered case is closed here. In a batch the reset waits for
        // EnableControls.
        if (filtered && !batch)
            EndChange();
        else
            NotifyCurrent();
        if (AfterPost)
            AfterPost(*this);
        return true;
    }
    if (FState == dsEdit) {
        const TRowId row = FEditRow;
        const TKey oldKey = FKeys[row];
        const TKey key = BufferKey();
        // The key changed in either direction. Example: editing a dated row's date removes it and
        // reinserts it after any rows with the new date.
        const bool moved = KeyLess(oldKey, key) || KeyLess(key, oldKey);
        const bool batch = FUpdateCount > 0;
        const bool filtered = FFiltered && FFilter;
        // A move, a batch or a filter needs a reset. Otherwise observers get a single RowChanged
        // at the row's unchanged position.
        if (moved || batch || filtered) {
            BeginChange();
            if (moved)
                RemoveFromOrder(row);
            StoreBuffer(row);
            if (moved) {
                const size_t at = OrderInsertPos(key);
                FOrder.insert(FOrder.begin() + ptrdiff_t(at), row);
            }
            InvalidateView();
            FState = dsBrowse;
            RunCalc(row);
            EndChange();
        } else {
            StoreBuffer(row);
            FState = dsBrowse;
            RunCalc(row);
            const int pos = PosOf(row);
            for (TMemTableObserver* o : FObservers)
                o->RowChanged(pos);
        }
        FEditRow = NoRow;
        if (AfterPost)
            AfterPost(*this);
        return true;
    }
    // In browse state nothing is posted and the result is false.
    return false;
}

void TMemTable::Cancel()
{
    if (FState == dsInsert) {
        // An insert allocates its slot only in Post, so cancelling has nothing to free: the buffer
        // is dropped and the row that was current before Append returns.
        FState = dsBrowse;
        FCurRow = FSavedRow;
        FSavedRow = NoRow;
        FEof = FBof = FCurRow == NoRow;
    } else if (FState == dsEdit) {
        FState = dsBrowse;
        FEditRow = NoRow;
    }
}

bool TMemTable::Delete()
{
    // Deleting during an insert discards the unposted row only.
    if (FState == dsInsert) {
        Cancel();
        return true;
    }
    // An open edit is discarded, then the row itself is deleted.
    if (FState == dsEdit)
        Cancel();
    if (FState != dsBrowse || FCurRow == NoRow)
        return false;
    FLastError.clear();
    FRefused = false;
    if (BeforeDelete)
        BeforeDelete(*this);
    if (Refused())
        return false;
    const TRowId row = FCurRow;
    const int pos = PosOf(row);
    const bool batch = FUpdateCount > 0;
    const bool filtered = FFiltered && FFilter;
    if (batch || filtered) {
        BeginChange();
    } else {
        for (TMemTableObserver* o : FObservers)
            o->RowAboutToBeRemoved(pos);
    }
    RemoveFromOrder(row);
    FreeRow(row);
    if (batch || filtered) {
        // The row that followed takes the deleted row's position, clamped at the end. Example:
        // deleting position 4 of 5 leaves position 3 current.
        MoveTo(pos);
        EndChange();
    } else {
        for (TMemTableObserver* o : FObservers)
            o->RowRemoved(pos);
        MoveTo(pos);
    }
    Scrolled();
    return true;
}

// ---------------------------------------------------------------- values

double TMemTable::AsFloat(int f) const
{
    if (!ValidField(f))
        return 0;
    // During an insert or edit, stored fields are read from the buffer. Calculated fields are
    // always read from a stored row.
    if (Editing() && !FFields[size_t(f)].Def.Calculated) {
        const TFieldType t = FFields[size_t(f)].Def.Type;
        if (IsDoubleField(f))
            return FBufD[size_t(f)];
        // Fixed values are ten-thousandths: raw 12345 reads as 1.2345.
        if (t == ftFixed)
            return double(FBufI[size_t(f)]) / 10000.0;
        if (t == ftString)
            return FBufS[size_t(f)].toDouble();
        return double(FBufI[size_t(f)]);
    }
    const TRowId row = Editing() && FState == dsEdit ? FEditRow : FCurRow;
    return row == NoRow ? 0 : FloatAt(row, f);
}

int64_t TMemTable::AsInteger(int f) const
{
    if (!ValidField(f))
        return 0;
    if (Editing() && !FFields[size_t(f)].Def.Calculated) {
        const TFieldType t = FFields[size_t(f)].Def.Type;
        // llround rounds halves away from zero: a fixed raw 25000 (2.5) gives 3, and -2.5 gives
        // -3.
        if (IsDoubleField(f))
            return std::llround(FBufD[size_t(f)]);
        if (t == ftFixed)
            return std::llround(double(FBufI[size_t(f)]) / 10000.0);
        if (t == ftString)
            return FBufS[size_t(f)].toLongLong();
        return FBufI[size_t(f)];
    }
    const TRowId row = FState == dsEdit ? FEditRow : FCurRow;
    return row == NoRow ? 0 : IntegerAt(row, f);
}

QString TMemTable::AsString(int f) const
{
    if (!ValidField(f))
        return QString();
    if (Editing() && !FFields[size_t(f)].Def.Calculated) {
        if (FFields[size_t(f)].Def.Type == ftString)
            return FBufS[size_t(f)];
        if (FFields[size_t(f)].Def.Type == ftFixed)
            return FixedText(FBufI[size_t(f)]);
        if (IsDoubleField(f))
            return QString::number(FBufD[size_t(f)], 'g', 15);
        return QString::number(FBufI[size_t(f)]);
    }
    const TRowId row = FState == dsEdit ? FEditRow : FCurRow;
    return row == NoRow ? QString() : StringAt(row, f);
}

bool TMemTable::AsBoolean(int f) const
{
    return AsInteger(f) != 0;
}

int64_t TMemTable::AsFixedRaw(int f) const
{
    if (!ValidField(f))
        return 0;
    if (Editing() && !FFields[size_t(f)].Def.Calculated) {
        if (FFields[size_t(f)].Def.Type == ftFixed)
            return FBufI[size_t(f)];
        // A non-fixed field is converted through its float value, clamped like a key.
        return RoundFixed(AsFloat(f));
    }
    const TRowId row = FState == dsEdit ? FEditRow : FCurRow;
    return row == NoRow ? 0 : FixedRawAt(row, f);
}

bool TMemTable::SetFloat(int f, double value)
{
    if (!ValidField(f))
        return false;
    const TColumn& c = FFields[size_t(f)];
    // Only during RunCalc: calculated columns are written straight into the row that RunCalc made
    // current.
    if (FState == dsCalcFields && c.Def.Calculated) {
        TColumn& w = FFields[size_t(f)];
        if (IsDoubleField(f))
            w.D[FCurRow] = value;
        else if (c.Def.Type == ftFixed)
            return ToFixed(value, w.I[FCurRow]);
        else if (c.Def.Type == ftString)
            w.S[FCurRow] = QString::number(value, 'g', 15);
        else
            return ToInt64(value, w.I[FCurRow]);
        return true;
    }
    // Outside insert or edit, and for calculated fields outside RunCalc, nothing is written.
    if (!Editing() || c.Def.Calculated)
        return false;
    switch (c.Def.Type) {
    case ftDateTime:
    case ftFloat:
        FBufD[size_t(f)] = value;
        break;
    case ftFixed:
        return ToFixed(value, FBufI[size_t(f)]);
    case ftString:
        return SetString(f, QString::number(value, 'g', 15));
    case ftBoolean:
        // Any nonzero value stores as 1.
        FBufI[size_t(f)] = value != 0;
        break;
    case ftInteger:
        return ToInt64(value, FBufI[size_t(f)]);
    }
    FBufSet[size_t(f)] = 1;
    return true;
}

bool TMemTable::SetInteger(int f, int64_t value)
{
    if (!ValidField(f))
        return false;
    const TFieldType t = FFields[size_t(f)].Def.Type;
    if (t == ftFixed) {
        // The limit keeps value * 10000 within int64: 5 becomes raw 50000, while a value beyond
        // the limit gives false.
        constexpr int64_t limit = std::numeric_limits<int64_t>::max() / 10000;
        return value >= -limit && value <= limit && SetFixedRaw(f, value * 10000);
    }
    if (t == ftInteger || t == ftBoolean) {
        if (FState == dsCalcFields && FFields[size_t(f)].Def.Calculated) {
            FFields[size_t(f)].I[FCurRow] = t == ftBoolean ? value != 0 : value;
            return true;
        }
        if (!Editing() || FFields[size_t(f)].Def.Calculated)
            return false;
        FBufI[size_t(f)] = t == ftBoolean ? value != 0 : value;
        FBufSet[size_t(f)] = 1;
        return true;
    }
    if (t == ftString)
        return SetString(f, QString::number(value));
    // Datetime and float fields go through SetFloat.
    return SetFloat(f, double(value));
}

bool TMemTable::SetString(int f, const QString& value)
{
    if (!ValidField(f))
        return false;
    const TColumn& c = FFields[size_t(f)];
    // Text for a non-string field is read as a number; text that is not a number stores 0.
    if (c.Def.Type != ftString) {
        bool ok = false;
        const double v = value.toDouble(&ok);
        return SetFloat(f, ok ? v : 0);
    }
    // Text longer than Size is cut to Size characters here; SetValue refuses such text instead.
    const QString cut = c.Def.Size > 0 && value.size() > c.Def.Size ? value.left(c.Def.Size) : value;
    if (FState == dsCalcFields && c.Def.Calculated) {
        FFields[size_t(f)].S[FCurRow] = cut;
        return true;
    }
    if (!Editing() || c.Def.Calculated)
        return false;
    FBufS[size_t(f)] = cut;
    FBufSet[size_t(f)] = 1;
    return true;
}

bool TMemTable::SetBoolean(int f, bool value)
{
    return SetInteger(f, value ? 1 : 0);
}

bool TMemTable::SetFixedRaw(int f, int64_t tenThousandths)
{
    if (!ValidField(f))
        return false;
    const TColumn& c = FFields[size_t(f)];
    // A non-fixed field receives the value as a double: 12345 becomes 1.2345.
    if (c.Def.Type != ftFixed)
        return SetFloat(f, double(tenThousandths) / 10000.0);
    if (FState == dsCalcFields && c.Def.Calculated) {
        FFields[size_t(f)].I[FCurRow] = tenThousandths;
        return true;
    }
    if (!Editing() || c.Def.Calculated)
        return false;
    FBufI[size_t(f)] = tenThousandths;
    FBufSet[size_t(f)] = 1;
    return true;
}

namespace {

// A number typed by a person: "." or "," as the decimal point, spaces around it.
bool ParseNumber(const QVariant& value, double& out)
{
    bool ok = false;
    if (value.typeId() == QMetaType::QString) {
        QString text = value.toString().trimmed();
        // Either separator is accepted: "1,5" reads as 1.5. Text that does not parse, and infinite
        // or NaN results, are refused.
        text.replace(u',', u'.');
        out = text.toDouble(&ok);
    } else {
        out = value.toDouble(&ok);
    }
    return ok && std::isfinite(out);
}

bool ParseDateTime(const QVariant& value, TDateTime& out)
{
    switch (value.typeId()) {
    case QMetaType::QDateTime:
        if (!value.toDateTime().isValid())
            return false;
        out = QDateTimeToDateTime(value.toDateTime());
        return true;
    case QMetaType::QDate:
        if (!value.toDate().isValid())
            return false;
        out = QDateTimeToDateTime(value.toDate().startOfDay());
        return true;
    case QMetaType::QString: {
        const QString text = value.toString().trimmed();
        // Formats are tried in order: with seconds, with minutes, then the date alone, which gives
        // midnight.
        for (const char* format : {"dd.MM.yyyy HH:mm:ss", "dd.MM.yyyy HH:mm", "dd.MM.yyyy"}) {
            const QDateTime dt = QDateTime::fromString(text, QString::fromLatin1(format));
            if (dt.isValid()) {
                out = QDateTimeToDateTime(dt);
                return true;
            }
        }
        return false;
    }
    default: {
        // Any other variant type is read as a number and kept as the day value itself.
        double d = 0;
        if (!ParseNumber(value, d))
            return false;
        out = d;
        return true;
    }
    }
}

} // namespace

bool TMemTable::SetValue(int f, const QVariant& value)
{
    FLastError.clear();
    // Only stored (not calculated) fields, and only while an insert or edit is open.
    if (!ValidField(f) || !Editing() || FFields[size_t(f)].Def.Calculated)
        return false;
    const TFieldDef& def = FFields[size_t(f)].Def;
    const QString label = def.DisplayLabel.isEmpty() ? def.Name : def.DisplayLabel;
    auto refuse = [&](const QString& text) {
        FLastError = text;
        return false;
    };
    auto badValue = [&] {
        return refuse(Translate(QStringLiteral("TableBadValue"),
                                QStringLiteral("\"%1\" не подходит для поля \"%2\""))
                          .arg(value.toString(), label));
    };
    // Outside [MinValue, MaxValue]: the message names the limits as the field shows them.
    auto outOfRange = [&](double v) {
        // Limits compare as doubles. A limit that is absent is shown as "…" in the message.
        const bool low = def.MinValue.isValid() && v < def.MinValue.toDouble();
        const bool high = def.MaxValue.isValid() && v > def.MaxValue.toDouble();
        if (!low && !high)
            return false;
        auto shown = [&](const QVariant& limit) {
            if (!limit.isValid())
                return QStringLiteral("…");
            return def.Type == ftDateTime ? FormatDateTime(QStringLiteral("dd.mm.yyyy hh:nn:ss"),
                                                           limit.toDouble())
                                          : QString::number(limit.toDouble(), 'g', 15);
        };
        FLastError = Translate(QStringLiteral("TableOutOfRange"),
                               QStringLiteral("Значение поля \"%1\" должно быть от %2 до %3"))
                         .arg(label, shown(def.MinValue), shown(def.MaxValue));
        return true;
    };

    switch (def.Type) {
    case ftString: {
        const QString text = value.toString();
        // Text that is too long is refused with a message, rather than being cut as SetString
        // would cut it.
        if (def.Size > 0 && text.size() > def.Size)
            return refuse(Translate(QStringLiteral("TableTextTooLong"),
                                    QStringLiteral("В поле \"%1\" не больше %2 символов"))
                              .arg(label)
                              .arg(def.Size));
        if (def.Required && text.trimmed().isEmpty())
            return refuse(Translate(QStringLiteral("TableFieldRequired"),
                                    QStringLiteral("Поле \"%1\" должно быть заполнено"))
                              .arg(label));
        return SetString(f, text);
    }
    case ftBoolean: {
        if (value.typeId() == QMetaType::Bool)
            return SetBoolean(f, value.toBool());
        const QString text = value.toString().trimmed().toLower();
        if (text == u"1" || text == u"true")
            return SetBoolean(f, true);
        if (text == u"0" || text == u"false")
            return SetBoolean(f, false);
        return badValue();
    }
    case ftInteger: {
        double v = 0;
        // Only whole numbers up to 9e15 in magnitude: "2.5" and "1e20" are both refused.
        if (!ParseNumber(value, v) || v != std::trunc(v) || std::fabs(v) > 9.0e15)
            return badValue();
        if (outOfRange(v))
            return false;
        return SetInteger(f, int64_t(v));
    }
    case ftFloat:
    case ftFixed: {
        double v = 0;
        // Fixed values are kept in ten-thousandths of a 64-bit integer.
        if (!ParseNumber(value, v) || (def.Type == ftFixed && std::fabs(v) > 9.0e14))
            return badValue();
        // Fixed values are rounded to ten-thousandths by SetFloat only after the range check,
        // which uses the unrounded value.
        if (outOfRange(v))
            return false;
        return SetFloat(f, v);
    }
    case ftDateTime: {
        TDateTime v = 0;
        if (!ParseDateTime(value, v))
            return badValue();
        if (outOfRange(v))
            return false;
        return SetFloat(f, v);
    }
    }
    return badValue();
}

double TMemTable::FloatAt(TRowId row, int f) const
{
    if (!ValidField(f) || row >= FRowCapacity)
        return 0;
    const TColumn& c = FFields[size_t(f)];
    switch (c.Def.Type) {
    case ftDateTime:
    case ftFloat:
        return c.D[row];
    case ftFixed:
        return double(c.I[row]) / 10000.0;
    case ftString:
        return c.S[row].toDouble();
    default:
        return double(c.I[row]);
    }
}

int64_t TMemTable::IntegerAt(TRowId row, int f) const
{
    if (!ValidField(f) || row >= FRowCapacity)
        return 0;
    const TColumn& c = FFields[size_t(f)];
    switch (c.Def.Type) {
    case ftDateTime:
    case ftFloat:
        // A NaN or infinite value reads as 0 rather than reaching llround.
        return std::isfinite(c.D[row]) ? std::llround(c.D[row]) : 0;
    case ftFixed:
        return std::llround(double(c.I[row]) / 10000.0);
    case ftString:
        return c.S[row].toLongLong();
    default:
        return c.I[row];
    }
}

QString TMemTable::StringAt(TRowId row, int f) const
{
    if (!ValidField(f) || row >= FRowCapacity)
        return QString();
    const TColumn& c = FFields[size_t(f)];
    switch (c.Def.Type) {
    case ftString:
        return c.S[row];
    case ftFixed:
        return FixedText(c.I[row]);
    case ftDateTime:
    case ftFloat:
        return QString::number(c.D[row], 'g', 15);
    default:
        return QString::number(c.I[row]);
    }
}

int64_t TMemTable::FixedRawAt(TRowId row, int f) const
{
    if (!ValidField(f) || row >= FRowCapacity)
        return 0;
    const TColumn& c = FFields[size_t(f)];
    if (c.Def.Type == ftFixed)
        return c.I[row];
    return RoundFixed(FloatAt(row, f));
}

QVariant TMemTable::ValueAt(TRowId row, int f) const
{
    if (!ValidField(f) || row >= FRowCapacity)
        return QVariant();
    const TColumn& c = FFields[size_t(f)];
    switch (c.Def.Type) {
    case ftDateTime:
    case ftFloat:
        return c.D[row];
    case ftFixed:
        return double(c.I[row]) / 10000.0;
    case ftString:
        return c.S[row];
    case ftBoolean:
        return c.I[row] != 0;
    case ftInteger:
        return qlonglong(c.I[row]);
    }
    return QVariant();
}

QString TMemTable::TextAt(TRowId row, int f) const
{
    if (!ValidField(f) || row >= FRowCapacity)
        return QString();
    const TColumn& c = FFields[size_t(f)];
    switch (c.Def.Type) {
    case ftDateTime:
        // Without a DisplayFormat, datetimes show as ISO text and fixed values with exactly four
        // decimals. Otherwise the decimal count comes from the format, with 4 passed as the
        // fallback.
        return c.Def.DisplayFormat.isEmpty() ? DateTimeToIso(c.D[row])
                                             : FormatDateTime(c.Def.DisplayFormat, c.D[row]);
    case ftFixed:
        return c.Def.DisplayFormat.isEmpty()
                   ? FixedText(c.I[row])
                   : FormatDecimals(double(c.I[row]) / 10000.0,
                                    DisplayFormatDecimals(c.Def.DisplayFormat, 4));
    case ftFloat:
        return c.Def.DisplayFormat.isEmpty()
                   ? QString::number(c.D[row], 'g', 15)
                   : FormatDecimals(c.D[row], DisplayFormatDecimals(c.Def.DisplayFormat, 4));
    case ftBoolean:
        // Booleans show as "1" or "0".
        return c.I[row] ? QStringLiteral("1") : QStringLiteral("0");
    default:
        return StringAt(row, f);
    }
}

// ---------------------------------------------------------------- locate

bool TMemTable::FindKey(TDateTime key, TRowId& row) const
{
    // A one-part search uses 0 as the second key part.
    return Active() && Find(MakeKey(key, 0), row);
}

bool TMemTable::FindKey(TDateTime key, int64_t second, TRowId& row) const
{
    return Active() && Find(MakeKey(key, second), row);
}

bool TMemTable::Locate(TDateTime key)
{
    return Locate(key, 0);
}

bool TMemTable::Locate(TDateTime key, int64_t second)
{
    if (!Active())
        return false;
    if (Editing())
        Post();
    TRowId row = NoRow;
    // When nothing matches, the current row stays where it was and the result is false.
    if (!Find(MakeKey(key, second), row))
        return false;
    FCurRow = row;
    FEof = FBof = false;
    Scrolled();
    return true;
}

bool TMemTable::LocateField(int f, const QVariant& value)
{
    if (!Active() || !ValidField(f))
        return false;
    if (Editing())
        Post();
    const TFieldType t = FFields[size_t(f)].Def.Type;
    // A linear scan of the visible rows in key order; the first match becomes current. Datetimes
    // compare by millisecond and fixed values by ten-thousandths, so near-equal doubles still
    // match.
    for (TRowId r : List()) {
        bool eq = false;
        if (t == ftString)
            eq = StringAt(r, f) == value.toString();
        else if (t == ftDateTime)
            eq = DateTimeToMSecs(FloatAt(r, f)) == DateTimeToMSecs(value.toDouble());
        else if (t == ftFixed)
            eq = FixedRawAt(r, f) == RoundFixed(value.toDouble());
        else if (t == ftFloat)
            eq = FloatAt(r, f) == value.toDouble();
        else
            eq = IntegerAt(r, f) == value.toLongLong();
        if (eq) {
            FCurRow = r;
            FEof = FBof = false;
            Scrolled();
            return true;
        }
    }
    return false;
}

QVariant TMemTable::Lookup(int keyField, const QVariant& key, int resultField) const
{
    if (!Active() || !ValidField(keyField) || !ValidField(resultField))
        return QVariant();
    // The key is compared by QVariant equality with ValueAt's variant: a double for float,
    // datetime and fixed fields, a bool, a qlonglong or a string. Only the first visible match
    // counts.
    for (TRowId r : List())
        if (ValueAt(r, keyField) == key)
            return ValueAt(r, resultField);
    return QVariant();
}

// ---------------------------------------------------------------- bookmarks

TBookmark TMemTable::GetBookmark() const
{
    if (FCurRow == NoRow)
        return TBookmark();
    // A bookmark is a slot paired with its serial at the time it is taken.
    return TBookmark{FCurRow, FSerial[FCurRow]};
}

bool TMemTable::BookmarkValid(const TBookmark& b) const
{
    // Valid only while the same slot is alive and still carries that serial. A freed slot has
    // serial 0, and a reused one has a newer serial.
    return b.Row != NoRow && b.Row < FRowCapacity && FAlive[b.Row] && FSerial[b.Row] == b.Serial;
}

bool TMemTable::GotoBookmark(const TBookmark& b)
{
    if (!Active() || !BookmarkValid(b))
        return false;
    if (Editing())
        Post();
    FCurRow = b.Row;
    FEof = FBof = false;
    Scrolled();
    return true;
}

// ---------------------------------------------------------------- filter

void TMemTable::SetFilter(TFilter filter)
{
    // Observers are reset even when filtering is off, since the new function takes effect as soon
    // as filtering is on.
    BeginChange();
    FFilter = std::move(filter);
    InvalidateView();
    EndChange();
}

void TMemTable::SetFiltered(bool on)
{
    if (on == FFiltered)
        return;
    BeginChange();
    FFiltered = on;
    InvalidateView();
    // When filtering hides the current row, the first visible row becomes current, or none when
    // nothing is visible.
    if (FCurRow != NoRow && !Visible(FCurRow))
        MoveTo(0);
    EndChange();
}
