/*
 * Joins the process to the bus through the manager singleton: registers the message types, creates
 * the MQTT back-end when enabled, connects, sets the sender id and turns on the fallback answers.
 */
#include "pluginipc/ipccommon.h"

#include "config/config.h"
#include "pluginipc/ipclogging.h"
#include "pluginipc/ipcmanager.h"
#include "pluginipc/ipcmessage.h"
#include "pluginipc/vqipcmessage.h"

#include <QMetaType>
#include <QVariantMap>

namespace vq {
namespace pluginIpc {

void IpcCommon::Init(Config *config, const QString &senderId, const QList<VqIpcTopic> &fallbackTopics)
{
    IpcManager *manager = IpcManager::Instance();
    // Instance returns null once the manager has been torn down, and then nothing is set up.
    if (!manager)
        return;

    // Registration lets these types travel through queued signal connections across threads.
    qRegisterMetaType<IpcManager::Backend>("vq::pluginIpc::IpcManager::Backend");
    qRegisterMetaType<IpcMessage>("vq::pluginIpc::IpcMessage");
    qRegisterMetaType<VqIpcMessage>("vq::pluginIpc::VqIpcMessage");

    if (!config) {
        // Without a configuration no back-end exists, but the calls below still run and act on an
        // empty back-end list.
        qCCritical(lcPluginIpcManager, "No configuration given; the bus has no back-end");
    } else if (config->getBool(CONFIG_MQTT_ENABLE)) {
        QVariantMap settings;
        settings.insert(QStringLiteral("host"), config->getString(CONFIG_MQTT_HOST));
        settings.insert(QStringLiteral("port"), config->getInt(CONFIG_MQTT_PORT));
        manager->initialize(IpcManager::MQTT, settings);
    }

    // Connecting before setting the sender id is fine, since the sender id is only read when a
    // message is published.
    manager->connectToHost();
    manager->setDefaultSenderId(senderId);
    manager->enableFallback(fallbackTopics);
}

} // namespace pluginIpc
} // namespace vq
