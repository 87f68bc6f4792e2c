#include "WindowSettings.h"

#include <QComboBox>
#include <QSettings>
#include <QWidget>

namespace S = SettingsKeys;

void ReadWindowBounds(const QSettings& settings, QWidget& window)
{
    const QRect g = window.geometry();
    window.setGeometry(
        settings.value(S::Left, g.x()).toInt(), settings.value(S::Top, g.y()).toInt(),
        settings.value(S::Width, g.width()).toInt(), settings.value(S::Height, g.height()).toInt());
    if (settings.value(S::State, S::StateNormal).toInt() == S::StateMaximized)
        window.setWindowState(window.windowState() | Qt::WindowMaximized);
}

void WriteWindowBounds(QSettings& settings, const QWidget& window)
{
    const Qt::WindowStates ws = window.windowState();
    settings.setValue(S::State, ws & Qt::WindowMaximized   ? S::StateMaximized
                                : ws & Qt::WindowMinimized ? S::StateMinimized
                                                           : S::StateNormal);
    QRect r = window.geometry();
    // A window maximised before it was ever shown has no normal bounds of its own.
    if ((ws & (Qt::WindowMaximized | Qt::WindowMinimized)) && window.normalGeometry().isValid())
        r = window.normalGeometry();
    settings.setValue(S::Left, r.x());
    settings.setValue(S::Top, r.y());
    settings.setValue(S::Height, r.height());
    settings.setValue(S::Width, r.width());
}

QString JoinPhones(const QStringList& phones)
{
    QStringList kept;
    for (const QString& phone : phones)
        if (!phone.trimmed().isEmpty())
            kept << phone;
    return kept.join(QLatin1String(S::PhoneSeparator));
}

QStringList SplitPhones(const QString& text)
{
    QStringList phones;
    for (const QString& phone : text.split(QLatin1String(S::PhoneSeparator)))
        if (!phone.trimmed().isEmpty())
            phones << phone;
    return phones;
}

void ReadPhones(const QSettings& settings, QComboBox& phoneBox)
{
    phoneBox.clear();
    phoneBox.addItems(SplitPhones(settings.value(S::Phones).toString()));
    phoneBox.setEditText(settings.value(S::LastPhone).toString());
}

void WritePhones(QSettings& settings, const QComboBox& phoneBox)
{
    QStringList phones;
    for (int i = 0; i < phoneBox.count(); ++i)
        phones << phoneBox.itemText(i);
    settings.setValue(S::Phones, JoinPhones(phones));
    settings.setValue(S::LastPhone, phoneBox.currentText());
}
