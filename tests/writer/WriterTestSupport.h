#pragma once

// Helpers of the writer tests: readable texts in failures and small documents.

#include "sbnfile.h"

#include <QStringList>

#include <initializer_list>
#include <ostream>
#include <utility>

inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

inline void PrintTo(const QStringList& l, std::ostream* os)
{
    *os << '{' << l.join(QStringLiteral(" | ")).toStdString() << '}';
}

// A script whose first lines are the given (time, tariff) pairs.
inline TScaleRecord MakeScript(std::initializer_list<std::pair<TDateTime, uint8_t>> lines)
{
    TScaleRecord r;
    int i = 0;
    for (const auto& [time, tariff] : lines)
        r.ScaleLines[size_t(i++)] = {time, tariff};
    return r;
}
