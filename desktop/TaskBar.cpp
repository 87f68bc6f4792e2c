/*
 * Publishes the progress state to the desktop launcher as a com.canonical.Unity.LauncherEntry
 * Update signal on D-Bus. Each setter stores its value and calls UpdateBar, which rebuilds the
 * whole property map from the current fields. Clip changes reach UpdateBar through OnChange.
 * Thumbnail buttons and overlay fields are only stored.
 */
#include "TaskBar.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>

void TThumbnailClip::SetValue(int index, int value)
{
    // An index outside 0..3 is ignored, and an equal value sends no notification, so UpdateBar
    // runs only on a real change.
    if (index < 0 || index > 3 || FRect[size_t(index)] == value)
        return;
    FRect[size_t(index)] = value;
    Changed();
}

void TThumbnailClip::SetClip(const QRect& r)
{
    // QRect's right and bottom are inclusive, and Clip rebuilds from two corner points. For
    // example, QRect(0,0,10,5) stores 9 and 4 and gives back the same rect.
    FRect = {r.left(), r.top(), r.right(), r.bottom()};
    Changed();
}

void TThumbnailClip::Changed()
{
    if (OnChange)
        OnChange();
}

TTaskBar::TTaskBar(QObject* owner) : QObject(owner)
{
    // The seven buttons start hidden, captioned Button1 to Button7, with icon ids 0 to 6.
    for (int i = 0; i < 7; ++i) {
        FButtons[size_t(i)].Caption = QStringLiteral("Button%1").arg(i + 1);
        FButtons[size_t(i)].IconId = i;
    }
    FClip.OnChange = [this] { UpdateBar(); };
}

TTaskBar::~TTaskBar() = default;

// Each generated setter assigns and then publishes the whole state, so a single change costs one
// signal.
#define SARN_TASKBAR_SETTER(Name, Field)                                                           \
    void TTaskBar::Set##Name(decltype(Field) v)                                                    \
    {                                                                                              \
        Field = v;                                                                                 \
        UpdateBar();                                                                               \
    }
SARN_TASKBAR_SETTER(ProgressValue, FValue)
SARN_TASKBAR_SETTER(ProgressMax, FMax)
SARN_TASKBAR_SETTER(ProgressState, FState)
SARN_TASKBAR_SETTER(TaskBarButton, FTaskBarButton)
SARN_TASKBAR_SETTER(OIconID, FOIconID)
SARN_TASKBAR_SETTER(ThumbnailClipEnabled, FClipEnabled)
#undef SARN_TASKBAR_SETTER

void TTaskBar::SetProgress(int value, int max)
{
    FValue = value;
    FMax = max;
    // Setting both fields before one publish avoids sending an intermediate value paired with the
    // old maximum.
    UpdateBar();
}

void TTaskBar::SetOIconDescription(const QString& v)
{
    FOIconDescription = v;
    UpdateBar();
}

void TTaskBar::SetThumbnailTooltip(const QString& v)
{
    FTooltip = v;
    UpdateBar();
}

int TTaskBar::VisibleButtonCount() const
{
    int n = 0;
    for (const TTaskButton& b : FButtons)
        n += b.Visible ? 1 : 0;
    return n;
}

QString TTaskBar::DesktopId() const
{
    if (!FDesktopId.isEmpty())
        return FDesktopId;
    // For example, an application named "Meter" speaks for "meter.desktop".
    return QCoreApplication::applicationName().toLower() + QStringLiteral(".desktop");
}

QVariantMap TTaskBar::LauncherProperties() const
{
    // The launcher shows a bar for a normal, failed or paused action; an
    // action of unknown length and no action show none. A failed one asks for
    // attention.
    const bool visible =
        FTaskBarButton && (FState == TBPF_NORMAL || FState == TBPF_ERROR || FState == TBPF_PAUSED);
    double progress = 0;
    // For example, value 30 of max 120 gives 0.25 and 150 of 100 is clamped to 1.0. A max of 0 or
    // less, or a hidden bar, gives 0.
    if (visible && FMax > 0)
        progress = qBound(0.0, double(FValue) / double(FMax), 1.0);
    return QVariantMap{
        {QStringLiteral("progress-visible"), visible},
        {QStringLiteral("progress"), progress},
        {QStringLiteral("urgent"), FTaskBarButton && FState == TBPF_ERROR},
    };
}

bool TTaskBar::UpdateBar()
{
    // Without SetBus, the session bus is looked up at each update.
    QDBusConnection bus = FBus ? *FBus : QDBusConnection::sessionBus();
    // No connected bus means no signal and a false result.
    if (!bus.isConnected())
        return false;
    QDBusMessage signal = QDBusMessage::createSignal(
        QStringLiteral("/com/canonical/unity/launcherentry/sarn"),
        QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"));
    // The arguments are the application URI built from DesktopId and the property map.
    signal << QStringLiteral("application://") + DesktopId() << LauncherProperties();
    // True means the signal was queued on the bus.
    return bus.send(signal);
}
