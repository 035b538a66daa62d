#pragma once
// The one call with which a program joins the local message bus.

#include "pluginipc/vqipctopic.h"

#include <QList>
#include <QString>

class Config;

namespace vq {
namespace pluginIpc {

class IpcCommon
{
public:
    // Registers the bus types, creates the MQTT back-end when "MQTT_ENABLE"
    // is set, connects, sets the default sender id and switches on the 404
    // answer for unhandled commands. Once per process, on the main thread,
    // before the first endpoint; the configuration must not be null.
    static void Init(Config *config, const QString &senderId, const QList<VqIpcTopic> &fallbackTopics);
};

} // namespace pluginIpc
} // namespace vq
