/*
 * Reads a TOML fleet file into a TFleet and stops at the first fault, writing its file, line and
 * column into a TFleetError. ReadFleetFile parses the text with toml++ and hands the root table to
 * TReader. TReader sends the [[archive]] and [[line]] arrays, the round-wide integers and the poll
 * settings to separate readers, which share one Fail helper and one error reference. Archive paths
 * go through ExpandArchiveGlob and password files through ReadPasswordFile, both taken relative to
 * the fleet file's folder.
 */
#include "FleetFile.h"

#include "FleetLines.h"
#include "ReadController.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <toml++/toml.h>

#include <sys/stat.h>

// Each optional is tested for being set, not for its value. So a later entry's retries = 0 still
// replaces an earlier nonzero value, and unset fields leave this object's value alone.
void TPollSettings::Override(const TPollSettings& over)
{
    if (over.Info)
        Info = over.Info;
    if (over.Retries)
        Retries = over.Retries;
    if (over.RetryDelayS)
        RetryDelayS = over.RetryDelayS;
    if (over.GapMs)
        GapMs = over.GapMs;
    if (over.Password)
        Password = over.Password;
}

std::optional<int> ParseInfoLetters(const QString& text)
{
    // Each letter sets the bit at its index in PollInfoLetters, and a repeated letter sets the
    // same bit again. An empty text keeps info at 0.
    int info = 0;
    for (const QChar c : text) {
        const int at = QByteArray(PollInfoLetters).indexOf(char(c.toUpper().toLatin1()));
        if (at < 0 || c.unicode() > 0x7f)
            return std::nullopt;
        info |= 1 << at;
    }
    return info;
}

std::optional<QString> ReadPasswordFile(const QString& path, QString& error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("password file %1: %2").arg(path, f.errorString());
        return std::nullopt;
    }
    struct stat st = {};
    // Permissions are checked on the opened handle, so they belong to the file actually read. Any
    // group or other bit refuses the file, so mode 640 fails while 600 or 400 passes.
    if (::fstat(f.handle(), &st) == 0 && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        error = QStringLiteral("password file %1 may be read or changed by others than its "
                               "owner (chmod 600 it)")
                    .arg(path);
        return std::nullopt;
    }
    // At most 255 bytes of the first line are read. Any trailing LF, CR or CRLF is then stripped,
    // so "abc\r\n" gives "abc".
    QByteArray line = f.readLine(256);
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    if (line.isEmpty()) {
        error = QStringLiteral("password file %1 holds no password on its first line").arg(path);
        return std::nullopt;
    }
    if (line.size() > 8) {
        error = QStringLiteral("password file %1: a meter's password has at most 8 characters")
                    .arg(path);
        return std::nullopt;
    }
    // Only bytes 0x20..0x7e pass. Because of this, the byte count checked above equals the
    // character count.
    for (const char c : line)
        if (c < 0x20 || c > 0x7e) {
            error = QStringLiteral("password file %1: the password holds a character other than "
                                   "printable ASCII")
                        .arg(path);
            return std::nullopt;
        }
    return QString::fromLatin1(line);
}

QString TFleetError::ToString() const
{
    if (Line <= 0)
        return QStringLiteral("%1: %2").arg(File, Text);
    return QStringLiteral("%1:%2:%3: %4").arg(File).arg(Line).arg(Column).arg(Text);
}

namespace {

bool HasWildcard(const QString& s)
{
    return s.contains(QLatin1Char('*')) || s.contains(QLatin1Char('?')) ||
           s.contains(QLatin1Char('['));
}

} // namespace

QStringList ExpandArchiveGlob(const QString& pattern, const QString& base)
{
    const QString absolute =
        QDir::isAbsolutePath(pattern) ? pattern : QDir(base).absoluteFilePath(pattern);
    const QString clean = QDir::cleanPath(absolute);
    // Without wildcards, the path is returned only when it is a regular file; a folder or a
    // missing path gives an empty list.
    if (!HasWildcard(clean))
        return QFileInfo(clean).isFile() ? QStringList{clean} : QStringList{};
    // Component by component: the folders matched so far, then the next name.
    const QStringList parts = clean.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QStringList found{QStringLiteral("/")};
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const bool last = i == parts.size() - 1;
        QStringList next;
        for (const QString& folder : found) {
            QDir dir(folder);
            if (!HasWildcard(parts[i])) {
                const QString p = dir.filePath(parts[i]);
                const QFileInfo fi(p);
                if (last ? fi.isFile() : fi.isDir())
                    next << p;
                continue;
            }
            // Matching is case-sensitive. "." and ".." are kept out of folder matches, so a "*"
            // component cannot step back up or stay in place.
            const QDir::Filters filters = (last ? QDir::Files : QDir::Dirs | QDir::NoDotAndDotDot) |
                                          QDir::CaseSensitive;
            for (const QString& name : dir.entryList({parts[i]}, filters, QDir::Name))
                next << dir.filePath(name);
        }
        found = next;
        if (found.isEmpty())
            break;
    }
    // Matches are appended folder by folder, so one final sort puts the full paths in order.
    found.sort();
    return found;
}

