#pragma once

// The exchange log pane both programs show: the connection line, every frame
// sent and received, the errors and an empty pair of lines after each
// session, in a read-only fixed-pitch view the person can copy or save.

#include <QPlainTextEdit>

struct TPrompts;

class TExchangeLog : public QPlainTextEdit
{
    Q_OBJECT
public:
    // A session starting with more lines than this in the log empties it first.
    static constexpr int MaxLines = 1000;

    explicit TExchangeLog(QWidget* parent = nullptr);

    // Appends text as lines: CR LF and CR break lines as LF does, and a break
    // at the end adds no empty line.
    void AppendLine(const QString& text);
    // At a session's start: empties the log when it holds more than MaxLines
    // lines; true when it did.
    bool TrimForSession();
    // The whole log on the clipboard.
    void CopyAll() const;
    // Writes every line of the log, each ended by a line break, in UTF-8; the
    // file is replaced only when all of it was written. False on any failure.
    bool WriteTo(const QString& fileName) const;
    // Asks for a file (the caller's caption and filter, suffix "txt", the
    // question before replacing a file) and writes the log there; a failure
    // shows "Ошибка сохранения файла.". True when the log was saved, false when
    // the person cancelled or the file could not be written.
    bool SaveAs(const TPrompts& prompts, const QString& caption, const QString& filter);
};
