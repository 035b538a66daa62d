#pragma once
// Tools as Upstart jobs: one job file per tool in the job directory; an
// override file holding "manual" keeps a job from starting by itself.

#include "system/servicehandling.h"

#include <QPair>
#include <QStringList>

class ServiceHandlingUpstart : public ServiceHandling
{
    Q_OBJECT
public:
    enum UpstartEventType { Start = 0, Stop = 1, Restart = 2, ReloadConfiguration = 3 };

    explicit ServiceHandlingUpstart(QObject *parent = nullptr, bool runAsUser = false);

    bool install(const QString &name, const QString &prettyName, const QString &version,
                 const QString &binaryPath, bool installFlag, bool flag) override;
    bool remove(const QString &name) override;
    bool exists(const QString &name) const override;
    bool start(const QString &name) override;
    bool stop(const QString &name) override;
    bool activate(const QString &name) override;
    bool deactivate(const QString &name) override;
    bool isActivated(const QString &name) const override;
    bool isRunning(const QString &name) const override;
    bool restart(const QString &name) override;
    bool replace(const QString &name, const QString &prettyName, const QString &version) override;
    int getPid(const QString &name) override;

    // The initctl program and its arguments for one kind of call.
    QPair<QString, QStringList> getInitctlCommand(const QString &name, UpstartEventType type) const;
    void reloadConfiguration();

private:
    bool jobText(const QString &name, const QString &prettyName, QString *text) const;
    bool runInitctl(const QString &name, UpstartEventType type) const;
    QString jobFile(const QString &name) const;
    QString overrideFile(const QString &name) const;

    QString m_jobDirectory;
};
