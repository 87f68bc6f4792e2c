#pragma once

class QWidget;

// Translates a form through the open language file: its caption, the
// application title and the texts of the named components on it (menus and
// actions, buttons, labels, group boxes, edits, check boxes, combo boxes, tab
// pages, tool-box pages, file dialogs and the empty text of item views).
// Widgets whose "sarnOwnTexts" property is true (embedded frames) are skipped
// with everything inside them. Does nothing when no language file is open.
// Throws ELangFileError when the language file cannot be written.
void TranslateForm(QWidget* form);

// Loads Qt's own translations (the buttons of message boxes, the file
// dialogs) for the language the program's texts are in: Russian when no
// language file is open, else the file's language; English needs none. A
// later call replaces what an earlier one loaded. Returns false when the
// translation the language needs is not installed (Qt's English texts show).
bool SelectQtTranslation();
