#pragma once

// What both screenshot programs share: the folder the pictures go to, the
// count of pictures and steps that failed, and the writing of one picture.

#include <QString>

class QWidget;

// The size the main windows are drawn at: the smallest screen they are laid
// out for.
inline constexpr int ShotWidth = 1024;
inline constexpr int ShotHeight = 768;

// The pictures' folder, set by main before the first picture.
extern QString OutDir;
// Failed pictures and steps; the program's exit code is 1 when not 0.
extern int Failures;

// Runs the event loop for ms, so that layouts and pending paints finish.
void Settle(int ms = 50);

// Writes w's picture as OutDir/name.png and prints its path; a picture that
// cannot be written is reported on stderr and counted in Failures. settle:
// let layouts and pending paints finish first (not inside a running session,
// whose later events would change what is shown).
void Save(QWidget* w, const QString& name, bool settle = true);