namespace {

QString Str(std::string_view v)
{
    return QString::fromUtf8(v.data(), qsizetype(v.size()));
}

// Walks a parsed fleet table into a TFleet. FBase, the fleet file's absolute folder, anchors globs
// and password files, and every failure goes into the caller's FError through Fail.
class TReader
{
public:
    TReader(const QString& file, TFleetError& error)
        : FFile(file), FBase(QFileInfo(file).absolutePath()), FError(error)
    {
    }

    std::optional<TFleet> Read(const toml::table& root)
    {
        TFleet fleet;
        // Any root key that is not a round-wide entry must be a poll setting, which becomes a
        // fleet default. The first refused key ends the read.
        for (auto&& [key, node] : root) {
            const QString k = Str(key.str());
            if (k == QLatin1String("archive")) {
                if (!ReadArchives(node, fleet))
                    return std::nullopt;
            } else if (k == QLatin1String("line")) {
                if (!ReadLines(node, fleet))
                    return std::nullopt;
            } else if (k == QLatin1String("deadline")) {
                if (!Integer(node, k, 1, DeadlineMaxS, fleet.DeadlineS))
                    return std::nullopt;
            } else if (k == QLatin1String("max_lines")) {
                if (!Integer(node, k, 0, MaxLinesMax, fleet.MaxLines))
                    return std::nullopt;
            } else if (k == QLatin1String("host_connections")) {
                if (!Integer(node, k, 0, MaxLinesMax, fleet.HostConnections))
                    return std::nullopt;
            } else if (!Setting(key, node, fleet.Defaults)) {
                return std::nullopt;
            }
        }
        // A fleet with lines but no archive is refused, and the error points at the start of the
        // file.
        if (fleet.Archives.isEmpty())
            return Fail(root.source(), QStringLiteral("the fleet names no archive ([[archive]] "
                                                      "with a path)"));
        return fleet;
    }

private:
    std::nullopt_t Fail(const toml::source_region& where, const QString& text)
    {
        FError.File = FFile;
        FError.Line = int(where.begin.line);
        FError.Column = int(where.begin.column);
        FError.Text = text;
        return std::nullopt;
    }
    std::nullopt_t Fail(const toml::node& node, const QString& text)
    {
        return Fail(node.source(), text);
    }

    bool Integer(const toml::node& node, const QString& key, int min, int max,
                 std::optional<int>& into)
    {
        // value_exact accepts only a TOML integer, so 5.0 or "5" is refused. The range check runs
        // on the 64-bit value before narrowing, so 5000000000 is reported as out of range instead
        // of wrapping. For example, deadline = 0 gives "deadline = 0 is outside 1..604800".
        const auto v = node.value_exact<int64_t>();
        if (!v) {
            Fail(node, QStringLiteral("%1 must be a whole number").arg(key));
            return false;
        }
        if (*v < min || *v > max) {
            Fail(node, QStringLiteral("%1 = %2 is outside %3..%4").arg(key).arg(*v).arg(min).arg(max));
            return false;
        }
        into = int(*v);
        return true;
    }

    // One of the settings a meter's poll takes; false (error set) for anything else.
    bool Setting(const toml::key& key, const toml::node& node, TPollSettings& s)
    {
        const QString k = Str(key.str());
        if (k == QLatin1String("info")) {
            const auto v = node.value_exact<std::string>();
            const std::optional<int> info = v ? ParseInfoLetters(Str(*v)) : std::nullopt;
            if (!info) {
                Fail(node, QStringLiteral("info must be a text of the letters C, L, D, M, E"));
                return false;
            }
            s.Info = info;
            return true;
        }
        if (k == QLatin1String("retries"))
            return Integer(node, k, 0, RetriesMax, s.Retries);
        if (k == QLatin1String("retry_delay"))
            return Integer(node, k, 0, RetryDelayMaxS, s.RetryDelayS);
        if (k == QLatin1String("gap"))
            return Integer(node, k, 0, GapMaxMs, s.GapMs);
        if (k == QLatin1String("password_file")) {
            const auto v = node.value_exact<std::string>();
            if (!v || v->empty()) {
                Fail(node, QStringLiteral("password_file must name a file"));
                return false;
            }
            QString error;
            // The password file is read here, during parsing, so an unreadable or badly protected
            // file fails the fleet file at this key.
            const QString path = QDir(FBase).absoluteFilePath(Str(*v));
            s.Password = ReadPasswordFile(path, error);
            if (!s.Password) {
                Fail(node, error);
                return false;
            }
            return true;
        }
        if (k == QLatin1String("password") || k == QLatin1String("read_password")) {
            Fail(key.source(), QStringLiteral("a password is never written into the fleet file; "
                                              "name a file that holds it with password_file"));
            return false;
        }
        Fail(key.source(), QStringLiteral("unknown key %1").arg(k));
        return false;
    }

