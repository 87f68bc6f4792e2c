/*
 * Reads and writes the reader's archive files: a 21-byte head (signature, then a little-endian
 * version), three energy tables of 128-byte lines, the load table of 32-byte lines, the event
 * journal, then settings whose presence depends on the version. ParseWith walks any reader through
 * this layout once and hands every line to a TLineSink. That one parse either stores a whole file
 * (TStoreSink, through Parse and LoadFromBytes), checks one table's order (TOrderSink) or passes
 * one table on in batches (TBatchSink) in ForEachArchiveLine, which reads the file twice.
 * SaveToBytes writes every field at SBDFileVersion. OpenDocument and SaveDocument move lines
 * between a TSBDFile and the reader's tables, then clear the file's lines so the tables hold the
 * only copy.
 */
#include "sbdfile.h"

#include "ByteStream.h"
#include "ElectricMeterJobsCommands.h"
#include "ReaderData.h"
#include "password.h"
#include "wTrans.h"

#include <QIODevice>
#include <QLockFile>
#include <QSerialPortInfo>
#include <QtEndian>

#include <bit>
#include <cstring>

namespace {

// The load errors with their translation keys.
constexpr TTextKey kErrorSignature{"FileNotSupported", u"Данный тип файла не поддерживается."};
constexpr TTextKey kErrorVersion{
    "FileVersionNewer",
    u"Версия загружаемого файла более поздняя, чем поддерживается. Обновите программное обеспечение."};
constexpr TTextKey kErrorDamaged{
    "SBDDamaged", u"Файл данных повреждён или неполон: его содержимое не соответствует формату."};

} // namespace

// The built-in texts of the three load errors as they stand in the keys, not their translations;
// what the user sees comes from Translate.
const char16_t* const SBDErrorSignature = kErrorSignature.Text;
const char16_t* const SBDErrorVersion = kErrorVersion.Text;
const char16_t* const SBDErrorDamaged = kErrorDamaged.Text;

