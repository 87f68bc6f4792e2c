/*
 * Chooses an action's icon: the desktop theme's when it has one, else the program's own SVG
 * resource.
 */
#include "Icons.h"

QIcon ActionIcon(const QString& name, const QString& themeName)
{
    if (!themeName.isEmpty() && QIcon::hasThemeIcon(themeName))
        return QIcon::fromTheme(themeName);
    return QIcon(QStringLiteral(":/icons/%1.svg").arg(name));
}
