#pragma once
// Tools as systemd units: one unit file and one slice file per tool in the unit
// directory, controlled with systemctl (or snap in a snap installation).

#include "system/servicehandling.h"

class ServiceHandlingSystemd : public ServiceHandling
{
    Q_OBJECT
public:
    explicit ServiceHandlingSystemd(QObject *parent = nullptr, bool runAsUser = false);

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

    // The unit template for a unit name.
    QString getTemplate(const QString &unitName) const;
    // Asks systemd to read its unit files again.
    void daemonReload();
    // Writes the tool's slice file unless an identical one is there.
    bool installSlice(const QString &name);
    bool isSliceInstalled(const QString &name, bool compareText) const;
    bool removeSlice(const QString &name);

private:
    bool unitText(const QString &name, const QString &prettyName, QString *text) const;
    QString unitFile(const QString &name) const;
    QString sliceFile(const QString &name) const;
    bool runSystemctl(const QString &verb, const QString &argument) const;
    bool runSnapOrSystemctl(const QString &verb, const QString &name) const;

    QString m_unitDirectory;
};