namespace {

// Compared byte for byte with a file's first 17 bytes. The 4-byte version follows it, which is why
// ParseWith takes 21 bytes for the head.
const char Signature[17] = {'S', 'a', 'r', 'n', ' ', 'S', 'B', 'D', ' ', 'F', 'i', 'l', 'e', '\r', '\n', 0x1B, 0x1B};
// Line sizes follow the layouts read below: 128 = 8 (date-time) + 3 × 5 × 8 (the five Active,
// ReactivePlus and ReactiveMinus values); 32 = four 8-byte values; 78 = 8 + 1 (code) + 4 (Reserv)
// + 1 (length) + 64 note bytes; a version-1 event stops after Reserv, at 13.
constexpr int CurLineSize = 128;
constexpr int LoadLineSize = 32;
constexpr int EventLineSize = 78;
constexpr int EventLineSizeV1 = 13;

// Upper half of Windows-1251 (0x80..0xFF); 0 marks the one unassigned code (0x98).
const char16_t Cp1251High[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0000, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};

// The tables of a file in their order there.
enum TLineTable { ltCurrents, ltMonths, ltDays, ltLoads, ltEvents };

// Where the lines of a file go as they are parsed: stored, or only checked, or
// handed on a batch at a time (ForEachArchiveLine).
class TLineSink
{
public:
    virtual ~TLineSink() = default;
    // Counted comes once per table, before its lines, with the count the file declares. Every
    // default does nothing, so a sink overrides only what it uses.
    virtual void Counted(TLineTable, size_t) {}
    virtual void Cur(TLineTable, const TCurDataLine&) {}
    virtual void Load(const TDataLine&) {}
    virtual void Event(const TEventLine&) {}
};

// Reads one energy table. A line with an invalid date-time, or a value FixedFits refuses, marks
// the reader failed but is still handed to the sink. The loop stops at its next r.Ok() check, and
// ParseWith then reports the file as damaged.
template <class Reader>
void ReadCurLines(Reader& r, TLineTable table, bool truncateToDay, TLineSink& sink)
{
    size_t n = 0;
    if (!r.Count(CurLineSize, n))
        return;
    sink.Counted(table, n);
    for (size_t i = 0; i < n && r.Ok(); ++i) {
        const char* p = r.Take(CurLineSize);
        if (!p)
            return;
        TCurDataLine l;
        // Layout: date-time at 0, Active[k] at 8 + 8k, ReactivePlus[k] at 48 + 8k,
        // ReactiveMinus[k] at 88 + 8k, for k from 0 to 4.
        l.DateTime = F64(p);
        if (!IsValidDateTime(l.DateTime))
            r.Fail();
        // Month and day lines are kept at day precision: a stored time of day is dropped, so any
        // later comparison by DT sees midnight.
        if (truncateToDay)
            l.DateTime = DateOf(l.DateTime);
        for (int k = 0; k < 5; ++k) {
            l.Active[k] = F64(p + 8 + 8 * k);
            l.ReactivePlus[k] = F64(p + 48 + 8 * k);
            l.ReactiveMinus[k] = F64(p + 88 + 8 * k);
            if (!FixedFits(l.Active[k]) || !FixedFits(l.ReactivePlus[k]) ||
                !FixedFits(l.ReactiveMinus[k]))
                r.Fail();
        }
        sink.Cur(table, l);
    }
}

// Writes the layout ReadCurLines reads: an int32 count, then the lines. The buffer is resized once
// and filled in place, so three lines add 4 + 384 bytes.
void WriteCurLines(QByteArray& out, const std::vector<TCurDataLine>& lines)
{
    AppendI32(out, int32_t(lines.size()));
    const qsizetype at = out.size();
    out.resize(at + qsizetype(lines.size()) * CurLineSize);
    char* p = out.data() + at;
    for (const TCurDataLine& l : lines) {
        PutF64(p, l.DateTime);
        for (int k = 0; k < 5; ++k) {
            PutF64(p + 8 + 8 * k, l.Active[k]);
            PutF64(p + 48 + 8 * k, l.ReactivePlus[k]);
            PutF64(p + 88 + 8 * k, l.ReactiveMinus[k]);
        }
        p += CurLineSize;
    }
}

// Everything a file holds, parsed completely before it replaces an object's content.
struct TContent
{
    int Version = 0;
    QString Address, Password, Memo, ModemInit, PhoneNumber, TCPAddress, PortPath, Parameters, Imei;
    bool StorePassword = false;
    bool ImeiMode = false;
    uint8_t Phases = 1;
    // These defaults stay for files whose version does not carry the field: before 3 the
    // connection fields, before 4 Parameters, before 5 the IMEI ones.
    int32_t ConnectionType = 0;
    int32_t PortNumber = -1;
    std::vector<TCurDataLine> Currents, Months, Days;
    std::vector<TDataLine> Loads;
    std::vector<TEventLine> Events;
};

// The lines stored into a content.
class TStoreSink : public TLineSink
{
public:
    explicit TStoreSink(TContent& c) : FContent(c) {}
    void Counted(TLineTable table, size_t n) override
    {
        // Reserving the declared count means a large table is not regrown line by line while it is
        // parsed.
        switch (table) {
        case ltCurrents: FContent.Currents.reserve(n); break;
        case ltMonths: FContent.Months.reserve(n); break;
        case ltDays: FContent.Days.reserve(n); break;
        case ltLoads: FContent.Loads.reserve(n); break;
        case ltEvents: FContent.Events.reserve(n); break;
        }
    }
    // Only the three energy tables reach Cur, so anything that is neither currents nor months is
    // taken to be days.
    void Cur(TLineTable table, const TCurDataLine& l) override
    {
        (table == ltCurrents ? FContent.Currents : table == ltMonths ? FContent.Months : FContent.Days)
            .push_back(l);
    }
    void Load(const TDataLine& l) override { FContent.Loads.push_back(l); }
    void Event(const TEventLine& e) override { FContent.Events.push_back(e); }

private:
    TContent& FContent;
};

// Parses what r reads into c, the lines into sink; returns an empty text on
// success, else the reason.
template <class Reader>
QString ParseWith(Reader& r, TContent& c, TLineSink& sink)
{
    // Head: 17 signature bytes and the version as a little-endian int32 at offset 17. A file
    // shorter than 21 bytes gives a null head and is refused as not supported.
    const char* head = r.Take(21);
    if (!head || std::memcmp(head, Signature, sizeof Signature) != 0)
        return Translate(kErrorSignature);
    const int32_t version = qFromLittleEndian<qint32>(head + 17);
    // A newer version gets its own message so the user knows to update. A version of 0 or below is
    // treated as not this format at all.
    if (version > SBDFileVersion)
        return Translate(kErrorVersion);
    if (version < 1)
        return Translate(kErrorSignature);
    c.Version = version;

    // The tables come in a fixed order (currents, months, days, loads, events), each as a count
    // followed by its lines.
    ReadCurLines(r, ltCurrents, false, sink);
    ReadCurLines(r, ltMonths, true, sink);
    ReadCurLines(r, ltDays, true, sink);

    size_t n = 0;
    if (r.Count(LoadLineSize, n)) {
        sink.Counted(ltLoads, n);
        for (size_t i = 0; i < n && r.Ok(); ++i) {
            const char* p = r.Take(LoadLineSize);
            if (!p)
                break;
            const TDataLine l{F64(p), F64(p + 8), F64(p + 16), F64(p + 24)};
            if (!IsValidDateTime(l.DateTime) || !FixedFits(l.Active) ||
                !FixedFits(l.ReactivePlus) || !FixedFits(l.ReactiveMinus))
                r.Fail();
            sink.Load(l);
        }
    }

    // Version 1 events carry no note. From version 2 the note's length byte is at 13 and up to 64
    // note bytes start at 14.
    const int eventSize = version == 1 ? EventLineSizeV1 : EventLineSize;
    if (r.Count(eventSize, n)) {
        sink.Counted(ltEvents, n);
        for (size_t i = 0; i < n && r.Ok(); ++i) {
            const char* p = r.Take(size_t(eventSize));
            if (!p)
                break;
            TEventLine e;
            e.DateTime = F64(p);
            if (!IsValidDateTime(e.DateTime))
                r.Fail();
            e.EventType = uint8_t(p[8]);
            e.Reserv = qFromLittleEndian<qint32>(p + 9);
            if (version >= 2) {
                // A length byte above 64 cannot come from a valid note: keep the 64 bytes there are.
                const int len = std::min<int>(uint8_t(p[13]), SBDNoteLength);
                e.Note = QByteArray(p + 14, len);
            }
            sink.Event(e);
        }
    }

    // Settings follow the tables. The password string is present only when the flag byte before it
    // is non-zero, so a file saved without the password has no string there.
    c.Phases = r.U8();
    c.Address = r.Str();
    c.Memo = r.Str();
    c.StorePassword = r.U8() != 0;
    if (c.StorePassword)
        c.Password = r.Str();
    if (version >= 3) {
        c.ModemInit = r.Str();
        c.PhoneNumber = r.Str();
        // The modem settings reach the modem as they stand: a stored number or
        // initialisation string that would make it do more than dial is damage.
        if (!IsValidPhoneNumber(c.PhoneNumber) || !IsValidModemInit(c.ModemInit))
            r.Fail();
        c.TCPAddress = r.Str();
        c.ConnectionType = r.I32();
        c.PortNumber = r.I32();
        c.PortPath = r.Str();
    }
    if (version >= 4)
        c.Parameters = r.Str();
    if (version >= 5) {
        c.ImeiMode = r.U8() != 0;
        c.Imei = r.Str();
    }
    // Nothing follows the last item: bytes there would be lost at the next save.
    if (!r.Ok() || r.Left() != 0)
        return Translate(kErrorDamaged);
    return QString();
}

// Parses bytes into c; returns an empty text on success, else the reason.
QString Parse(const QByteArray& bytes, TContent& c)
{
    // Parses the whole byte array in memory, storing every line into c.
    TByteReader r(bytes.constData(), size_t(bytes.size()));
    TStoreSink sink(c);
    return ParseWith(r, c, sink);
}

// Reads the items of an open file as TByteReader reads them from memory, holding
// only a small window of it: an archive at the size limit is walked, not loaded.
class TFileByteReader : public TLittleEndianItems<TFileByteReader>
{
public:
    // At most Window bytes at a time (the largest item of the format that is taken whole).
    static constexpr uint64_t MaxTake = 64 * 1024;

