/*
 * Saves and restores, through QSettings, the parts of a main window that both programs keep:
 * bounds and maximised state, the connection choice, the phone box's items and text, the diagram
 * frame's sizes, the splitter's panel width and the folded groups. ReadWindowSettings and
 * WriteWindowSettings fan out to the smaller readers and writers, using the pointers held in a
 * TKeptWindow. The panel width is read on its own by ReadPanelWidth, because it is computed from
 * the splitter's or window's current width. The phone list is stored as one string joined by a
 * separator and split again on reading, and blank items are dropped both ways.
 */
#include "WindowSettings.h"

#include "DiagrammFrame.h"
#include "ElectricMeter.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QSettings>
#include <QSplitter>
#include <QWidget>

#include <algorithm>

namespace S = SettingsKeys;

void ReadWindowBounds(const QSettings& settings, QWidget& window)
{
    // Each missing key falls back to the window's current coordinate, so a first run keeps the
    // bounds the window already has.
    const QRect g = window.geometry();
    window.setGeometry(
        settings.value(S::Left, g.x()).toInt(), settings.value(S::Top, g.y()).toInt(),
        settings.value(S::Width, g.width()).toInt(), settings.value(S::Height, g.height()).toInt());
    // Only the maximised state is applied; a stored normal or minimised state leaves the window's
    // state as it is.
    if (settings.value(S::State, S::StateNormal).toInt() == S::StateMaximized)
        window.setWindowState(window.windowState() | Qt::WindowMaximized);
}

void WriteWindowBounds(QSettings& settings, const QWidget& window)
{
    const Qt::WindowStates ws = window.windowState();
    // Maximised is tested before minimised, so a window flagged as both is stored as maximised.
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
    // Trimming serves only the test, and a kept item is stored as typed. Example: {"123", " ",
    // "456"} gives "123||456".
    for (const QString& phone : phones)
        if (!phone.trimmed().isEmpty())
            kept << phone;
    return kept.join(QLatin1String(S::PhoneSeparator));
}

QStringList SplitPhones(const QString& text)
{
    QStringList phones;
    // Example: "a||||b" splits into "a", "" and "b", and the empty middle item is dropped. An
    // empty setting gives no items.
    for (const QString& phone : text.split(QLatin1String(S::PhoneSeparator)))
        if (!phone.trimmed().isEmpty())
            phones << phone;
    return phones;
}

void ReadPhones(const QSettings& settings, QComboBox& phoneBox)
{
    // Clearing first keeps repeated reads from appending the same items again.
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
    // The current text can differ from every item in the list, which is why it is stored under its
    // own key.
    settings.setValue(S::LastPhone, phoneBox.currentText());
}

std::unique_ptr<QSettings> OpenProgramSettings(const char* application)
{
    auto settings = std::make_unique<QSettings>(QString::fromLatin1(S::Organization),
                                                QString::fromLatin1(application));
    settings->beginGroup(QString::fromLatin1(S::Group));
    return settings;
}

void ReadWindowSettings(const QSettings& settings, const TKeptWindow& w)
{
    ReadWindowBounds(settings, *w.Window);
    *w.PortNumber = settings.value(S::Port, -1).toInt();
    *w.PortPath = settings.value(S::PortPath).toString();
    *w.ConnectionType = std::clamp(settings.value(S::Type, 0).toInt(), 0, 3);
    ReadPhones(settings, *w.PhoneBox);
    w.Meter->SetModemInitialization(settings.value(S::ModemIni).toString());
    w.Meter->SetTCPAddress(settings.value(S::NetAddr).toString());
    w.Diagram->SetNoteWidth(settings.value(S::Info, S::InfoDefault).toInt());
    w.Diagram->SetInfoHeight(settings.value(S::Diagramm, S::DiagrammDefault).toInt());
}

void WriteWindowSettings(QSettings& settings, const TKeptWindow& w)
{
    WriteWindowBounds(settings, *w.Window);
    settings.setValue(S::Port, *w.PortNumber);
    settings.setValue(S::PortPath, *w.PortPath);
    settings.setValue(S::Type, *w.ConnectionType);
    WritePhones(settings, *w.PhoneBox);
    settings.setValue(S::ModemIni, w.Meter->ModemInitialization());
    settings.setValue(S::NetAddr, w.Meter->TCPAddress());
    // Without a splitter, "Panel" keeps whatever it held before. The first size is the panel's,
    // and an empty list of sizes writes the default.
    if (w.Split)
        settings.setValue(S::Panel, w.Split->sizes().value(0, S::PanelDefault));
    settings.setValue(S::Info, w.Diagram->NoteWidth());
    settings.setValue(S::Diagramm, w.Diagram->InfoHeight());
    for (const auto& [key, header] : w.Groups)
        settings.setValue(key, !header->isChecked());
}

void ReadPanelWidth(const QSettings& settings, QSplitter& split)
{
    const int panel = settings.value(S::Panel, S::PanelDefault).toInt();
    // The splitter shares its width less its handles, and shares out any
    // difference in proportion: the page gets exactly the rest, so that the
    // panel keeps its width from start to start. Before the window is shown
    // the splitter has not been laid out yet and the window's width stands in.
    const int width = split.isVisible() ? split.width() : split.window()->width();
    const int room = width - split.handleWidth() * std::max(int(split.count()) - 1, 0);
    split.setSizes({panel, std::max(room - panel, 200)});
}
