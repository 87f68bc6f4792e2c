#pragma once

// The fleet file: which archives a round polls and how, in TOML.
//
//   info = "CLDME"            # what to read (letters C, L, D, M, E; "" only connects)
//   retries = 2               # further attempts of a failed meter
//   retry_delay = 5           # seconds before the first retry; doubled for each next one
//   gap = 200                 # ms of quiet on a line between two meters' sessions
//   deadline = 3600           # seconds; meters not read by then are reported as not read
//   max_lines = 20            # lines read at once (0: all)
//   host_connections = 0      # sessions at once to one TCP host over all its ports (0: no cap)
//   password_file = "read.pw" # the read password, first line of the file
//
//   [[archive]]
//   path = "substation-*/*.sbd"   # a path or a glob, relative to the fleet file
//   info = "CD"                    # info, retries, retry_delay, gap, password_file
//
//   [[line]]
//   tcp = "10.0.0.7:4001"          # or serial = "/dev/ttyUSB0", or phone = "+74951234567"
//   gap = 500                      # info, retries, retry_delay, gap, password_file
//
// Every error names the file, the line and the column where it is.

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The settings of one meter's poll; each may be left unset, so that a more general
// level decides it.
struct TPollSettings
{
    std::optional<int> Info;         // TPollInfoBit letters
    std::optional<int> Retries;      // 0..RetriesMax
    std::optional<int> RetryDelayS;  // 0..RetryDelayMaxS
    std::optional<int> GapMs;        // 0..GapMaxMs
    std::optional<QString> Password; // read from a password file

    // Takes every setting that over has set.
    void Override(const TPollSettings& over);
};

inline constexpr int RetriesMax = 100;
inline constexpr int RetryDelayMaxS = 86400;
inline constexpr int GapMaxMs = 600000;
inline constexpr int DeadlineMaxS = 7 * 86400;
inline constexpr int MaxLinesMax = 100000;

// The letters C, L, D, M, E in any case and order as TPollInfoBit bits; nothing
// when another character is among them. An empty text is 0 (connection only).
std::optional<int> ParseInfoLetters(const QString& text);

// The read password from a file: its first line without the line end. Refused
// (nothing, error set) when the file cannot be read, is readable or writable
// by others than its owner, or its password is empty, longer than a meter
// takes (8 characters) or holds a character outside printable ASCII.
std::optional<QString> ReadPasswordFile(const QString& path, QString& error);

struct TFleetArchive
{
    QString Path;           // absolute
    TPollSettings Settings; // of every entry that names it, later entries winning
};

// A line named in the fleet file: one of its resources (LinkResources).
struct TFleetLine
{
    QString Resource;
    TPollSettings Settings;
};

struct TFleet
{
    TPollSettings Defaults;
    std::optional<int> DeadlineS;
    std::optional<int> MaxLines;
    std::optional<int> HostConnections;
    QList<TFleetArchive> Archives; // in the order the entries name them, each once
    QList<TFleetLine> Lines;
};

struct TFleetError
{
    QString File;
    int Line = 0; // 1-based; 0 when the error has no place (the file cannot be read)
    int Column = 0;
    QString Text;

    // "FILE:LINE:COLUMN: TEXT"
    QString ToString() const;
};

// Reads and checks the fleet file; every archive is resolved (globs expanded,
// paths made absolute) and every password file read. Nothing on error, which
// then says where the first fault is.
std::optional<TFleet> ReadFleetFile(const QString& path, TFleetError& error);

// The files a path or glob names, relative paths taken from base; "*", "?" and
// "[...]" match within one path component. A path without wildcards is
// returned when it exists. Sorted; empty when nothing matches.
QStringList ExpandArchiveGlob(const QString& pattern, const QString& base);