    // FSize is the file's size when the reader is made; Left and Need count against it, not
    // against what is actually read.
    explicit TFileByteReader(QFile& file) : FFile(file), FSize(uint64_t(file.size())) {}

    bool Ok() const { return FOk; }
    void Fail() { FOk = false; }
    size_t Left() const { return size_t(FSize - FPos); }
    // Once failed the reader stays failed. Asking for more bytes than remain fails it without
    // reading anything.
    bool Need(uint64_t bytes)
    {
        if (FOk && bytes > FSize - FPos)
            FOk = false;
        return FOk;
    }
    // Returns a pointer into FBuffer that holds only until the next Take: a refill removes
    // consumed bytes and appends, which may move the buffer. Every caller uses one line before
    // taking the next.
    const char* Take(size_t bytes)
    {
        // An item larger than the 64 KiB window is refused even when the file holds it.
        if (!Need(bytes) || bytes > Window) {
            FOk = false;
            return nullptr;
        }
        // Refill example: buffer 1,048,576 bytes, FAt 1,048,500, a 128-byte take. 1,048,628
        // exceeds the buffer, so the 1,048,500 consumed bytes are dropped, 76 remain, and up to 16
        // windows (1 MiB) more are read.
        if (FAt + bytes > size_t(FBuffer.size())) {
            FBuffer.remove(0, qsizetype(FAt));
            FAt = 0;
            const QByteArray more = FFile.read(qint64(Window) * 16);
            FBuffer += more;
            // Fewer bytes than asked after a refill means the file got shorter than its size when
            // the reader was made.
            if (size_t(FBuffer.size()) < bytes) {
                FOk = false; // the file ended before its size said
                return nullptr;
            }
        }
        const char* p = FBuffer.constData() + FAt;
        FAt += bytes;
        FPos += bytes;
        return p;
    }

private:
    static constexpr size_t Window = MaxTake;
    QFile& FFile;
    uint64_t FSize;
    uint64_t FPos = 0;
    QByteArray FBuffer;
    size_t FAt = 0;
    bool FOk = true;
};

} // namespace

// ---------------------------------------------------------------- code page

QByteArray ToCp1251(const QString& text)
{
    QByteArray out;
    out.reserve(text.size());
    for (QChar ch : text) {
        const char16_t u = ch.unicode();
        if (u < 0x80) {
            out.append(char(u));
            continue;
        }
        char b = '?';
        for (int i = 0; i < 128; ++i) {
            if (Cp1251High[i] == u) {
                b = char(0x80 + i);
                break;
            }
        }
        out.append(b);
    }
    return out;
}

// One character per byte. The one unassigned byte becomes U+FFFD, which ToCp1251 then writes back
// as '?'.
QString FromCp1251(const QByteArray& bytes)
{
    QString out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        const uint8_t b = uint8_t(c);
        if (b < 0x80)
            out.append(QChar(b));
        else
            out.append(Cp1251High[b - 0x80] ? QChar(Cp1251High[b - 0x80]) : QChar(0xFFFD));
    }
    return out;
}

QString TEventLine::NoteText() const
{
    return FromCp1251(Note);
}

void TEventLine::SetNoteText(const QString& text)
{
    // Cut to SBDNoteLength characters before encoding. ToCp1251 gives one byte per UTF-16 unit, so
    // the note fits the 64-byte field of an event line.
    Note = ToCp1251(text.left(SBDNoteLength));
}

