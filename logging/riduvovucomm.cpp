/*
 * Sends requests to the riduvovu service as D-Bus method calls on the bus that DBusUtils prefers.
 * Fire-and-forget methods go through asyncCall and drop the pending call. The Sync methods and
 * isToolRunning block in blockingCall, which turns the first reply argument into a bool. The
 * instance is a function-local static, and a flag set in its destructor makes Instance return null
 * and heartbeat do nothing during exit teardown.
 */
#include "logging/riduvovucomm.h"

#include "system/dbusutils.h"

#include <QDBusConnection>
#include <QDBusMessage>

#include <atomic>

namespace {
// Set by the destructor, so Instance stops handing out the static once it has been destroyed at
// exit.
std::atomic<bool> g_riduvovuDestroyed{false};

QDBusMessage methodCall(const QString &method, const QVariantList &arguments)
{
    // The service name serves as both destination and interface, on object path "/".
    QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral(DBUS_RIDUVOVU_SERVICE_NAME), QStringLiteral("/"),
        QStringLiteral(DBUS_RIDUVOVU_SERVICE_NAME), method);
    message.setArguments(arguments);
    return message;
}
} // namespace

RiduvovuComm::RiduvovuComm() = default;

RiduvovuComm::~RiduvovuComm()
{
    g_riduvovuDestroyed.store(true);
}

RiduvovuComm *RiduvovuComm::Instance()
{
    if (g_riduvovuDestroyed.load())
        return nullptr;
    static RiduvovuComm instance;
    return &instance;
}

QDBusPendingCall RiduvovuComm::asyncCall(const QString &method, const QVariantList &arguments,
                                         int timeoutMs)
{
    // Each call is its own method-call message: it reaches the riduvovu
    // whenever it is on the bus, also when it was not at our first call.
    return DBusUtils::getPreferedVQBus().asyncCall(methodCall(method, arguments), timeoutMs);
}

bool RiduvovuComm::blockingCall(const QString &method, const QVariantList &arguments)
{
    const QDBusMessage reply =
        DBusUtils::getPreferedVQBus().call(methodCall(method, arguments), QDBus::Block);
    // An error reply, a timeout or a reply without arguments counts as false.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    const QVariant first = reply.arguments().constFirst();
    switch (first.metaType().id()) {
    case QMetaType::Bool:
        return first.toBool();
    case QMetaType::QString: {
        // For example, "", "0" and "FALSE" give false, while "no" or "1" give true.
        const QString text = first.toString();
        return !(text.isEmpty() || text == QLatin1String("0")
                 || text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0);
    }
    default:
        break;
    }
    // Other types use QVariant's bool conversion, so an int 0 gives false and 2 gives true; a type
    // with no such conversion gives false.
    if (first.canConvert<bool>())
        return first.toBool();
    return false;
}

void RiduvovuComm::send(QString tool)
{
    asyncCall(QStringLiteral(VQ_OV_METHOD_HEARTBEAT), {tool});
}

void RiduvovuComm::heartbeat(const QString &tool)
{
    // Static, so callers need no instance; after teardown the heartbeat is silently dropped.
    if (RiduvovuComm *comm = Instance())
        comm->send(tool);
}

void RiduvovuComm::playerHeartbeat(int n)
{
    // For example, n = 0 or 1 sends vqPlayer, and n = 3 sends vqPlayer3.
    heartbeat(n <= 1 ? QStringLiteral("vqPlayer") : QStringLiteral("vqPlayer%1").arg(n));
}

void RiduvovuComm::startToolName(QString tool)
{
    asyncCall(QStringLiteral(VQ_OV_METHOD_STARTTOOL), {tool});
}

void RiduvovuComm::stopToolName(QString tool)
{
    asyncCall(QStringLiteral(VQ_OV_METHOD_STOPTOOL), {tool});
}

void RiduvovuComm::restartToolName(QString tool)
{
    asyncCall(QStringLiteral(VQ_OV_METHOD_RESTARTTOOL), {tool});
}

QDBusPendingCall RiduvovuComm::restartToolNameCall(const QString &tool, int timeoutMs)
{
    return asyncCall(QStringLiteral(VQ_OV_METHOD_RESTARTTOOL), {tool}, timeoutMs);
}

void RiduvovuComm::inhibitToolChecking(QString tool, bool flag)
{
    asyncCall(QStringLiteral(VQ_OV_METHOD_INHIBITCHECKING), {tool, flag});
}

bool RiduvovuComm::restartToolNameSync(QString tool)
{
    // Exactly vqRiduvovu returns false without a bus call; the compare is case-sensitive, so other
    // spellings are sent.
    if (tool.compare(QLatin1String("vqRiduvovu"), Qt::CaseSensitive) == 0)
        return false;
    return blockingCall(QStringLiteral(VQ_OV_METHOD_RESTARTTOOLSYNC), {tool});
}

bool RiduvovuComm::stopToolNameSync(QString tool)
{
    return blockingCall(QStringLiteral(VQ_OV_METHOD_STOPTOOLSYNC), {tool});
}

bool RiduvovuComm::isToolRunning(QString tool)
{
    return blockingCall(QStringLiteral(VQ_OV_METHOD_ISTOOLRUNNING), {tool});
}

bool RiduvovuComm::inhibitToolCheckingSync(QString tool, bool flag)
{
    return blockingCall(QStringLiteral(VQ_OV_METHOD_INHIBITCHECKINGSYNC), {tool, flag});
}
