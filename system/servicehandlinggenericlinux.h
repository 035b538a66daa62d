#pragma once
// Tools as XDG autostart entries, for hosts with neither systemd nor Upstart:
// an activated tool has "<tool>.desktop" in the autostart directory, a
// deactivated one "<tool>.desktop.disabled". Start and stop act on the process.

#include "system/servicehandling.h"

class ServiceHandlingGenericLinux : public ServiceHandling
{
    Q_OBJECT
public:
    explicit ServiceHandlingGenericLinux(QObject *parent = nullptr, bool runAsUser = false);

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

    QString getAutostartPath() const;

private:
    bool entryText(const QString &name, const QString &prettyName, const QString &version, QString *text) const;
    bool move(const char *operation, const QString &from, const QString &to);
    QString activeEntry(const QString &name) const;
    QString disabledEntry(const QString &name) const;

    QString m_autostartDirectory;
};
