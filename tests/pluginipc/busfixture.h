#pragma once
// Helpers shared by the bus tests: a bare MQTT peer on the test broker.

#include "pluginipc/mosquittoclient.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace bustest {

// A connected bare client, or null when the broker did not answer.
inline std::unique_ptr<vq::pluginIpc::MosquittoClient> connectedPeer(const QString &host, quint16 port)
{
    auto client = std::make_unique<vq::pluginIpc::MosquittoClient>(QHostAddress(host), port);
    QSignalSpy connected(client.get(), &vq::pluginIpc::MosquittoClient::connected);
    client->connectToHost();
    if (!connected.wait(5000))
        return nullptr;
    return client;
}

// Subscribes and waits for the broker's acknowledgement.
inline bool subscribeAndWait(vq::pluginIpc::MosquittoClient *client, const QString &topic, quint8 qos)
{
    QSignalSpy subscribed(client, &vq::pluginIpc::MosquittoClient::subscribed);
    client->subscribe(topic, qos);
    return subscribed.wait(5000);
}

inline vq::pluginIpc::MqttMessage messageAt(const QSignalSpy &spy, int i)
{
    return spy.at(i).at(0).value<vq::pluginIpc::MqttMessage>();
}

} // namespace bustest
