#pragma once
// Runs the fenkBroker program as the box runs it, for whole-process tests and
// the soak: a data root of its own (under the given folder) with the box key
// and the configuration of a first start written as <data>/db/fallback.ini,
// VQ_DATA_ROOT, VQ_INSTALL_ROOT, VARQUILLE_PATH_PREFIX and HOME pointing into
// it, and the log on standard output, which is kept.

#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

class ServiceProcess : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        QString root;               // folder for data, install root and home (made when missing)
        QString boxKeyFile;         // copied to <data>/keys/id_rsa.pem
        QString serverAuthority;    // SERVER, "127.0.0.1:<http port>"
        QString boxId = QStringLiteral("process-box");
        bool mqttEnabled = true;
        quint16 mqttPort = 0;
        QString logLevel = QStringLiteral("DEBUG");
        QStringList commonLines;    // further "KEY=value" lines of [common]
        QStringList serviceLines;   // further lines of [fenkBroker]
        QProcessEnvironment environment; // added to the program's environment
        bool journal = false;       // false: VQ_LOG_DISABLE_JOURNAL=1
    };

    explicit ServiceProcess(QObject *parent = nullptr);
    ~ServiceProcess() override;

    // The built fenkBroker program.
    static QString program();

    QString dataRoot() const { return m_options.root + QStringLiteral("/data"); }

    // Writes the data root and starts the program; false when either fails.
    bool start(const Options &options);
    bool isRunning() const;
    qint64 pid() const;

    // Everything the program printed so far.
    QByteArray log();
    // SIGTERM, then waits; the time to the end in ms, or -1 when it did not end
    // in timeoutMs (it is killed then).
    qint64 terminate(int timeoutMs = 5000);
    int exitCode() const { return m_process.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return m_process.exitStatus(); }
    void kill();

    // Resident memory in KiB and open file descriptors of the running program; -1 when unknown.
    qint64 residentKiB() const;
    int openFileDescriptors() const;

private:
    bool writeDataRoot();

    Options m_options;
    QProcess m_process;
    QByteArray m_log;
};
