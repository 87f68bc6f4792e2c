#pragma once

// The check of a meter's model against the models the programs fully support,
// shared by the reader and the writer: after every session the program hands
// it the answers; a model it has not warned about yet and that is not one of
// SupportedModels() gives one warning.

#include "StringList.h"

#include <QString>

#include <functional>

class TModelCheck
{
public:
    using TWarn = std::function<void(const QString& text)>;

    // model code: the Version that the session took from the identification;
    // polling: unattended poll, which never warns.
    void CheckMeter(const TStringList& answers, const QString& modelCode, bool polling,
                    const TWarn& warn);

private:
    QString FLastModel;
};
