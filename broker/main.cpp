// Entry point of the broker service: common start-up, logging, proxy, the
// REST client configuration, the messaging client, the local bus, the bus
// client and the broker, then the event loop.

#include "fenkbroker.h"
#include "fenkclient.h"
#include "fenktypes.h"
#include "mqttclient.h"

#include "config/config.h"
#include "logging/common.h"
#include "logging/logger.h"
#include "pluginipc/ipccommon.h"
#include "system/misccommon.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTimer>

#include <malloc.h>

// The REST client configuration comes with the Player API client library.
#include "playerapi/client/playerapiclientconfig.h"

extern const char ADDON_VERSION[];

namespace {
const char ADDON_NAME[] = "fenkBroker";
}

Q_LOGGING_CATEGORY(lcMain, ADDON_NAME)

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);

    Common::initialize(QString::fromLatin1(ADDON_NAME));

    Config *config = Config::Instance();
    const QStringList rules = config->getLoggingRules();
    const Logger::Loglevel level = config->getLogLevel();
    Logger::init(QString::fromLatin1(ADDON_NAME), QString::fromLatin1(ADDON_VERSION), Logger::Addon, level, rules,
                 Logger::Backends(Logger::File | Logger::Journal));

    if (!config->getBool(CONFIG_MQTT_ENABLE))
        qCCritical(lcMain, "MQTT is not enabled - Addon will not work");

    MiscCommon::setGlobalProxyFromConfig(config, false);

    auto *clientConfig = new PlayerAPI::PlayerApiClientConfig(nullptr);
    clientConfig->setRequireConfirmedKey(false);
    clientConfig->setScheme(config->getBool(CONFIG_HTTPS) ? QStringLiteral("https") : QStringLiteral("http"));
    clientConfig->setAuthority(config->getString(CONFIG_SERVER));
    clientConfig->setBoxId(config->getBoxId());
    clientConfig->setIgnoreSslErrors(config->getBool(CONFIG_IGNORE_SSL_ERRORS));

    auto *fenkClient = new FenkClient(&app);
    fenkClient->setHostname(config->getString(CONFIG_SERVER));
    fenkClient->setPlayerApiClientConfig(clientConfig);
    fenkClient->requestEndpointAndConnect();

    vq::pluginIpc::IpcCommon::Init(config, QString::fromLatin1(ADDON_NAME), {});

    auto *mqttClient = new MqttClient(&app);
    auto *broker = new FenkBroker(&app);
    broker->setFenkClient(fenkClient);
    broker->setMqttClient(mqttClient);

    // A burst of server messages (after a reconnect, or after the thread was
    // held by a token wait) is freed again, but the allocator keeps the pages
    // of its per-thread arenas. Handing them back now and then keeps the
    // resident size at what the box really uses.
    QTimer trimTimer;
    QObject::connect(&trimTimer, &QTimer::timeout, []() { ::malloc_trim(0); });
    trimTimer.start(60000);

    return app.exec();
}
