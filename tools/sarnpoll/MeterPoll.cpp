/*
 * Turns a meter result into its output word and sorts session error codes into those that another
 * attempt may cure and those it cannot.
 */
#include "MeterPoll.h"

#include "ElectricMeterJobsCommands.h"

QString MeterResultWord(TMeterResult result)
{
    switch (result) {
    case TMeterResult::mrOk:
        return QStringLiteral("ok");
    case TMeterResult::mrFailed:
        return QStringLiteral("failed");
    case TMeterResult::mrNotRead:
        return QStringLiteral("not-read");
    case TMeterResult::mrLocked:
        return QStringLiteral("locked");
    }
    // This is reached only for a value outside the four results, and gives an empty word.
    return QString();
}

bool RetryableSessionError(int code)
{
    // Any code not listed here, such as a code added later, is not retried until it is listed.
    switch (code) {
    case MERR_OPEN_PORT:
    case MERR_TIMEOUT:
    case MERR_BCC:
    case MERR_PORT:
    case MERR_MODEM:
    case MERR_NO_CARRIER:
    case MERR_NO_DIALTONE:
    case MERR_BUSY:
    case MERR_NO_ANSWER:
    case MERR_SOCKET:
    case MERR_OVERFLOW:
    case MERR_BAD_ANSWER:
    case MERR_CONNECTION_CLOSED:
    case MERR_PORT_HELD:
        return true;
    default:
        return false;
    }
}
