#include "system/commondetails.h"

#include "vqtoolversion.h"

#include <QPointer>

namespace {
// Cleared when the parent given to the first call deletes the instance.
QPointer<CommonDetails> g_commonDetails;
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
