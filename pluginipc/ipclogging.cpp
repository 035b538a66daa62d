/*
 * Both bus logging categories show info and above by default; debug output must be switched on.
 */
#include "pluginipc/ipclogging.h"

Q_LOGGING_CATEGORY(lcPluginIpcManager, "pluginipc.manager", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPluginIpcMqtt, "pluginipc.mqtt", QtInfoMsg)
