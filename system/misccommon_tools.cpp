/*
 * Controls other tools and outside programs. It restarts, stops and kills tools, reads their
 * version over the bus, asks the players about secure spot mode, reboots unless a delay file
 * forbids it, and runs programs within a time limit. Restarting and stopping go first through the
 * riduvovu when it is on the bus and fall back to a one-off ServiceInstance. Each public tool call
 * checks the name with checkToolName first. execute and runCommand share runWithinLimits and the
 * time limit that a test can change through MiscCommonTesting.
 */
#include "system/misccommon.h"
#include "system/misccommon_testing.h"

#include "config/pathbuilder.h"
#include "logging/riduvovucomm.h"
#include "system/dbusutils.h"
#include "system/servicehandling.h"
#include "system/serviceinstance.h"
#include "system/systemspecifics.h"

#include <QDBusMessage>
#include <QDebug>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>

#include <atomic>
#include <memory>

Q_DECLARE_LOGGING_CATEGORY(lcMiscCommon)

namespace {

const QString VQ_DBUS_INTERFACE_PLAYERDETAILS = QStringLiteral("com.varquille.tools.vqPlayer.Details");
const QString VQ_DBUSMETHOD_SECURESPOTMODE = QStringLiteral("hasSecureSpotModeEnabled");

const QString kRiduvovuTool = QStringLiteral("vqRiduvovu");
const QString kPlayerBusName = QStringLiteral("com.varquille.tools.vqPlayer");

constexpr int kDefaultProgramTimeLimitMs = 30000;
// Atomic, so a test may change it while another thread starts a program; each run reads it once.
std::atomic<int> programTimeLimitMs{kDefaultProgramTimeLimitMs};

bool checkToolName(const QString &tool)
{
    if (ServiceHandling::isValidServiceName(tool))
        return true;
    // Only the first 201 characters are logged, which keeps the log line short for a very long
    // name.
    qCWarning(lcMiscCommon) << "Refusing invalid tool name" << tool.left(201);
    return false;
}

bool riduvovuOnBus()
{
    return DBusUtils::isBusDaemonRunning(DBusUtils::getPreferedVQBusType())
        && DBusUtils::isVQBusServiceRunning(kRiduvovuTool);
}

// The service manager's handle on a tool, for one call only.
std::unique_ptr<ServiceInstance> fallbackService(const QString &tool)
{
    return std::make_unique<ServiceInstance>(nullptr, tool, QString(), QStringLiteral("current"), false, QString(),
                                             true);
}

// Starts the program and waits within the limits; true when it finished in
// time. A program still running at the limit is killed and waited for.
bool runWithinLimits(QProcess &process, const QString &program, const QStringList &arguments)
{
    // The limit applies to starting and again to finishing, so one run may take up to twice the
    // limit.
    const int limit = programTimeLimitMs.load();
    process.start(program, arguments, QIODevice::ReadWrite);
    if (!process.waitForStarted(limit)) {
        process.kill();
        // Waiting after kill reaps the process, so none is left running when the QProcess goes
        // away.
        process.waitForFinished(-1);
        return false;
    }
    if (process.waitForFinished(limit))
        return true;
    process.kill();
    process.waitForFinished(-1);
    return false;
}

} // namespace

void MiscCommonTesting::setProgramTimeLimitMs(int limitMs)
{
    // Zero or a negative value restores the default of 30000 ms.
    programTimeLimitMs.store(limitMs > 0 ? limitMs : kDefaultProgramTimeLimitMs);
}

bool MiscCommon::safeToolRestart(const QString &tool)
{
    if (!checkToolName(tool))
        return false;
    RiduvovuComm *riduvovu = riduvovuOnBus() ? RiduvovuComm::Instance() : nullptr;
    if (riduvovu && riduvovu->restartToolNameSync(tool)) {
        // A stop through the riduvovu may have left its checking inhibited.
        riduvovu->inhibitToolCheckingSync(tool, false);
        return true;
    }
    // Reached when the riduvovu is not on the bus or its restart failed.
    return fallbackService(tool)->restart();
}

