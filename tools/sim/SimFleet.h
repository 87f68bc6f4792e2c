#pragma once

// A fleet of emulated meters: TCP gateways on loopback, each a single-channel line with
// several addressed meters behind it. A connection's dialogue goes to the meter whose address
// its sign-on names (a new sign-on may name another meter of the line). With a pace the
// gateway carries the bytes as the line would: characters at the line's rate (10 bits each),
// the speed the option select asks for, and the meter's reaction before every answer.

#include "MeterSim.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <memory>
#include <vector>

namespace sarn::sim {

struct FleetOptions
{
    int gateways = 1;
    int metersPerGateway = 1;
    int paceBaud = 0;       // 0: bytes pass at once
    int answerTimeMs = 20;  // with a pace: from the end of a request to the start of its answer
    bool queueBusy = false; // a second connection waits (true) or is refused (false)
    Options meter;          // every meter's options; the address and the seed are its own
};

// "GxM" -> gateways and meters per gateway.
bool parseFleetSize(const QString& text, int* gateways, int* meters);
// The address of meter m (0-based) behind gateway g (0-based): 8 digits "GGGGMMMM" from 1.
QByteArray fleetAddress(int gateway, int meter);

class SimFleet : public QObject
{
    Q_OBJECT
public:
    explicit SimFleet(const FleetOptions& options, QObject* parent = nullptr);
    ~SimFleet() override;

    bool start(QString* error);
    int gatewayCount() const;
    quint16 port(int gateway) const;
    QList<QByteArray> addresses(int gateway) const;
    MeterSim& meter(int gateway, int meterIndex);
    int overlaps() const;
    // Gateways, their addresses and counters: sessions, overlaps, bytes, wire time.
    QJsonObject manifest() const;
    // Rewritten (atomically) at start, on every overlap and at most every half second after a
    // change while the fleet runs.
    bool setManifestFile(const QString& path, QString* error);
    bool setTranscriptFile(const QString& path, QString* error);
    bool writeManifest(QString* error = nullptr) const;

signals:
    void overlap(const QString& text);

private:
    struct Gateway;
    void changed(bool now);
    FleetOptions m_options;
    std::vector<std::unique_ptr<Gateway>> m_gateways;
    QString m_manifest;
    class QTimer* m_manifestTimer = nullptr;
    class QFile* m_transcript = nullptr;
};

} // namespace sarn::sim
