#pragma once

// Helpers of the writer tests: small documents.

#include "sbnfile.h"

#include <QStringList>

#include <initializer_list>
#include <utility>

// A script whose first lines are the given (time, tariff) pairs.
inline TScaleRecord MakeScript(std::initializer_list<std::pair<TDateTime, uint8_t>> lines)
{
    TScaleRecord r;
    int i = 0;
    for (const auto& [time, tariff] : lines)
        r.ScaleLines[size_t(i++)] = {time, tariff};
    return r;
}