// ---------------------------------------------------------------- scrambling

QString ScramblePassword(const QString& plain)
{
    return proc_encr(plain, ArchivePasswordKey);
}

QString UnscramblePassword(const QString& scrambled)
{
    return proc_decr(scrambled, ArchivePasswordKey);
}

// ---------------------------------------------------------------- TSBDFile

TSBDFile::TSBDFile() : FFileName(Translate(QStringLiteral("NewFile"), QStringLiteral("Новый файл данных"))) {}

// On failure the half-loaded object is discarded and null returned with error set. A successful
// load has its file name set by LoadFromFile.
std::unique_ptr<TSBDFile> TSBDFile::Load(const QString& fileName, QString& error)
{
    auto f = std::make_unique<TSBDFile>();
    if (!f->LoadFromFile(fileName, error))
        return nullptr;
    return f;
}

namespace {

// Opens an archive for reading: what cannot be an archive is refused before it is
// read (a FIFO or a device, a file without the signature, one larger than any archive).
bool OpenArchiveFile(const QString& fileName, QFile& file, QString& error)
{
    // Checks run before any line is read. peek does not consume, so the later parse starts at byte
    // 0 and checks the signature again together with the version.
    if (!OpenRegularFile(fileName, file, error))
        return false;
    if (file.peek(sizeof Signature) != QByteArray::fromRawData(Signature, sizeof Signature)) {
        error = Translate(kErrorSignature);
        return false;
    }
    // The size limit also bounds the readAll in LoadFromFile.
    if (file.size() > SBDMaxFileSize) {
        error = Translate(QStringLiteral("SBDTooLarge"),
                          QStringLiteral("Файл данных больше, чем может быть архив (%1 МБ): "
                                         "это не архив или он повреждён."))
                    .arg(SBDMaxFileSize / (1024 * 1024));
        return false;
    }
    return true;
}

// Checks that the lines of one table come in the order of its index, each after
// the one before (DT; for events DT and then the code).
class TOrderSink : public TLineSink
{
public:
    explicit TOrderSink(TLineTable table) : FTable(table) {}
    bool Ordered() const { return FOrdered; }
    size_t Lines() const { return FLines; }
    void Cur(TLineTable table, const TCurDataLine& l) override
    {
        if (table == FTable)
            Next(l.DateTime, 0);
    }
    void Load(const TDataLine& l) override
    {
        if (FTable == ltLoads)
            Next(l.DateTime, 0);
    }
    void Event(const TEventLine& e) override
    {
        if (FTable == ltEvents)
            Next(e.DateTime, e.EventType);
    }

private:
    // Lines must strictly increase. For events an equal DT passes only with a larger code: (t,3)
    // then (t,5) is ordered, (t,5) then (t,5) is not. Equal DTs in any other table break the
    // order.
    void Next(TDateTime dt, int code)
    {
        if (FLines > 0 && !(dt > FLastDT || (dt == FLastDT && code > FLastCode)))
            FOrdered = false;
        FLastDT = dt;
        FLastCode = code;
        ++FLines;
    }

    TLineTable FTable;
    bool FOrdered = true;
    size_t FLines = 0;
    TDateTime FLastDT = 0;
    int FLastCode = 0;
};

// Gathers the lines of one table into a file of the archive's phases, handed on
// a batch at a time.
class TBatchSink : public TLineSink
{
public:
    // A batch of 0 is taken as 1. FHandle is a reference to the caller's function, so the sink
    // must not outlive it. FPart gets the archive's phases once and keeps them across ClearAll.
    TBatchSink(TLineTable table, size_t batch, uint8_t phases,
               const std::function<void(const TSBDFile&)>& handle)
        : FTable(table), FBatch(std::max<size_t>(batch, 1)), FHandle(handle)
    {
        FPart.SetPhases(phases);
    }
    void Cur(TLineTable table, const TCurDataLine& l) override
    {
        if (table != FTable)
            return;
        (table == ltCurrents ? FPart.Currents() : table == ltMonths ? FPart.Months() : FPart.Days())
            .push_back(l);
        Added();
    }
    void Load(const TDataLine& l) override
    {
        if (FTable != ltLoads)
            return;
        FPart.Loads().push_back(l);
        Added();
    }
    void Event(const TEventLine& e) override
    {
        if (FTable != ltEvents)
            return;
        FPart.Events().push_back(e);
        Added();
    }
    // The last batch; a table without lines is handed on empty, with the phases.
    void Finish()
    {
        // Example with batch 100: 250 lines are handed at 100 and 200, and Finish hands the last
        // 50. With 200 lines, Finish hands nothing. With none, it hands one empty part.
        if (FCount > 0 || !FHanded)
            Flush();
    }

private:
    // The same part is cleared and refilled after each call, so the handler must copy whatever it
    // keeps.
    void Flush()
    {
        FHandle(FPart);
        FHanded = true;
        FPart.ClearAll();
        FCount = 0;
    }

    void Added()
    {
        if (++FCount >= FBatch)
            Flush();
    }

    TLineTable FTable;
    size_t FBatch;
    const std::function<void(const TSBDFile&)>& FHandle;
    TSBDFile FPart;
    size_t FCount = 0;
    bool FHanded = false;
};

} // namespace