bool MiscCommon::safeToolStop(const QString &tool)
{
    if (!checkToolName(tool))
        return false;
    RiduvovuComm *riduvovu = riduvovuOnBus() ? RiduvovuComm::Instance() : nullptr;
    if (riduvovu) {
        // Keeps the riduvovu from starting the tool again.
        if (riduvovu->inhibitToolCheckingSync(tool, true)) {
            if (riduvovu->stopToolNameSync(tool))
                return true;
        } else {
            // The inhibit request failed; it is withdrawn before falling back to the service
            // manager.
            riduvovu->inhibitToolCheckingSync(tool, false);
        }
    }
    // Reached when the riduvovu is not on the bus or did not stop the tool.
    return fallbackService(tool)->stop();
}

bool MiscCommon::killExistingToolInstance(const QString &tool)
{
    if (!checkToolName(tool))
        return false;
    const QString name = DBusUtils::toolBusName(tool);
    // A tool that is not on the bus counts as already gone, so the result is true.
    if (!DBusUtils::isBusServiceRunning(name, DBusUtils::getPreferedVQBusType()))
        return true;
    const qint64 pid = DBusUtils::getPIDOfVarquilleService(name);
    if (pid > 0)
        return SystemSpecifics::killByPid(pid);
    qCCritical(lcMiscCommon) << "Unable to get pid of running DBus service '" << name << "'.";
    return false;
}

QString MiscCommon::getVersion(const QString &tool)
{
    if (!checkToolName(tool))
        return QString();
    const QVariant version = DBusUtils::getPropertyFromBusService(
        DBusUtils::toolBusName(tool), QStringLiteral("/CommonDetails"), QStringLiteral("com.varquille.CommonDetails"),
        QStringLiteral("Version"));
    return version.isValid() ? version.toString() : QString();
}

bool MiscCommon::isPlayerInSecureSpotMode()
{
    const int screens = SystemSpecifics::getScreenCount();
    bool result = false;
    for (int screen = 1; screen <= screens; ++screen) {
        // Screen 1 uses the bare bus name and later screens append their number, so screen 2 uses
        // the name plus "2".
        const QString name = screen == 1 ? kPlayerBusName : kPlayerBusName + QString::number(screen);
        if (!DBusUtils::isBusServiceRunning(name, DBusUtils::getPreferedVQBusType()))
            continue;
        const QDBusMessage call = QDBusMessage::createMethodCall(name, QStringLiteral("/"),
                                                                 VQ_DBUS_INTERFACE_PLAYERDETAILS,
                                                                 VQ_DBUSMETHOD_SECURESPOTMODE);
        const QDBusMessage reply = DBusUtils::getPreferedVQBus().call(call, QDBus::Block);
        // Every registered player is asked; an error reply counts as no answer.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            continue;
        const QVariant first = reply.arguments().constFirst();
        // Once one player answers true the result stays true, though the remaining players are
        // still asked.
        if (!result && first.canConvert<bool>())
            result = first.toBool();
    }
    return result;
}

void MiscCommon::doReboot()
{
    QFile delayFile(QString::fromUtf8(PathBuilder::getLifelineRebootDelayFile().c_str()));
    if (delayFile.exists() && delayFile.open(QIODevice::ReadOnly | QIODevice::Text)) {
        // 19 characters is the length of dd.MM.yyyy HH:mm:ss, so anything after the time, such as
        // a newline, is cut off.
        const QString text = QString::fromUtf8(delayFile.readAll()).left(19);
        delayFile.close();
        const QDateTime until = QDateTime::fromString(text, QStringLiteral("dd.MM.yyyy HH:mm:ss"));
        // A missing, unreadable or unparsable delay file does not stop the reboot; only a valid
        // time that has not yet passed does.
        if (!until.isValid())
            qCWarning(lcMiscCommon) << "Reboot delay file holds no time of the form dd.MM.yyyy HH:mm:ss:" << text;
        else if (QDateTime::currentDateTimeUtc() <= until)
            return;
    }
    SystemSpecifics::doReboot();
}

void MiscCommon::execute(const QString &program, const QStringList &arguments)
{
    QProcess process;
    // The result and any output are discarded.
    runWithinLimits(process, program, arguments);
}

std::pair<QString, QString> MiscCommon::runCommand(const QString &program, const QStringList &arguments)
{
    QProcess process;
    if (!runWithinLimits(process, program, arguments))
        return {QString(), QString()};
    return {QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}
