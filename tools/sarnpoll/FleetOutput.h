#pragma once

// What a round tells: one JSON object per meter as it finishes and a summary
// at the end (--json, one object per line), or a table; and on a terminal a
// progress line on standard error.

#include "FleetRound.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

// ISO 8601 with milliseconds and the offset from UTC ("2026-12-14T02:00:00.000+03:00").
QString IsoTime(const QDateTime& time);

// {"type":"meter","archive":...,"line":...,"address":...,"serial":...,"result":...,
//  "error":...,"rows":{...},"queued":...,"started":...,"ended":...,"attempts":n,
//  "bytes_sent":n,"bytes_received":n}; started is null for a meter never started.
QJsonObject MeterJson(const TFleetRound& round, const TRoundMeter& meter);
// {"type":"summary","meters":n,"ok":n,"failed":n,"not-read":n,"locked":n,"lines":n,
//  "started":...,"ended":...,"stopped":bool,"exit":code}
QJsonObject SummaryJson(const TFleetRound& round, int exitCode);

// The table without --json: a header, one row per meter, then the totals.
QString ResultTable(const TFleetRound& round, int exitCode);

// "sarnpoll: 12/40 done, 1 failed, 3 reading, 25 waiting; line tcp 10.0.0.7:4001: 3/10, ..."
// for the lines that have a meter in dialogue.
QString ProgressLine(const TFleetRound& round);
