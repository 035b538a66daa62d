#pragma once
// A tool of the box as a service of the host's service manager. The back-end
// (systemd, Upstart or XDG autostart) is chosen once, when the instance is made.

#include <QObject>
#include <QString>

class ServiceHandling;

class ServiceInstance : public QObject
{
    Q_OBJECT
public:
    explicit ServiceInstance(QObject *parent = nullptr, const QString &serviceName = QString(),
                             const QString &prettyName = QString(), const QString &version = QString(),
                             bool runAsUser = false, const QString &binaryPath = QString(),
                             bool installFlag = true);
    ~ServiceInstance() override;

    bool install(bool flag);
    bool remove();
    bool exists() const;
    bool replace();
    bool activate();
    bool deactivate();
    bool isActivated() const;
    bool isRunning() const;
    int getPid();
    bool start();
    bool stop();
    bool restart();

    QString getServiceName() const;
    QString getPrettyName() const;
    QString getBinaryPath() const;

private:
    ServiceHandling *m_backend = nullptr;
    QString m_serviceName;
    QString m_prettyName;
    QString m_version;
    QString m_binaryPath;
    bool m_installFlag = true;
};