// The whole file is read into memory; FFileName changes only when the load succeeds.
bool TSBDFile::LoadFromFile(const QString& fileName, QString& error)
{
    QFile file;
    if (!OpenArchiveFile(fileName, file, error))
        return false;
    if (!LoadFromBytes(file.readAll(), error))
        return false;
    FFileName = fileName;
    return true;
}

// First pass: the whole file is parsed through the small window with TOrderSink, which stores no
// lines and checks only the chosen table's order; content keeps the settings, Phases among them.
// An unordered table, or counted returning false, ends with true and nothing handed, so callers
// must look at ordered, not only at the result.
bool ForEachArchiveLine(const QString& fileName, TSBDTable table, size_t batch,
                        const std::function<bool(size_t lines)>& counted,
                        const std::function<void(const TSBDFile& part)>& handle, bool& ordered,
                        QString& error)
{
    ordered = false;
    QFile file;
    if (!OpenArchiveFile(fileName, file, error))
        return false;
    // The cast carries the value over as is, so each TSBDTable value must equal the TLineTable
    // enumerator of the same table.
    const TLineTable which = TLineTable(int(table));
    TContent content;
    TOrderSink order(which);
    {
        TFileByteReader r(file);
        const QString failure = ParseWith(r, content, order);
        if (!failure.isEmpty()) {
            error = failure;
            return false;
        }
    }
    ordered = order.Ordered();
    if (!ordered || (counted && !counted(order.Lines())))
        return true;
    // Second pass from byte 0, this time handing the chosen table on in batches with the phases
    // found in the first pass. Batches already handed stay handed if this pass fails.
    if (!file.seek(0)) {
        error = FileAccessError(fileName, file.errorString());
        return false;
    }
    TContent again;
    TBatchSink sink(which, batch, content.Phases, handle);
    TFileByteReader r(file);
    const QString failure = ParseWith(r, again, sink);
    if (!failure.isEmpty()) {
        error = failure; // changed since the first reading
        return false;
    }
    sink.Finish();
    return true;
}

bool TSBDFile::LoadFromStream(QIODevice& stream, QString& error)
{
    return LoadFromBytes(stream.readAll(), error);
}

// Parses into a temporary, so on failure the object keeps all its old content. On success every
// field is replaced, Version stays the file's own until the next save, and FChanged is cleared.
bool TSBDFile::LoadFromBytes(const QByteArray& bytes, QString& error)
{
    TContent c;
    // The IMEI settings are not reset by a load: a file without them keeps the object's.
    c.ImeiMode = FImeiMode;
    c.Imei = FImei;
    const QString failure = Parse(bytes, c);
    if (!failure.isEmpty()) {
        error = failure;
        return false;
    }
    FVersion = c.Version;
    FAddress = std::move(c.Address);
    FPassword = std::move(c.Password);
    FStorePassword = c.StorePassword;
    FPhases = c.Phases;
    FMemo = std::move(c.Memo);
    FModemInit = std::move(c.ModemInit);
    FPhoneNumber = std::move(c.PhoneNumber);
    FTCPAddress = std::move(c.TCPAddress);
    FConnectionType = c.ConnectionType;
    FPortNumber = c.PortNumber;
    FPortPath = std::move(c.PortPath);
    FParameters = std::move(c.Parameters);
    FImeiMode = c.ImeiMode;
    FImei = std::move(c.Imei);
    FCurrents = std::move(c.Currents);
    FMonths = std::move(c.Months);
    FDays = std::move(c.Days);
    FLoads = std::move(c.Loads);
    FEvents = std::move(c.Events);
    FChanged = false;
    FIsNew = false;
    return true;
}

// Always writes the current layout with every field. A file loaded from an older version and saved
// again comes out at SBDFileVersion, with defaults for the fields it lacked.
QByteArray TSBDFile::SaveToBytes() const
{
    QByteArray out;
    out.reserve(64 + qsizetype(FCurrents.size() + FMonths.size() + FDays.size()) * CurLineSize +
                qsizetype(FLoads.size()) * LoadLineSize + qsizetype(FEvents.size()) * EventLineSize +
                2 * (FAddress.size() + FMemo.size() + FParameters.size() + 256));
    out.append(Signature, sizeof Signature);
    AppendI32(out, SBDFileVersion);
    WriteCurLines(out, FCurrents);
    WriteCurLines(out, FMonths);
    WriteCurLines(out, FDays);

    AppendI32(out, int32_t(FLoads.size()));
    qsizetype at = out.size();
    out.resize(at + qsizetype(FLoads.size()) * LoadLineSize);
    char* p = out.data() + at;
    for (const TDataLine& l : FLoads) {
        PutF64(p, l.DateTime);
        PutF64(p + 8, l.Active);
        PutF64(p + 16, l.ReactivePlus);
        PutF64(p + 24, l.ReactiveMinus);
        p += LoadLineSize;
    }

    AppendI32(out, int32_t(FEvents.size()));
    at = out.size();
    out.resize(at + qsizetype(FEvents.size()) * EventLineSize);
    p = out.data() + at;
    for (const TEventLine& e : FEvents) {
        // Zero-filling the line first means the note bytes past its length are zeros, and a note
        // longer than 64 bytes is cut there.
        std::memset(p, 0, EventLineSize);
        PutF64(p, e.DateTime);
        p[8] = char(e.EventType);
        qToLittleEndian<qint32>(e.Reserv, p + 9);
        const int len = int(std::min<qsizetype>(e.Note.size(), SBDNoteLength));
        p[13] = char(len);
        std::memcpy(p + 14, e.Note.constData(), size_t(len));
        p += EventLineSize;
    }

    out.append(char(FPhases));
    AppendStr(out, FAddress);
    AppendStr(out, FMemo);
    out.append(char(FStorePassword ? 1 : 0));
    if (FStorePassword)
        AppendStr(out, FPassword);
    AppendStr(out, FModemInit);
    AppendStr(out, FPhoneNumber);
    AppendStr(out, FTCPAddress);
    AppendI32(out, FConnectionType);
    AppendI32(out, FPortNumber);
    AppendStr(out, FPortPath);
    AppendStr(out, FParameters);
    out.append(char(FImeiMode ? 1 : 0));
    AppendStr(out, FImei);
    return out;
}

