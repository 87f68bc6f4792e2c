#pragma once

// A small reading archive for the report tests, with values a person can add
// up by hand:
//   - monthly readings on 01.02, 01.03 and 01.04.2024 (tariffs 1..3 and the total);
//   - a half-hour load profile from 01.03.2024 00:00 to 03.03.2024 00:00: ACTIVE 2
//     up to 02.03 00:00, then 4, except 10 at 02.03 14:30 and 12 at 02.03 15:00;
//     REACTIVEPLUS 1 and REACTIVEMINUS 0.5 everywhere.
// Hourly values (the mean of a row and the half hour after it): 24 hours of 2 on
// 01.03 (day total 48); on 02.03, 23 hours of 4 and the 14:30 hour of 11 (day
// total 103, the period's maximum 11 at 02.03.2024 14:30).

#include "DateTimeUtil.h"
#include "sbdfile.h"

#include <QRegularExpression>
#include <QString>
#include <QTextDocument>

namespace reportfixture {

inline TCurDataLine Month(int month, double t1, double t2, double t3)
{
    TCurDataLine l;
    l.DateTime = EncodeDate(2024, month, 1);
    l.Active[1] = t1;
    l.Active[2] = t2;
    l.Active[3] = t3;
    l.Active[0] = t1 + t2 + t3;
    return l;
}

inline TSBDFile MakeArchive()
{
    TSBDFile f;
    f.SetPhases(3);
    f.SetMemo(QStringLiteral("Счетчик №42, ТП-7"));
    f.Months() = {Month(2, 80, 40, 8), Month(3, 100.5, 50.25, 10), Month(4, 130.5, 60.25, 12.5)};
    const TDateTime start = EncodeDate(2024, 3, 1);
    const TDateTime dayTwo = EncodeDate(2024, 3, 2);
    for (int k = 0; k <= 96; ++k) {
        TDataLine l;
        l.DateTime = IncMinute(start, int64_t(k) * 30);
        l.Active = l.DateTime <= dayTwo + 1e-9 ? 2 : 4;
        if (DateTimeToMSecs(l.DateTime) == DateTimeToMSecs(EncodeDateTime(2024, 3, 2, 14, 30, 0)))
            l.Active = 10;
        if (DateTimeToMSecs(l.DateTime) == DateTimeToMSecs(EncodeDateTime(2024, 3, 2, 15, 0, 0)))
            l.Active = 12;
        l.ReactivePlus = 1;
        l.ReactiveMinus = 0.5;
        f.Loads().push_back(l);
    }
    return f;
}

inline bool WriteArchive(const QString& path, QString& error)
{
    TSBDFile f = MakeArchive();
    return f.SaveToFile(path, error);
}

// The text a reader sees, with every run of blanks and line breaks made one blank.
inline QString Words(const QString& text)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    return QString(text).replace(blanks, QStringLiteral(" ")).trimmed();
}

inline QString HtmlWords(const QString& html)
{
    QTextDocument d;
    d.setHtml(html);
    return Words(d.toPlainText());
}

// Page objects of a PDF file (not the page tree).
inline int PdfPageCount(const QByteArray& pdf)
{
    static const QRegularExpression page(QStringLiteral("/Type\\s*/Page(?![a-zA-Z])"));
    int n = 0;
    for (auto it = page.globalMatch(QString::fromLatin1(pdf)); it.hasNext(); it.next())
        ++n;
    return n;
}

} // namespace reportfixture
