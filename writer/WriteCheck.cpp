#include "WriteCheck.h"

#include "WriteController.h"
#include "sbnfile.h"
#include "wTrans.h"

TWriteProblems CheckParameterFile(const TSBNFile&, unsigned)
{
    return {};
}

TWriteProblems CheckWriteInputs(const TWriteInputs&, unsigned)
{
    return {};
}

TWriteProblems CheckAddressList(const QStringList&)
{
    return {};
}

TWriteProblems CheckWrite(const TSBNFile& file, const TWriteInputs& inputs,
                          const QStringList& addresses, unsigned parts)
{
    TWriteProblems out = CheckParameterFile(file, parts);
    out += CheckWriteInputs(inputs, parts);
    if (parts & wpAddressList)
        out += CheckAddressList(addresses);
    return out;
}

QString WriteProblemsText(const TWriteProblems& problems)
{
    QStringList lines;
    for (const TWriteProblem& p : problems)
        lines << p.Text;
    return lines.join(QLatin1Char('\n'));
}
