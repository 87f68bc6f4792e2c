/*
 * The model is characters 6 to 13 of the reported meter type. It is stored before the supported
 * and polling tests, so each model warns only when it differs from the previous session's model. A
 * polling session records the model, which silences a later attended session on that same model.
 */
#include "MeterModelCheck.h"

#include "AnswerKeys.h"
#include "ElectricMeterJobsCommands.h"
#include "wTrans.h"

void TModelCheck::CheckMeter(const TStringList& answers, const QString& modelCode, bool polling,
                             const TWarn& warn)
{
    const QString meterType = answers.Values(AnswerKey::MeterType);
    // A session that got no identification (nobody answered) names no type to warn of.
    if (meterType.isEmpty())
        return;
    const QString model = meterType.mid(6, 8);
    if (model == FLastModel)
        return;
    FLastModel = model;
    if (SupportedModels().contains(modelCode) || polling)
        return;
    if (warn) {
        QString text = Translate(QStringLiteral("NotSupported"),
                                 QStringLiteral("Текущая версия программы может поддерживать\rне "
                                                "все функции счетчика типа \"%s\"."));
        // Only the first "%s" is replaced, and it gets the whole meter type rather than the
        // extracted model.
        const qsizetype at = text.indexOf(QLatin1String("%s"));
        if (at >= 0)
            text.replace(at, 2, meterType);
        warn(text);
    }
}
