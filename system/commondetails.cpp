#include "system/commondetails.h"

namespace {
CommonDetails *g_commonDetails = nullptr;
}

CommonDetails::CommonDetails(QObject *parent)
    : QObject(parent)
    , QDBusContext()
{
}

CommonDetails *CommonDetails::Instance(QObject *parent)
{
    if (!g_commonDetails)
        g_commonDetails = new CommonDetails(parent);
    return g_commonDetails;
}

QString CommonDetails::getToolVersion() const
{
    return QStringLiteral(TOOL_VERSION);
}
