#pragma once
// Client of the riduvovu tool, which watches, starts, stops and restarts the
// box's tools over D-Bus.

#include <QDBusPendingCall>
#include <QString>
#include <QVariantList>

#define DBUS_RIDUVOVU_SERVICE_NAME "com.varquille.tools.vqRiduvovu"
#define VQ_OV_METHOD_HEARTBEAT "heartbeat"
#define VQ_OV_METHOD_STARTTOOL "startTool"
#define VQ_OV_METHOD_STOPTOOL "stopTool"
#define VQ_OV_METHOD_RESTARTTOOL "restartTool"
#define VQ_OV_METHOD_RESTARTTOOLSYNC "restartToolSync"
#define VQ_OV_METHOD_STOPTOOLSYNC "stopToolSync"
#define VQ_OV_METHOD_ISTOOLRUNNING "isToolRunning"
#define VQ_OV_METHOD_INHIBITCHECKING "inhibitChecking"
#define VQ_OV_METHOD_INHIBITCHECKINGSYNC "inhibitCheckingSync"

class RiduvovuComm
{
public:
    // Null once the process-wide instance is gone at exit.
    static RiduvovuComm *Instance();

    void send(QString tool);
    static void heartbeat(const QString &tool);
    static void playerHeartbeat(int n);

    void startToolName(QString tool);
    void stopToolName(QString tool);
    void restartToolName(QString tool);
    void inhibitToolChecking(QString tool, bool flag);

    bool restartToolNameSync(QString tool);
    bool stopToolNameSync(QString tool);
    bool isToolRunning(QString tool);
    bool inhibitToolCheckingSync(QString tool, bool flag);

    // The restart request of the crash report, whose delivery it waits for
    // (timeoutMs bounds the wait).
    QDBusPendingCall restartToolNameCall(const QString &tool, int timeoutMs);

    ~RiduvovuComm();

private:
    RiduvovuComm();
    QDBusPendingCall asyncCall(const QString &method, const QVariantList &arguments,
                               int timeoutMs = -1);
    bool blockingCall(const QString &method, const QVariantList &arguments);
};
