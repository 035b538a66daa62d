#pragma once
// Starts a fenk-test-receiver process for a test and follows what it prints.

#include <QObject>
#include <QProcess>
#include <QStringList>

class ReceiverProcess : public QObject
{
    Q_OBJECT
public:
    explicit ReceiverProcess(QObject *parent = nullptr);
    ~ReceiverProcess() override;

    static QString program();

    // Starts the receiver on the MQTT broker at 127.0.0.1:port with the given
    // id and further options, and waits until it is connected to the bus.
    bool start(quint16 port, const QString &id, const QStringList &options = {}, int timeoutMs = 10000);
    void stop();
    bool isRunning() const;
    QString id() const { return m_id; }

    // Lines printed so far ("command <msgId>", "cancel <msgId>", "status-request", ...).
    QStringList lines() const { return m_lines; }
    int count(const QString &line) const { return m_lines.count(line); }
    // Waits until the line has been printed at least count times.
    bool waitFor(const QString &line, int count = 1, int timeoutMs = 10000);

private:
    void readOutput();

    QProcess m_process;
    QByteArray m_buffer;
    QStringList m_lines;
    QString m_id;
};
