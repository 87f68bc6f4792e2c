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
