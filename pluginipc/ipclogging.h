#pragma once
// Logging categories of the local bus.

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcPluginIpcManager) // "pluginipc.manager"
Q_DECLARE_LOGGING_CATEGORY(lcPluginIpcMqtt)    // "pluginipc.mqtt"
