#pragma once

#include <QDateTime>
#include <QList>
#include <QLoggingCategory>
#include <QString>
#include <QStringList>

#include <string>

Q_DECLARE_LOGGING_CATEGORY(lcSystemSpecifics)

// The Linux host layer: static functions only. Every fixed host path and
// outside program is reached through HostPaths; every outside program is
// started with an argument list, never through a shell with values pasted in.
class SystemSpecifics
{
public:
    // File ownership.
    // Gives path to the box user 1000:1000 when the process runs as root, and
    // never through a link the box user could have placed: a link on the way
    // (a trailing "/" included) is followed only when root owns it and it lies
    // in a directory the box user cannot write; otherwise nothing changes and a
    // warning is logged. Such a link as the last name is followed to a
    // directory; in place of a file the link itself changes.
    static void chownToUser(const QString &path);
    // Gives path to root 0:0, passing links by the same rule.
    static void chownToSystem(const QString &path);
    // True when the real user id of the process is 0.
    static bool hasRootPriviliges();

    // Privileges and processes.
    // Switches the process to the box user (uid 1000).
    static bool dropPrivileges();
    static bool isWritableByUser(const QString &path); // always false on this platform
    // Absolute directory of the running executable, without a trailing slash.
    static QString getBinaryBaseDir();
    // True when signal 0 can be sent to pid (a pid of 0 or below names no single process).
    static bool isPidRunning(qint64 pid);
    // True when a process runs whose executable's file name equals name.
    static bool isRunning(const char *name);
    // Pid of the tool's bus service, -1 when it is not on the bus.
    static qint64 getProcessPid(QString tool);
    // Sends SIGKILL to pid; false for a pid of 0 or below.
    static bool killByPid(qint64 pid);
    // Kills every process of that program name (killall, then pidof and kill
    // for survivors). Each of these programs gets 30 s; one still running then
    // is ended and the next step runs. A name that is not a plain program file
    // name is refused.
    static bool killProcessByName(std::string name);
    // True when pid belongs to one of the box's tool units. Callers serving a
    // bus request take pid from the bus daemon (DBusUtils::getPIDOfCaller),
    // never from the request's arguments.
    static bool canGrantPidPrivilege(unsigned int pid);

    // Window and firewall operations of the interface shared by every platform:
    // nothing to do on this one.
    static void makeProcessWindowTopmost(qint64 pid);
    static void placeProcessWindowOnForeground(qint64 pid);
    static void minimizeProcessWindow(qint64 pid);
    static void maximizeProcessWindow(qint64 pid);
    static void restoreProcessWindow(qint64 pid);
    static bool firewallRuleExists(QString name);
    static void resetFirewallRules();
    static void removeFirewallRule(QString name);
    static void addVQProgramFirewallRule(QString program);
    static void addProgramFirewallRule(QString name, QString program);
    static void addPortFirewallRule(QString name, QString port);
    static void disableTouchGestures();

    // Memory, processor, temperature and hardware facts.
    static long getUptime();
    // Kibibytes as /proc/meminfo gives them; 0 when unreadable.
    static quint64 getTotalRamKb();
    static quint64 getFreeRamKb(); // memory available to new programs
    static quint64 getTotalSwapKb();
    static quint64 getFreeSwapKb();
    // Percent of busy processor time since the previous call (since boot on the first).
    static double getCpuUsage();
    static QString getCpuModel();
    // Bytes received / sent on interface since it came up; 0 when unreadable or
    // when the name is not a plain interface name.
    static qint64 getDownloadTraffic(QString interface);
    static qint64 getUploadTraffic(QString interface);
    static QList<float> getCoreTemperatures();
    static QList<float> getSysTemperatures();
    // Temperature of the first disk; health receives its self-assessment verdict.
    static int getSmartTemperature(QString &health);
    static QString getBiosSerial();
    static int getScreenCount();
    static QString getOSVersion();

    // Figures of one process; 0 (or an invalid date-time) when it cannot be read.
    static quint64 getProcessMemoryUsage(qint64 pid);        // resident bytes
    static quint64 getProcessVirtualMemoryUsage(qint64 pid); // swapped-out bytes
    static quint64 getProcessReadRate(qint64 pid);           // bytes fetched from storage
    static quint64 getProcessWriteRate(qint64 pid);          // bytes sent to storage
    static quint64 getProcessNetworkSendRate(qint64 pid);
    static quint64 getProcessNetworkReceiveRate(qint64 pid);
    static int getProcessHandleCount(qint64 pid); // open descriptors that refer to files
    static int getProcessThreadCount(qint64 pid);
    static QDateTime getProcessCreationTime(qint64 pid); // UTC

    // Host name, clock, NTP and time zone. Names, servers and zones that are
    // not valid are refused before anything is sent or written.
    static void setHostName(const QString &name, bool updateHosts);
    static bool setTime(const QDateTime &time);
    static void setSystemTimesync(bool enable, const QString &ntpServer);
    static void setSystemTimezone(QString zone);
    static void setSystemTimezone(QString region, QString city);

    // Reboot, shutdown, box reset, troubleshooting, service list, desktop shortcut.
    static void doReboot();
    static void doShutdown();
    static bool performBoxreset();
    static void runTroubleshoot();
    static QStringList getVarquilleServiceList();
    static bool createDesktopShortcut(const QString &file, const QString &command, const QString &name,
                                      const QString &icon);
};
