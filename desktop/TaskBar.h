#pragma once

// TTaskBar mirrors a long action's progress on the program's launcher entry
// (the com.canonical.Unity.LauncherEntry signal on the session bus, which
// docks and panels of Linux desktops follow). Without a session bus nothing
// is shown and nothing is reported. The thumbnail pieces (tooltip, clip,
// toolbar buttons, overlay icon) are kept as properties; Linux desktops offer
// nothing to show them on.

#include <QDBusConnection>
#include <QObject>
#include <QRect>
#include <QString>
#include <QVariantMap>

#include <array>
#include <functional>
#include <memory>
#include <optional>

enum TProgressState
{
    TBPF_NOPROGRESS,
    TBPF_INDETERMINATE,
    TBPF_NORMAL,
    TBPF_ERROR,
    TBPF_PAUSED,
};

class TThumbnailClip
{
public:
    int Left() const { return FRect[0]; }
    int Top() const { return FRect[1]; }
    int Right() const { return FRect[2]; }
    int Bottom() const { return FRect[3]; }
    // index 0..3 = Left, Top, Right, Bottom; notifies only when the value differs
    void SetValue(int index, int value);
    QRect Clip() const { return QRect(QPoint(Left(), Top()), QPoint(Right(), Bottom())); }
    void SetClip(const QRect& r); // always notifies
    std::function<void()> OnChange;

private:
    void Changed();
    std::array<int, 4> FRect{};
};

struct TTaskButton
{
    QString Caption;
    bool Visible = false;
    bool Enabled = true;
    int IconId = -1;
    bool Dismiss = false;
    bool BackGround = true;
    bool Interactive = true;
    std::function<void()> OnClick;
};

class TTaskBar : public QObject
{
    Q_OBJECT
public:
    explicit TTaskBar(QObject* owner = nullptr);
    ~TTaskBar() override;

    int ProgressValue() const { return FValue; }
    void SetProgressValue(int v);
    int ProgressMax() const { return FMax; }
    void SetProgressMax(int v);
    // Both at once, published once (a progress step).
    void SetProgress(int value, int max);
    TProgressState ProgressState() const { return FState; }
    void SetProgressState(TProgressState s);

    bool TaskBarButton() const { return FTaskBarButton; }
    void SetTaskBarButton(bool v);
    int OIconID() const { return FOIconID; }
    void SetOIconID(int v);
    QString OIconDescription() const { return FOIconDescription; }
    void SetOIconDescription(const QString& v);
    QString ThumbnailTooltip() const { return FTooltip; }
    void SetThumbnailTooltip(const QString& v);
    bool ThumbnailClipEnabled() const { return FClipEnabled; }
    void SetThumbnailClipEnabled(bool v);
    TThumbnailClip& ThumbnailClip() { return FClip; }
    // The seven thumbnail buttons; after changing one call UpdateBar.
    std::array<TTaskButton, 7>& Buttons() { return FButtons; }
    int VisibleButtonCount() const;

    // The launcher entry this bar speaks for (default: the application name
    // in lower case + ".desktop").
    QString DesktopId() const;
    void SetDesktopId(const QString& id) { FDesktopId = id; }

    // The bus the updates go out on (default: the session bus).
    void SetBus(const QDBusConnection& bus) { FBus = bus; }

    // The launcher-entry properties of the current state.
    QVariantMap LauncherProperties() const;
    // Publishes them; true when they went out on the session bus.
    bool UpdateBar();

private:
    int FValue = 0;
    int FMax = 100;
    TProgressState FState = TBPF_NOPROGRESS;
    bool FTaskBarButton = true;
    int FOIconID = -1;
    QString FOIconDescription;
    QString FTooltip;
    bool FClipEnabled = false;
    TThumbnailClip FClip;
    std::array<TTaskButton, 7> FButtons;
    QString FDesktopId;
    std::optional<QDBusConnection> FBus;
};
