#pragma once

// The pictures of the windows' actions: SVG files of our own in the programs'
// resources (":/icons/<name>.svg": the shared ones from desktop/icons/actions,
// a program's own from its icons folder), or the desktop theme's icon where
// one fits.

#include <QIcon>

// The theme's icon named themeName when the theme has one, else our picture
// name (a file name without ".svg"). An empty themeName: always ours.
QIcon ActionIcon(const QString& name, const QString& themeName = QString());