    // node: the array of [[archive]] or [[line]] tables; each table handed to one.
    template <class F>
    bool EachTable(const toml::node& node, const char* name, F&& one)
    {
        // Only an array of tables passes, so a single [archive] table or a plain array is refused.
        // This check also guarantees that as_table() below is non-null.
        const toml::array* array = node.as_array();
        if (!array || !array->is_array_of_tables()) {
            Fail(node, QStringLiteral("%1 must be written as [[%1]] tables").arg(QLatin1String(name)));
            return false;
        }
        for (const toml::node& item : *array)
            if (!one(*item.as_table()))
                return false;
        return true;
    }

    bool ReadArchives(const toml::node& node, TFleet& fleet)
    {
        return EachTable(node, "archive", [&](const toml::table& table) {
            const toml::node* pathNode = table.get("path");
            if (!pathNode) {
                Fail(table, QStringLiteral("an [[archive]] needs a path"));
                return false;
            }
            const auto pattern = pathNode->value_exact<std::string>();
            if (!pattern || pattern->empty()) {
                Fail(*pathNode, QStringLiteral("path must be a text naming archives"));
                return false;
            }
            TPollSettings s;
            // Every key but path is a poll setting for the files this entry names. They are
            // checked before the glob is expanded, so a bad setting is reported even when the path
            // matches nothing.
            for (auto&& [key, value] : table)
                if (key.str() != "path" && !Setting(key, value, s))
                    return false;
            const QStringList files = ExpandArchiveGlob(Str(*pattern), FBase);
            if (files.isEmpty()) {
                Fail(*pathNode, QStringLiteral("%1 names no archive file").arg(Str(*pattern)));
                return false;
            }
            for (const QString& file : files) {
                auto it = std::find_if(fleet.Archives.begin(), fleet.Archives.end(),
                                       [&](const TFleetArchive& a) { return a.Path == file; });
                if (it == fleet.Archives.end())
                    fleet.Archives.append({file, s});
                else
                    it->Settings.Override(s);
            }
            return true;
        });
    }

    bool ReadLines(const toml::node& node, TFleet& fleet)
    {
        return EachTable(node, "line", [&](const toml::table& table) {
            TFleetLine line;
            const toml::node* named = nullptr;
            // The kinds are examined in the fixed order tcp, serial, phone, so when two are given
            // the error points at the later one in that order.
            for (const char* kind : {"tcp", "serial", "phone"}) {
                const toml::node* n = table.get(kind);
                if (!n)
                    continue;
                if (named) {
                    Fail(*n, QStringLiteral("a [[line]] names one of tcp, serial or phone"));
                    return false;
                }
                const auto v = n->value_exact<std::string>();
                if (!v || v->empty()) {
                    Fail(*n, QStringLiteral("%1 must be a text").arg(QLatin1String(kind)));
                    return false;
                }
                named = n;
                // LineResource spells the value the way archive links spell theirs, so a line and
                // an archive naming one port or host compare equal.
                line.Resource = LineResource(QLatin1String(kind), Str(*v));
                if (line.Resource.isEmpty()) {
                    Fail(*n, QStringLiteral("%1 = \"%2\" names no %3")
                                 .arg(QLatin1String(kind), Str(*v),
                                      QLatin1String(std::string_view(kind) == "tcp"
                                                        ? "HOST:PORT"
                                                        : std::string_view(kind) == "phone"
                                                              ? "number"
                                                              : "device")));
                    return false;
                }
            }
            if (!named) {
                Fail(table, QStringLiteral("a [[line]] names its tcp, serial or phone"));
                return false;
            }
            for (auto&& [key, value] : table) {
                if (key.str() == "tcp" || key.str() == "serial" || key.str() == "phone")
                    continue;
                if (!Setting(key, value, line.Settings))
                    return false;
            }
            // Lines are not merged, so two [[line]] tables naming one resource stay two entries.
            fleet.Lines.append(line);
            return true;
        });
    }

    QString FFile;
    QString FBase;
    TFleetError& FError;
};

} // namespace

std::optional<TFleet> ReadFleetFile(const QString& path, TFleetError& error)
{
    // error is reset so nothing from an earlier call survives. File is set before opening, so an
    // open failure prints as "FILE: TEXT".
    error = {};
    error.File = path;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        error.Text = f.errorString();
        return std::nullopt;
    }
    const QByteArray bytes = f.readAll();
    toml::table root;
    try {
        // path is the source name toml++ reports. A syntax error's begin position is copied, so it
        // prints like the checks TReader makes.
        root = toml::parse(std::string_view(bytes.constData(), size_t(bytes.size())),
                           path.toStdString());
    } catch (const toml::parse_error& e) {
        error.Line = int(e.source().begin.line);
        error.Column = int(e.source().begin.column);
        error.Text = Str(e.description());
        return std::nullopt;
    }
    TReader reader(path, error);
    return reader.Read(root);
}
