#pragma once

// The meter's side of the dialogue on one connection, and the Hayes modem that may stand in
// front of it. Internal to sarn_sim.

#include "MeterData.h"
#include "MeterSim.h"

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

namespace sarn::sim {

// What every connection shares: options, the meter's content, the transcript.
class SimCore
{
public:
    SimCore(MeterSim* owner, const Options& options);

    void record(TranscriptEntry::Kind kind, const QString& link, const QString& state,
                const QByteArray& bytes, const QString& text = QString());
    void stored(const WireCode& code); // after a successful write: save the state, tell the owner
    const Fault* fault(Fault::Kind kind, const QByteArray& code = QByteArray()) const;
    bool saveStateFile(QString* error) const;
    void clearTranscript();

    MeterSim* q;
    Options options; // faults, parity, speed check and modem settings change at run time
    MeterData data;
    QList<TranscriptEntry> transcript;
    qsizetype transcriptBytes = 0; // memory of the kept entries, counted by entryMemory()
    std::unique_ptr<QFile> transcriptFile;
    QString stateFile;
};

class Session : public QObject
{
    Q_OBJECT
public:
    struct Io
    {
        std::function<void(const QByteArray&)> write;
        std::function<void()> drop;
        std::function<int()> baud; // serial speed the client set; 0 when not a serial line
    };
    enum class State
    {
        Idle,
        Identified,
        Password,
        Full,
        ReadOnly
    };

    // turnaroundMs: pause before the password request (the client switches its speed first).
    Session(SimCore& core, const QString& link, Io io, int turnaroundMs, QObject* parent = nullptr);

    void receive(const QByteArray& bytes);
    // A new connection on the line: idle, counters zero, pending answers dropped.
    void restart(const QString& why);
    State state() const { return m_state; }
    QString stateName() const;

private:
    struct Piece
    {
        int delayMs;
        QByteArray plain; // without parity, for the transcript
        QByteArray wire;
        bool drop;
    };

    void parse();
    QByteArray take(qsizetype n, int* badBytes);
    void parityViolation(int badBytes, const QByteArray& bytes);
    void checkSpeed(bool negotiated);
    void handleSignOn(const QByteArray& line);
    void handleOption(const QByteArray& line);
    void handleFrame(const QByteArray& frame);
    void handlePassword(const QByteArray& body);
    void handleRequest(const QByteArray& frame, const QByteArray& body);
    void answer(QByteArray frame, const QByteArray& code = QByteArray(), int extraDelayMs = 0);
    void pump();
    void sendNext();
    void note(const QString& text, const QByteArray& bytes = QByteArray());
    void violation(const QString& text, const QByteArray& bytes = QByteArray());

    SimCore& m_core;
    QString m_link;
    Io m_io;
    int m_turnaroundMs;
    State m_state = State::Idle;
    QByteArray m_in;        // received, parity removed
    QList<qsizetype> m_bad; // positions in m_in whose parity (or bit 7) was wrong
    int m_baud = 0;         // speed when the last chunk arrived
    int m_answers = 0;      // frames sent on this connection
    QByteArray m_repeatFrame;
    int m_repeatCount = 0;
    QList<Piece> m_queue;
    QTimer m_sendTimer;
    QTimer m_frameTimer; // discards a frame that stops half-way
};

// A Hayes modem on a pseudo-terminal: AT commands, dialling, result words, "+++" and ATH.
// After CONNECT the bytes go to the meter's session; a dropped line answers NO CARRIER.
class Modem : public QObject
{
    Q_OBJECT
public:
    Modem(SimCore& core, std::function<void(const QByteArray&)> write, QObject* parent = nullptr);
    void receive(const QByteArray& bytes);
    void clientClosed();

private:
    enum class State
    {
        Command,
        Dialling,
        Data
    };
    void command(const QByteArray& line);
    void result(const QByteArray& word);
    void hangUp(const QString& why, bool tellClient);
    QString stateName() const;

    SimCore& m_core;
    std::function<void(const QByteArray&)> m_write;
    Session* m_session;
    State m_state = State::Command;
    bool m_connected = false;
    bool m_echo;
    QByteArray m_line;
    QByteArray m_plus; // "+" bytes that may become the escape
    QElapsedTimer m_sinceData;
    QTimer m_dialTimer;
    QTimer m_escapeTimer;
};

} // namespace sarn::sim
