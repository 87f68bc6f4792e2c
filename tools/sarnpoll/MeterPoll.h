#pragma once

// One meter's poll as the fleet round drives it: the archive locked, opened,
// its meter read over the archive's own connection, the archive saved and the
// link let go. The round knows nothing else of a poll; it starts one, may cancel
// it, and waits for its one end.

#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// How a meter's poll ended.
enum class TMeterResult
{
    mrOk,      // read and saved
    mrFailed,  // the session or the save failed
    mrNotRead, // never read: the round ended (deadline, stop) before or during its session
    mrLocked,  // another program holds the archive; nothing was touched
};

// The word of a result in the JSON output and the table.
QString MeterResultWord(TMeterResult result);

// Whether another attempt may cure a session that ended with this error code
// (MERR_...): a link that could not be opened or was lost, a meter or modem that
// did not answer, a garbled answer. A refused password, a refused command, a
// meter that is not supported and a value refused as unsafe are not retried:
// the same attempt again meets the same refusal (and a refused password again
// may lock the meter).
bool RetryableSessionError(int code);

// The end of one attempt.
struct TMeterOutcome
{
    TMeterResult Result = TMeterResult::mrFailed;
    // A failure another attempt may cure (the link, a silent meter, a dropped
    // line); false for a meter that refused the password, a meter that does not
    // fit its archive and an archive that cannot be opened or saved.
    bool Retryable = false;
    QString Error;           // empty when none
    QString Serial;          // the meter's serial number as read, empty when not read
    QMap<QString, int> Rows; // rows added per table ("current", "day", ...)
    qint64 BytesSent = 0;
    qint64 BytesReceived = 0;
};

// What one poll needs besides the archive.
struct TMeterPollRequest
{
    QString Archive;                 // path of the archive file
    int Info = 0;                    // TPollInfoBit letters
    std::optional<QString> Password; // the read password instead of the archive's
    // A log line of the poll (in the words of the program log, without time).
    std::function<void(const QString& line)> Log;
};

// One attempt to poll one archive; made for each attempt anew.
class TMeterPoll : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~TMeterPoll() override = default;

    // Starts the poll; its end is the one finished signal (also for an archive
    // that cannot be locked or opened, told on the event loop's next turn).
    virtual void Start() = 0;
    // Ends a running session with its closing break; what was read is saved.
    // The poll still ends with finished.
    virtual void Cancel() = 0;

signals:
    void finished(const TMeterOutcome& outcome);
};

using TMeterPollFactory =
    std::function<std::unique_ptr<TMeterPoll>(const TMeterPollRequest& request)>;

// The poll of the reader's archive: the factory the program uses.
std::unique_ptr<TMeterPoll> MakeArchivePoll(const TMeterPollRequest& request);