// Writes to any device. Unlike SaveToFile, the file name is left as it was.
bool TSBDFile::SaveToStream(QIODevice& stream, QString& error)
{
    // What the loader would refuse as damaged is not written.
    if (const QString bad = ModemSettingsError(FPhoneNumber, FModemInit); !bad.isEmpty()) {
        error = bad;
        return false;
    }
    if (!WriteAllBytes(stream, SaveToBytes(), error))
        return false;
    FChanged = false;
    FIsNew = false;
    FVersion = SBDFileVersion;
    return true;
}

bool TSBDFile::SaveToFile(const QString& fileName, QString& error)
{
    // What the loader would refuse as damaged is not written.
    if (const QString bad = ModemSettingsError(FPhoneNumber, FModemInit); !bad.isEmpty()) {
        error = bad;
        return false;
    }
    if (!SaveBytesToFile(fileName, SaveToBytes(), error))
        return false;
    FChanged = false;
    FIsNew = false;
    FVersion = SBDFileVersion;
    FFileName = fileName;
    return true;
}

// Frees the lines' memory; settings, file name and FChanged are untouched.
void TSBDFile::ClearAll()
{
    FCurrents.clear();
    FMonths.clear();
    FDays.clear();
    FLoads.clear();
    FEvents.clear();
    FCurrents.shrink_to_fit();
    FMonths.shrink_to_fit();
    FDays.shrink_to_fit();
    FLoads.shrink_to_fit();
    FEvents.shrink_to_fit();
}

// Each setter marks the object changed only when the value actually differs.
#define SBD_SETTER(Name, Field, Type)                                                              \
    void TSBDFile::Set##Name(Type v)                                                               \
    {                                                                                              \
        if (Field != v) {                                                                          \
            Field = v;                                                                             \
            FChanged = true;                                                                       \
        }                                                                                          \
    }
SBD_SETTER(Address, FAddress, const QString&)
SBD_SETTER(Memo, FMemo, const QString&)
SBD_SETTER(ModemInit, FModemInit, const QString&)
SBD_SETTER(PhoneNumber, FPhoneNumber, const QString&)
SBD_SETTER(TCPAddress, FTCPAddress, const QString&)
SBD_SETTER(PortPath, FPortPath, const QString&)
SBD_SETTER(ConnectionType, FConnectionType, int32_t)
SBD_SETTER(PortNumber, FPortNumber, int32_t)
SBD_SETTER(StorePassword, FStorePassword, bool)
#undef SBD_SETTER

void TSBDFile::SetParameters(const QString& v)
{
    // Parameters, Imei and ImeiMode mark the object changed on every call, even when the value is
    // the same.
    FParameters = v;
    FChanged = true;
}

void TSBDFile::SetImei(const QString& v)
{
    FImei = v;
    FChanged = true;
}

void TSBDFile::SetImeiMode(bool v)
{
    FImeiMode = v;
    FChanged = true;
}

// FPassword holds the scrambled form; every call unscrambles it again.
QString TSBDFile::Password() const
{
    return UnscramblePassword(FPassword);
}

// Comparing scrambled forms decides whether the object changes.
void TSBDFile::SetPassword(const QString& plain)
{
    const QString s = ScramblePassword(plain);
    if (s != FPassword) {
        FPassword = s;
        FChanged = true;
    }
}

// ---------------------------------------------------------------- tables <-> file

