#pragma once

// Several emulated meters behind one TCP address, as meters on an RS-485 line
// behind a gateway: every connection is passed to the meter whose address its
// sign-on names; a sign-on for an address nobody has gets no answer. The bytes
// go through unchanged both ways.

#include "MeterSim.h"

#include <QHostAddress>
#include <QMap>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>
#include <vector>

class TMeterBus : public QObject
{
public:
    TMeterBus()
    {
        FServer.listen(QHostAddress(QHostAddress::LocalHost), 0);
        connect(&FServer, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* client = FServer.nextPendingConnection())
                Accept(client);
        });
    }

    // Adds a meter with the address given in options; returns it.
    sarn::sim::MeterSim& Add(const sarn::sim::Options& options)
    {
        FMeters.push_back(std::make_unique<sarn::sim::MeterSim>(options));
        sarn::sim::MeterSim& sim = *FMeters.back();
        const auto port = sim.listenTcp(QHostAddress(QHostAddress::LocalHost), 0);
        FPorts[options.address] = port.value_or(0);
        return sim;
    }

    QString TcpAddress() const { return QStringLiteral("127.0.0.1:%1").arg(FServer.serverPort()); }
    // Connections passed to a meter so far.
    int Routed() const { return FRouted; }

private:
    void Accept(QTcpSocket* client)
    {
        client->setParent(this);
        auto pending = std::make_shared<QByteArray>();
        connect(client, &QTcpSocket::readyRead, this, [this, client, pending] {
            if (client->property("routed").toBool())
                return;
            pending->append(client->readAll());
            QByteArray plain = *pending;
            for (char& c : plain)
                c = char(c & 0x7F);
            const qsizetype end = plain.indexOf('\n');
            if (end < 0)
                return;
            const qsizetype start = plain.indexOf("/?");
            const qsizetype bang = plain.indexOf('!', start);
            if (start < 0 || bang < 0 || bang > end)
                return;
            const QByteArray address = plain.mid(start + 2, bang - start - 2);
            const auto port = FPorts.constFind(address);
            if (port == FPorts.constEnd()) {
                pending->clear(); // nobody on the line has this address
                return;
            }
            client->setProperty("routed", true);
            ++FRouted;
            auto* meter = new QTcpSocket(client);
            connect(meter, &QTcpSocket::connected, client,
                    [meter, client, pending] { meter->write(*pending + client->readAll()); });
            connect(meter, &QTcpSocket::readyRead, client,
                    [meter, client] { client->write(meter->readAll()); });
            connect(client, &QTcpSocket::readyRead, meter, [meter, client] {
                if (meter->state() == QAbstractSocket::ConnectedState)
                    meter->write(client->readAll());
            });
            connect(meter, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
            meter->connectToHost(QHostAddress(QHostAddress::LocalHost), *port);
        });
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
    }

    QTcpServer FServer;
    std::vector<std::unique_ptr<sarn::sim::MeterSim>> FMeters;
    QMap<QByteArray, quint16> FPorts;
    int FRouted = 0;
};
