#pragma once
// Starts a fenk-test-server process for a test and follows its records.

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>

#include <functional>

class FenkServerProcess : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        QString publicKeyFile;     // required
        QString boxId;             // empty: any box id
        quint16 grpcPort = 0;      // 0: any free port
        int tokenLifetime = 3600;
        bool authCheck = true;
        QStringList extraArguments;
    };

    explicit FenkServerProcess(QObject *parent = nullptr);
    ~FenkServerProcess() override;

    static QString program();
    // Makes a box key with openssl: the private key and its public half.
    static bool createBoxKey(const QString &privateKeyFile, const QString &publicKeyFile);

    // Starts the process and waits for its "ready" record.
    bool start(const Options &options, int timeoutMs = 15000);
    // "quit", then waits; kills when it does not end.
    void stop();
    // Ends the process at once, as a crash would.
    void kill();
    bool isRunning() const;

    quint16 grpcPort() const { return m_grpcPort; }
    quint16 httpPort() const { return m_httpPort; }
    QString endpoint() const;              // "http://127.0.0.1:<grpcPort>"
    QString authority() const;             // "127.0.0.1:<httpPort>"

    // Sends one control command and waits for its ack; returns the ack.
    QJsonObject command(const QString &line, int timeoutMs = 5000);
    // The command "push <message as compact JSON>"; returns its ack.
    QJsonObject push(const QJsonObject &message, int timeoutMs = 5000);

    QList<QJsonObject> records(const QString &event = QString()) const;
    QList<QJsonObject> records(const QString &event,
                               const std::function<bool(const QJsonObject &)> &filter) const;
    // The commit records of a message other than its in-progress notice (status 0).
    QList<QJsonObject> finalCommits(const QString &msgId) const;
    // Waits until at least count records of the event are there.
    bool waitForRecords(const QString &event, int count, int timeoutMs = 10000);
    bool waitFor(const std::function<bool()> &condition, int timeoutMs = 10000);
    void clearRecords();

signals:
    void recordReceived(const QJsonObject &record);

private:
    void readOutput();

    QProcess m_process;
    QByteArray m_buffer;
    QList<QJsonObject> m_records;
    quint16 m_grpcPort = 0;
    quint16 m_httpPort = 0;
    QList<QJsonObject> m_acks;
};
