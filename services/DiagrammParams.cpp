// GetOnlyParameters needs the session component; kept apart so that the
// number and drawing functions of the diagram can be used without it.

#include "DiagrammCalc.h"

#include "AnswerKeys.h"
#include "ElectricMeter.h"

TStringList GetOnlyParameters(const TElectricMeter& meter)
{
    const TStringList& answers = meter.Parameters();
    TStringList list;
    list.Add(QString(AnswerKey::MeterType) + QLatin1Char('=') +
             answers.Values(AnswerKey::MeterType));
    for (int i = 0; i < meter.JobCount(); ++i) {
        const TMeterCommand& cmd = meter.JobAt(i)->Command;
        if (cmd.ValueType == mvtParameter)
            list.Add(cmd.Name + QLatin1Char('=') + answers.Values(cmd.Name));
    }
    return list;
}
