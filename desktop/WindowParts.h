#pragma once

// Pieces both main windows are built of: the side panel's groups, whose
// header folds their content away, and its flat buttons for actions; the
// pages of the tab bar; the status bar's hint panel.

#include <QString>

class QAction;
class QLabel;
class QSize;
class QStatusBar;
class QTabWidget;
class QToolButton;
class QVBoxLayout;
class QWidget;

// Adds a header named name with caption and the content below it to panel;
// the header is checked (open) at first and hides the content when unchecked.
QToolButton* AddGroup(QVBoxLayout* panel, const QString& name, const QString& caption,
                      QWidget* content);

// A side-panel button for an action; caption: a shorter text than the
// action's (the button then follows the action's enabling and hint only).
// name: the button's object name, when not null.
QToolButton* ActionButton(QAction* action, const QString& caption = QString(),
                          const char* name = nullptr);

// Adds a page named name to tabs: an empty widget with a vertical layout of
// small margins. The tab bar shows whole captions and scrolls when they do
// not fit.
QWidget* AddPage(QTabWidget* tabs, const char* name, const QString& caption);

// The hints the status bar would show for a moment (of the control under the
// mouse) go to label instead and stay there.
void ShowHintsIn(QStatusBar* bar, QLabel* label);

// Gives a main window its first size: wanted, but no larger than the screen's
// room for windows less a title bar's height, so that a laptop's screen
// (1024x768, 1366x768) shows the whole window.
void ResizeWithinScreen(QWidget* window, const QSize& wanted);
