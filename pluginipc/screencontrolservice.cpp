/*
 * Exposes one screen's power on the bus through three endpoints: a state topic that is only
 * published, and control and refresh command topics that are subscribed. Commands go through the
 * virtual setStatus, getStatus and isInitialized. Their base versions do nothing, report
 * ScreenUnknown and return false, so a base instance answers each command with 501 and never
 * publishes state. A timer, started once after firstStateDelayMs, calls updateScreenState every
 * stateIntervalMs.
 */
#include "pluginipc/screencontrolservice.h"

#include "config/config.h"
#include "config/pathbuilder.h"
#include "logging/logger.h"
#include "pluginipc/vqipcendpoint.h"

#include <QLoggingCategory>
#include <QTimer>

Q_LOGGING_CATEGORY(lcScreenControlService, "ScreenControlService", QtInfoMsg)

using vq::pluginIpc::VqIpcEndpoint;
using vq::pluginIpc::VqIpcTopic;

namespace {
const QString cToolName = QStringLiteral("screenplugin");
// The screen controller tool's name without its "vq" prefix.
const QString cScreenControllerModule = QStringLiteral("ScreenController");
} // namespace

ScreenControlService::ScreenControlService(int screen, QObject *parent, int firstStateDelayMs, int stateIntervalMs)
    : QObject(parent), m_screen(screen)
{
    // Registers the enum with the meta-type system once per process, through a function-local
    // static, so it can travel as a slot argument over queued connections.
    static const int registered = [] {
        qRegisterMetaType<ScreenControlService::ScreenStatus>("ScreenControlService::ScreenStatus");
        return 0;
    }();
    Q_UNUSED(registered);

    if (Config *config = Config::Instance()) {
        // Screen 1 reads SCREEN_DEVICE and any other number reads SCREEN_DEVICE_2 from the
        // ScreenController section; without a Config instance the device name stays empty.
        m_deviceName = config->getString(cScreenControllerModule, screen == 1 ? QStringLiteral("SCREEN_DEVICE")
                                                                              : QStringLiteral("SCREEN_DEVICE_2"));
    }
    if (Logger::maxLogLevel() > 2) {
        qCInfo(lcScreenControlService, "device for screen %d: %s", screen, qUtf8Printable(m_deviceName));
    }
    m_screenConfigFile = QString::fromStdString(PathBuilder::getScreenConfigFile(screen));

    m_stateEndpoint = new VqIpcEndpoint(cToolName, VqIpcTopic::State, {"screen", screen, "currentState"}, this);

    m_controlEndpoint = new VqIpcEndpoint(cToolName, VqIpcTopic::Command, {"screen", screen, "control"}, this);
    connect(m_controlEndpoint, &VqIpcEndpoint::receivedMsg, this, &ScreenControlService::receivedControlMsg);
    // Subscribing a command endpoint also makes it answer raw, non-enveloped messages on this
    // topic with 400.
    m_controlEndpoint->subscribe();

    m_refreshEndpoint = new VqIpcEndpoint(cToolName, VqIpcTopic::Command, {"screen", screen, "refresh"}, this);
    connect(m_refreshEndpoint, &VqIpcEndpoint::receivedMsg, this, &ScreenControlService::receivedRefreshMsg);
    m_refreshEndpoint->subscribe();

    auto *timer = new QTimer(this);
    timer->setInterval(stateIntervalMs);
    connect(timer, &QTimer::timeout, this, &ScreenControlService::updateScreenState);
    // The timer is the context object of the single shot, so deleting the service before the delay
    // cancels the start. With the defaults, the first state goes out at 20000 + 30000 = 50000 ms,
    // then every 30000 ms.
    QTimer::singleShot(firstStateDelayMs, timer, [timer] { timer->start(); });
}

ScreenControlService::~ScreenControlService() = default;

void ScreenControlService::publishScreenState(ScreenStatus status)
{
    // Nothing is published until a derived class reports itself initialized.
    if (!isInitialized())
        return;
    QString word;
    switch (status) {
    case ScreenOn:
        word = QStringLiteral("on");
        break;
    case ScreenOff:
        word = QStringLiteral("off");
        break;
    // ScreenUnknown, and any other value, publishes "unknown".
    default:
        word = QStringLiteral("unknown");
        break;
    }
    m_stateEndpoint->publish(QJsonObject{{QStringLiteral("power"), word}});
}

void ScreenControlService::updateScreenState()
{
    if (!isInitialized())
        return;
    publishScreenState(getStatus());
}

void ScreenControlService::receivedRefreshMsg(const QJsonObject &data, quint16 msgId)
{
    qCDebug(lcScreenControlService) << "received refresh msg: " << msgId << ", " << data;
    if (isInitialized()) {
        updateScreenState();
        // Refreshes, then replies 200 with the request data echoed back; when not initialized it
        // replies 501 and does not refresh.
        m_refreshEndpoint->publishResponse(msgId, 200, data);
    } else {
        m_refreshEndpoint->publishResponse(msgId, 501, data);
    }
}

void ScreenControlService::receivedControlMsg(const QJsonObject &data, quint16 msgId)
{
    qCDebug(lcScreenControlService) << "received control msg: " << msgId << ", " << data;
    if (!isInitialized()) {
        m_controlEndpoint->publishResponse(msgId, 501, data);
        return;
    }
    // A control message without "power" gets no reply at all.
    if (!data.contains(QStringLiteral("power")))
        return;
    const QString power = data.value(QStringLiteral("power")).toString();
    const bool verbose = Logger::maxLogLevel() > 2;
    // Only the exact lowercase words "on" and "off" are accepted; anything else, including a
    // non-string value that toString turns into an empty string, gets 400.
    if (power == QLatin1String("on")) {
        if (verbose)
            qCInfo(lcScreenControlService, "Turn screen on");
        setStatus(ScreenOn);
        // The state published is read back through getStatus, so it reflects what the derived
        // class reports rather than what was requested.
        updateScreenState();
        m_controlEndpoint->publishResponse(msgId, 200, data);
    } else if (power == QLatin1String("off")) {
        if (verbose)
            qCInfo(lcScreenControlService, "Turn screen off");
        setStatus(ScreenOff);
        updateScreenState();
        m_controlEndpoint->publishResponse(msgId, 200, data);
    } else {
        if (verbose)
            qCInfo(lcScreenControlService, "Unknown power command");
        m_controlEndpoint->publishResponse(msgId, 400, data);
    }
}

void ScreenControlService::setStatus(ScreenStatus status)
{
    // Base versions: no effect, unknown status, never initialized.
    Q_UNUSED(status);
}

ScreenControlService::ScreenStatus ScreenControlService::getStatus()
{
    return ScreenUnknown;
}

bool ScreenControlService::isInitialized()
{
    return false;
}
