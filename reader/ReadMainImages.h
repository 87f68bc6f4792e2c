#pragma once

// The pictures of the reader window's actions and the filter of its archive
// dialogs, shared by the window's files.

#include "Icons.h"
#include "wTransFormat.h"

#include <QIcon>
#include <QString>

#include <iterator>

namespace ReadMainParts {

// ------------------------------------------------------------------ images

// The pictures of the actions: the desktop theme's icon where it has one,
// else our own picture.
enum TReadImage
{
    imgNew,
    imgOpen,
    imgSave,
    imgSaveAs,
    imgExit,
    imgConnection,
    imgConnect,
    imgDisconnect,
    imgReadAll,
    imgParameters,
    imgCurrent,
    imgLoad,
    imgDays,
    imgMonths,
    imgEvents,
    imgRelayUnknown,
    imgRelayClosed,
    imgRelayOpen,
    imgCopy,
    imgClear,
    imgAbout,
    imgCommandLine,
    imgScaleAuto,
    imgScaleMax,
    imgDay,
    imgWeek,
    imgMonth,
    imgAutoPoll,
    imgPassword,
};

// The picture files in the programs' resources (desktop/icons/actions,
// reader/icons), in TReadImage order.
constexpr const char* ImageFiles[] = {
    "new",           "open",         "save",          "save-as",    "exit",
    "connection",    "connect",      "disconnect",    "read-all",   "parameters",
    "current",       "load",         "days",          "months",     "events",
    "relay-unknown", "relay-closed", "relay-open",    "copy",       "clear",
    "about",         "command-line", "scale-auto",    "scale-max",  "day",
    "week",          "month",        "auto-poll",     "password",
};
static_assert(std::size(ImageFiles) == imgPassword + 1, "one file per image");

inline QIcon ReadIcon(TReadImage id, const char* themeName = nullptr)
{
    return ActionIcon(QLatin1String(ImageFiles[id]), QLatin1String(themeName));
}

// The filter of the archive files' dialogs.
inline QString DataFileFilter()
{
    return Tr("DataFileFilter", QStringLiteral("Файлы с данными (*.sbd);;Все файлы (*)"));
}

} // namespace ReadMainParts
