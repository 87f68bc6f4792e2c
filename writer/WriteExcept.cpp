/*
 * Builds the exception report settings from the command line. A "/NOREG" argument in any case
 * keeps the support address from being read from the settings, and every report is logged.
 */
#include "WriteExcept.h"

#include "WriteMain.h"

TExceptOptions WriteExceptOptions(const QStringList& arguments)
{
    bool useSettings = true;
    for (const QString& a : arguments)
        if (a.compare(QLatin1String("/NOREG"), Qt::CaseInsensitive) == 0)
            useSettings = false;
    TExceptOptions except;
    except.Title = QStringLiteral("SarnWrite");
    except.SupportMail = SupportMailSetting(WriteSettings::Application, useSettings);
    except.ExceptionLog = TfrmMain::ExceptionLogFile();
    except.LogEveryReport = true;
    return except;
}