namespace {

// Room left in each table after opening for one reading of the deepest kind
// (128 days of 48 load values, 128 days, 12 months, a few journals), so the
// first reading after opening a large archive does not regrow the columns.
constexpr size_t LoadHeadroom = 128 * 48;
constexpr size_t DayHeadroom = 128;
constexpr size_t MonthHeadroom = 12;
constexpr size_t CurrentHeadroom = 16;
constexpr size_t EventHeadroom = 1024;

// Walks the table by position, so lines are saved in the order the table currently holds its rows.
void EnergyTableToLines(TMemTable& t, std::vector<TCurDataLine>& lines)
{
    lines.clear();
    lines.reserve(size_t(t.RecordCount()));
    for (int pos = 0, n = t.RecordCount(); pos < n; ++pos) {
        const TRowId row = t.RowAt(pos);
        TCurDataLine l;
        l.DateTime = t.FloatAt(row, efDT);
        for (int k = 0; k < 5; ++k) {
            l.Active[k] = t.FloatAt(row, efActive(k));
            l.ReactivePlus[k] = t.FloatAt(row, efReactiveP(k));
            l.ReactiveMinus[k] = t.FloatAt(row, efReactiveM(k));
        }
        lines.push_back(l);
    }
}

// Fills an energy table from lines (after its rows when append is set); returns the
// largest DateTime (0 for none).
TDateTime LinesToEnergyTable(const std::vector<TCurDataLine>& lines, TMemTable& t,
                             size_t headroom, bool append = false)
{
    // latest takes the first line's value before comparing, so a table of negative serials (before
    // the epoch) still gives its true maximum. On append, only the new lines count, not the rows
    // already there.
    TDateTime latest = 0;
    t.DisableControls();
    // Existing rows are kept only when append is set and the table has rows; otherwise the table
    // is emptied first.
    if (!append || t.RecordCount() == 0)
        t.EmptyTable();
    t.Reserve(lines.size() + headroom);
    for (size_t i = 0; i < lines.size(); ++i) {
        const TCurDataLine& l = lines[i];
        t.Append();
        t.SetDateTime(efDT, l.DateTime);
        for (int k = 0; k < 5; ++k) {
            t.SetFloat(efActive(k), l.Active[k]);
            t.SetFloat(efReactiveP(k), l.ReactivePlus[k]);
            t.SetFloat(efReactiveM(k), l.ReactiveMinus[k]);
        }
        t.Post();
        if (i == 0 || l.DateTime > latest)
            latest = l.DateTime;
    }
    t.First();
    t.EnableControls();
    return latest;
}

void LinesToEventTable(const std::vector<TEventLine>& lines, TMemTable& ev, bool append)
{
    ev.DisableControls();
    if (!append || ev.RecordCount() == 0)
        ev.EmptyTable();
    ev.Reserve(lines.size() + EventHeadroom);
    for (const TEventLine& e : lines) {
        ev.Append();
        ev.SetDateTime(evDT, e.DateTime);
        ev.SetInteger(evEVENT, e.EventType);
        ev.SetString(evNOTE, e.NoteText());
        ev.Post();
    }
    ev.First();
    ev.EnableControls();
}

} // namespace

// Rebuilds every line list of file from the tables. Reserv is not in the event table, so every
// saved event carries 0 there.
void SaveTablesToFile(TReaderData& data, TSBDFile& file)
{
    EnergyTableToLines(data.memCurrent, file.Currents());
    EnergyTableToLines(data.memMonth, file.Months());
    EnergyTableToLines(data.memDay, file.Days());

    TMemTable& load = data.memLoad;
    std::vector<TDataLine>& loads = file.Loads();
    loads.clear();
    loads.reserve(size_t(load.RecordCount()));
    for (int pos = 0, n = load.RecordCount(); pos < n; ++pos) {
        const TRowId row = load.RowAt(pos);
        TDataLine l;
        l.DateTime = load.FloatAt(row, lfDT);
        l.Active = load.FloatAt(row, lfACTIVE);
        l.ReactivePlus = load.FloatAt(row, lfREACTIVEPLUS);
        l.ReactiveMinus = load.FloatAt(row, lfREACTIVEMINUS);
        loads.push_back(l);
    }

    TMemTable& ev = data.memEvent;
    std::vector<TEventLine>& events = file.Events();
    events.clear();
    events.reserve(size_t(ev.RecordCount()));
    for (int pos = 0, n = ev.RecordCount(); pos < n; ++pos) {
        const TRowId row = ev.RowAt(pos);
        TEventLine e;
        e.DateTime = ev.FloatAt(row, evDT);
        e.EventType = uint8_t(ev.IntegerAt(row, evEVENT));
        e.Reserv = 0;
        e.SetNoteText(ev.StringAt(row, evNOTE));
        events.push_back(std::move(e));
    }
    file.SetPhases(data.Phases());
}

void LoadTablesFromFile(const TSBDFile& file, TReaderData& data)
{
    // Phases are set first because ThreePhase depends on them.
    data.SetPhases(file.Phases());
    const bool three = data.ThreePhase();
    LinesToEnergyTable(file.Currents(), data.memCurrent, CurrentHeadroom);
    data.SetLastMonth(LinesToEnergyTable(file.Months(), data.memMonth, MonthHeadroom));
    data.SetLastDay(LinesToEnergyTable(file.Days(), data.memDay, DayHeadroom));

    TMemTable& load = data.memLoad;
    TDateTime latest = 0;
    // maxLoad starts at 0, so a profile of negative values gives 0. Reactive values count only for
    // a three-phase meter.
    double maxLoad = 0;
    load.DisableControls();
    load.EmptyTable();
    load.Reserve(file.Loads().size() + LoadHeadroom);
    bool first = true;
    for (const TDataLine& l : file.Loads()) {
        load.Append();
        load.SetDateTime(lfDT, l.DateTime);
        load.SetFloat(lfACTIVE, l.Active);
        maxLoad = std::max(maxLoad, l.Active);
        load.SetFloat(lfREACTIVEPLUS, l.ReactivePlus);
        load.SetFloat(lfREACTIVEMINUS, l.ReactiveMinus);
        if (three)
            maxLoad = std::max({maxLoad, l.ReactivePlus, l.ReactiveMinus});
        load.Post();
        if (first || l.DateTime > latest)
            latest = l.DateTime;
        first = false;
    }
    load.First();
    load.EnableControls();
    data.SetLastLoad(latest);
    data.SetMaxLoad(maxLoad);

    LinesToEventTable(file.Events(), data.memEvent, false);
}

