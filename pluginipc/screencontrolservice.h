#pragma once
// Serves the power of one screen on the local bus under the tool name
// "screenplugin". A derived class drives the screen through setStatus,
// getStatus and isInitialized; the base class answers every command with 501.

#include <QJsonObject>
#include <QMetaType>
#include <QObject>
#include <QString>

namespace vq {
namespace pluginIpc {
class VqIpcEndpoint;
}
} // namespace vq

class ScreenControlService : public QObject
{
    Q_OBJECT
public:
    enum ScreenStatus : int {
        ScreenOn = 0,
        ScreenOff = 1,
        ScreenUnknown = -1,
    };
    Q_ENUM(ScreenStatus)

    // The state is first published after firstStateDelayMs plus stateIntervalMs,
    // then every stateIntervalMs (tests shorten both).
    ScreenControlService(int screen, QObject *parent, int firstStateDelayMs = 20000, int stateIntervalMs = 30000);
    ~ScreenControlService() override;

public slots:
    void receivedRefreshMsg(const QJsonObject &data, quint16 msgId);
    void receivedControlMsg(const QJsonObject &data, quint16 msgId);
    void publishScreenState(ScreenControlService::ScreenStatus status);
    void updateScreenState();

    virtual void setStatus(ScreenControlService::ScreenStatus status);
    virtual ScreenControlService::ScreenStatus getStatus();
    virtual bool isInitialized();

protected:
    int m_screen;
    QString m_screenConfigFile;
    QString m_deviceName;
    vq::pluginIpc::VqIpcEndpoint *m_controlEndpoint = nullptr;
    vq::pluginIpc::VqIpcEndpoint *m_refreshEndpoint = nullptr;
    vq::pluginIpc::VqIpcEndpoint *m_stateEndpoint = nullptr;
};

Q_DECLARE_METATYPE(ScreenControlService::ScreenStatus)
