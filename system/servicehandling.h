#pragma once
// The back-end interface through which a tool of the box is installed and
// controlled as a service of the host's service manager.

#include <QObject>
#include <QString>

class ServiceHandling : public QObject
{
    Q_OBJECT
public:
    explicit ServiceHandling(QObject *parent = nullptr, bool runAsUser = false);
    ~ServiceHandling() override;

    // Writes the service definition of the tool; never activates it.
    virtual bool install(const QString &name, const QString &prettyName, const QString &version,
                         const QString &binaryPath, bool installFlag, bool flag) = 0;
    // Deletes the definition; true when nothing is left or nothing was there.
    virtual bool remove(const QString &name) = 0;
    virtual bool exists(const QString &name) const = 0;
    virtual bool start(const QString &name) = 0;
    virtual bool stop(const QString &name) = 0;
    // Lets the tool start by itself at boot or login, or keeps it from doing so.
    virtual bool activate(const QString &name) = 0;
    virtual bool deactivate(const QString &name) = 0;
    virtual bool isActivated(const QString &name) const = 0;
    virtual bool isRunning(const QString &name) const = 0;
    virtual bool restart(const QString &name) = 0;
    // Removes, then installs anew.
    virtual bool replace(const QString &name, const QString &prettyName, const QString &version) = 0;
    // Process id of the running tool, -1 when none is found.
    virtual int getPid(const QString &name) = 0;

    // A tool name that may become a file name and a program argument: letters,
    // digits, "_", ".", "@" and "-", not "." or "..", not starting with "-",
    // at most 200 characters. Other names are refused with a warning.
    static bool isValidServiceName(const QString &name);

protected:
    // The launched tool runs as the box user (launcher option "-u 1000").
    bool runAsUser;
};