// Appends without headroom and sets no last month, day or load and no maximum load; only the
// phases are taken from the appended file.
void AppendTablesFromFile(const TSBDFile& file, TReaderData& data)
{
    data.SetPhases(file.Phases());
    LinesToEnergyTable(file.Currents(), data.memCurrent, 0, true);
    LinesToEnergyTable(file.Months(), data.memMonth, 0, true);
    LinesToEnergyTable(file.Days(), data.memDay, 0, true);
    TMemTable& load = data.memLoad;
    load.DisableControls();
    if (load.RecordCount() == 0)
        load.EmptyTable();
    load.Reserve(file.Loads().size());
    for (const TDataLine& l : file.Loads()) {
        load.Append();
        load.SetDateTime(lfDT, l.DateTime);
        load.SetFloat(lfACTIVE, l.Active);
        load.SetFloat(lfREACTIVEPLUS, l.ReactivePlus);
        load.SetFloat(lfREACTIVEMINUS, l.ReactiveMinus);
        load.Post();
    }
    load.First();
    load.EnableControls();
    LinesToEventTable(file.Events(), data.memEvent, true);
}

bool SerialPortPresent(const QString& path)
{
    // An empty path is never present. Otherwise the path matches a port's system location or its
    // name, ignoring case.
    if (path.isEmpty())
        return false;
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo& p : ports)
        if (p.systemLocation().compare(path, Qt::CaseInsensitive) == 0 ||
            p.portName().compare(path, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// The port fields are taken only when a check is given and it finds the stored path; otherwise c
// keeps its defaults for them and PortRestored is not set here.
TSBDConnection ConnectionFromFile(const TSBDFile& file, const TPortPresent& portPresent)
{
    TSBDConnection c;
    c.TCPAddress = file.TCPAddress();
    c.PhoneNumber = file.PhoneNumber();
    c.ModemInit = file.ModemInit();
    c.ImeiMode = file.ImeiMode();
    c.Imei = file.Imei();
    c.ConnectionType = file.ConnectionType();
    if (portPresent && !file.PortPath().isEmpty() && portPresent(file.PortPath())) {
        c.PortRestored = true;
        c.PortNumber = file.PortNumber();
        c.PortPath = file.PortPath();
    }
    return c;
}

// The file's lines are cleared whether or not the save worked; the data counts as unchanged only
// after a successful save.
bool SaveDocument(TReaderData& data, TSBDFile& file, const QString& fileName, QString& error)
{
    SaveTablesToFile(data, file);
    const bool ok = file.SaveToFile(fileName, error);
    file.ClearAll();
    if (ok)
        data.SetFileChanged(false);
    return ok;
}

std::unique_ptr<TSBDFile> NewDocument(TReaderData& data)
{
    auto file = std::make_unique<TSBDFile>();
    data.Clear();
    data.SetRelayEnabled(RelayUnknown);
    return file;
}

// After the tables are filled the file's lines are dropped, so the archive's content lives in data
// alone.
std::unique_ptr<TSBDFile> OpenDocument(const QString& fileName, TReaderData& data, QString& error)
{
    std::unique_ptr<TSBDFile> file = TSBDFile::Load(fileName, error);
    if (!file)
        return nullptr;
    LoadTablesFromFile(*file, data);
    file->ClearAll();
    data.SetFileChanged(false);
    data.SetRelayEnabled(RelayUnknown);
    return file;
}

// The lock is a file named after the archive plus ".lock". tryLock waits up to waitMs for another
// holder to let go.
std::unique_ptr<QLockFile> LockArchive(const QString& fileName, int waitMs, QString& error)
{
    auto lock = std::make_unique<QLockFile>(fileName + QStringLiteral(".lock"));
    // A lock is stale only when its holder is gone: a poll over a slow modem
    // holds it for minutes.
    lock->setStaleLockTime(0);
    if (lock->tryLock(waitMs))
        return lock;
    switch (lock->error()) {
    // The lock returned here is not held; callers get a non-null lock either way.
    case QLockFile::PermissionError:
        // Nothing can be written beside the archive, not even by another
        // poll: the archive cannot change under this one.
        return lock;
    case QLockFile::LockFailedError: {
        qint64 pid = 0;
        QString host, application;
        lock->getLockInfo(&pid, &host, &application);
        error = Translate(QStringLiteral("ArchiveLocked"),
                          QStringLiteral("Файл данных %1 занят: его открыл %2 (процесс %3 на %4)."))
                    .arg(fileName, application, QString::number(pid), host);
        return nullptr;
    }
    default:
        error = FileAccessError(fileName + QStringLiteral(".lock"),
                                Translate(QStringLiteral("ArchiveLockError"),
                                          QStringLiteral("блокировка файла данных не создана")));
        return nullptr;
    }
}
