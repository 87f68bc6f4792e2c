#pragma once

// The code list of "sarnmeter codes": every command the programs' catalogues know, drawn
// from the catalogues themselves, so that a user finds the relay or clock code without
// reading source. A catalogue joins the list with one more source in KnownCatalogues().

#include "ElectricMeterJobsCommands.h"

#include <QJsonArray>
#include <QList>
#include <QString>

#include <array>
#include <functional>

// One catalogue: its name in the listing and every command it can build.
struct TCatalogueSource
{
    QString Name; // "read", "write"
    std::function<QList<TMeterCommand>()> Commands;
};

// The commands of every reading job builder, queued on a meter that never connects.
QList<TMeterCommand> ReadingCatalogueCommands();
// The commands of every writing job builder, as the most capable meter takes them.
QList<TMeterCommand> WritingCatalogueCommands();
// The catalogues the tool lists, in order.
QList<TCatalogueSource> KnownCatalogues();

// One line of the list: a command, or an indexed series of commands whose last number runs
// over a range (then Code reads "15.128.128.0..128" and Key "ActiveDay0..ActiveDay128").
struct TCodeRow
{
    QString Catalogue;
    QString Code; // C.D.E.F
    QString Wire; // "600101FF"; a series "0F808000..0F808080"
    QString Key;  // answer key
    QString Caption;
    QString Access;  // r, rw, w, x: what the meter allows
    QString Devices; // device classes that understand it, "1,2,4"
    std::array<int32_t, 4> First{};
};

// Rows of every source, series folded, sorted by catalogue order and then by code.
QList<TCodeRow> ListCodes(const QList<TCatalogueSource>& sources);
// Aligned columns with a header line.
QString CodesText(const QList<TCodeRow>& rows);
QJsonArray CodesJson(const QList<TCodeRow>& rows);
