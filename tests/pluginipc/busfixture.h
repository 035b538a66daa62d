#pragma once
// Helpers shared by the bus tests: a bare MQTT peer on the test broker and
// the configuration of a program that joins the bus.

#include "config/config.h"
#include "pluginipc/ipcmanager.h"
#include "pluginipc/mosquittoclient.h"
#include "pluginipc/qmqttbackend.h"

#include "mosquittofixture.h"
#include "vqtest.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace bustest {

// The process's configuration with the MQTT keys pointing at the broker, as a
// program finds it before IpcCommon::Init; null when there is none.
inline Config *busConfig(const QString &program, const vqtest::MosquittoFixture &broker)
{
    // The logger would take over Qt's message handler from the test framework.
    qputenv("VQ_DISABLE_LOGGER", "1");
    QDir().mkpath(vqtest::TempRoots::instance()->dataRoot() + "/db");
    Config::initialize(program, nullptr);
    Config *config = Config::Instance();
    if (!config)
        return nullptr;
    config->set(CONFIG_MQTT_ENABLE, true);
    config->set(CONFIG_MQTT_HOST, broker.host());
    config->set(CONFIG_MQTT_PORT, int(broker.port()));
    return config;
}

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

// Subscribes and waits for the broker's acknowledgement of that topic.
inline bool subscribeAndWait(vq::pluginIpc::MosquittoClient *client, const QString &topic, quint8 qos)
{
    QSignalSpy subscribed(client, &vq::pluginIpc::MosquittoClient::subscribed);
    client->subscribe(topic, qos);
    return subscribed.wait(5000) && subscribed.first().at(0).toString() == topic;
}

// The manager's MQTT back-end, or null before it has one.
inline vq::pluginIpc::MqttBackend *mqttBackendOf(vq::pluginIpc::IpcManager *manager)
{
    const auto backends = manager->findChildren<vq::pluginIpc::IpcBackend *>();
    return backends.isEmpty() ? nullptr : static_cast<vq::pluginIpc::MqttBackend *>(backends.first());
}

inline vq::pluginIpc::MqttMessage messageAt(const QSignalSpy &spy, int i)
{
    return spy.at(i).at(0).value<vq::pluginIpc::MqttMessage>();
}

} // namespace bustest
