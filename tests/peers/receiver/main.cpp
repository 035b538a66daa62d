// fenk-test-receiver: a local receiver on the box's bus for tests, benchmarks
// and the run command. It reports its status to the broker service and
// answers the service's message commands as scripted.
//
// Usage: fenk-test-receiver --port <mqtt port> [options]
//
//   --host <address>        MQTT broker address (default 127.0.0.1)
//   --port <port>           MQTT broker port (required)
//   --id <receiver id>      receiver id reported and put in every answer (default "test-receiver")
//   --version <text>        version reported in the status (default "1.0.0")
//   --state <state>         status state reported: ready, loading or error (default ready)
//   --topic <server topic>  server topic to receive messages of; "#" for all (default "#")
//   --answers <list>        comma-separated answers, one per received message command in turn, the last
//                           one repeating: success, error, inProgress (answers inProgress only) or
//                           silence (no answer) (default success)
//   --delay <ms>            wait before answering (default 0)
//   --status-message <text> statusMessage of every answer (default: none)
//   --quiet                 do not print the commands received
//
// A message command whose payload holds the key "receiverAnswer" (one of the
// answer words) is answered that way instead of by the script.
//
// Each answer is sent on the response topic of the command with status 200
// and the data {"receiverId", "fenkApiVersion": "1.0", "msgId", "state",
// "statusMessage"?, "payload": {"echo": <the command's payload>}}.
// The status is published as an event on vq/fenk/event/global/updateInfo at
// start and sent as the answer to every status request on
// vq/fenk/command/global/updateInfo.
//
// Standard output, one line each (unless --quiet): "ready" once the bus is
// connected, "command <msgId>" for every message command (every try),
// "cancel <msgId>" for every cancellation, "status-request" for every status
// request.

#include "pluginipc/ipcmanager.h"
#include "pluginipc/vqipcendpoint.h"
#include "pluginipc/vqipcmessage.h"
#include "pluginipc/vqipctopic.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHash>
#include <QJsonObject>
#include <QTimer>

#include <cstdio>

using vq::pluginIpc::IpcManager;
using vq::pluginIpc::VqIpcEndpoint;
using vq::pluginIpc::VqIpcMessage;
using vq::pluginIpc::VqIpcTopic;

namespace {

class Receiver : public QObject
{
public:
    QString id;
    QString version;
    QString state;
    QStringList answers;
    int delay = 0;
    QString statusMessage;
    bool quiet = false;

    void start(const QString &topic)
    {
        auto *statusCommand = new VqIpcEndpoint(QStringLiteral("fenk"), VqIpcTopic::Command,
                                                {QStringLiteral("global"), QStringLiteral("updateInfo")}, this);
        statusCommand->subscribe();
        connect(statusCommand, &VqIpcEndpoint::receivedMsg, this, [this, statusCommand](const QJsonObject &, quint16 msgId) {
            print(QStringLiteral("status-request"));
            statusCommand->publishResponse(msgId, 200, status());
        });

        m_statusEvent = new VqIpcEndpoint(QStringLiteral("fenk"), VqIpcTopic::Event,
                                          {QStringLiteral("global"), QStringLiteral("updateInfo")}, this);

        auto *messages = new VqIpcEndpoint(QStringLiteral("fenk"), VqIpcTopic::Command, {QStringLiteral("message"), topic}, this);
        messages->subscribe();
        connect(messages, &VqIpcEndpoint::receivedMsgObj, this, [this](const VqIpcMessage &message) {
            if (VqIpcTopic::fromString(message.topic()).type() == VqIpcTopic::Command)
                onCommand(message);
        });

        connect(IpcManager::Instance(), &IpcManager::connected, this, [this]() {
            m_statusEvent->publish(status());
            print(QStringLiteral("ready"));
        });
    }

private:
    QJsonObject status() const
    {
        return QJsonObject{{QStringLiteral("id"), id},
                           {QStringLiteral("state"), state},
                           {QStringLiteral("version"), version}};
    }

    void print(const QString &line) const
    {
        if (quiet)
            return;
        std::fprintf(stdout, "%s\n", qPrintable(line));
        std::fflush(stdout);
    }

    void onCommand(const VqIpcMessage &message)
    {
        const QJsonObject data = message.getData();
        const QString msgId = data.value(QStringLiteral("msgId")).toString();
        if (data.value(QStringLiteral("cancel")).toBool()) {
            print(QStringLiteral("cancel ") + msgId);
            return;
        }
        print(QStringLiteral("command ") + msgId);

        const QJsonObject payload = data.value(QStringLiteral("payload")).toObject();
        QString how = answers.at(qMin(m_commands, answers.size() - 1));
        ++m_commands;
        if (payload.contains(QStringLiteral("receiverAnswer")))
            how = payload.value(QStringLiteral("receiverAnswer")).toString();
        if (how == QLatin1String("silence"))
            return;

        QJsonObject reply{{QStringLiteral("receiverId"), id},
                          {QStringLiteral("fenkApiVersion"), QStringLiteral("1.0")},
                          {QStringLiteral("msgId"), msgId},
                          {QStringLiteral("state"), how},
                          {QStringLiteral("payload"), QJsonObject{{QStringLiteral("echo"), payload}}}};
        if (!statusMessage.isEmpty())
            reply.insert(QStringLiteral("statusMessage"), statusMessage);

        VqIpcEndpoint *responder = m_responders.value(message.topic());
        if (!responder) {
            responder = new VqIpcEndpoint(VqIpcTopic::fromString(message.topic()), this);
            m_responders.insert(message.topic(), responder);
        }
        const quint16 replyTo = message.id();
        if (delay > 0) {
            QTimer::singleShot(delay, responder, [responder, replyTo, reply]() { responder->publishResponse(replyTo, 200, reply); });
        } else {
            responder->publishResponse(replyTo, 200, reply);
        }
    }

    VqIpcEndpoint *m_statusEvent = nullptr;
    QHash<QString, VqIpcEndpoint *> m_responders;
    int m_commands = 0;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption host(QStringLiteral("host"), QStringLiteral("MQTT broker address"), QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("MQTT broker port"), QStringLiteral("port"));
    const QCommandLineOption id(QStringLiteral("id"), QStringLiteral("Receiver id"), QStringLiteral("id"), QStringLiteral("test-receiver"));
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("Reported version"), QStringLiteral("text"), QStringLiteral("1.0.0"));
    const QCommandLineOption state(QStringLiteral("state"), QStringLiteral("Reported state"), QStringLiteral("state"), QStringLiteral("ready"));
    const QCommandLineOption topic(QStringLiteral("topic"), QStringLiteral("Server topic to receive"), QStringLiteral("topic"), QStringLiteral("#"));
    const QCommandLineOption answers(QStringLiteral("answers"), QStringLiteral("Answers in turn"), QStringLiteral("list"), QStringLiteral("success"));
    const QCommandLineOption delay(QStringLiteral("delay"), QStringLiteral("Delay before answering"), QStringLiteral("ms"), QStringLiteral("0"));
    const QCommandLineOption statusMessage(QStringLiteral("status-message"), QStringLiteral("statusMessage of the answers"), QStringLiteral("text"));
    const QCommandLineOption quiet(QStringLiteral("quiet"), QStringLiteral("Print nothing"));
    parser.addOptions({host, port, id, version, state, topic, answers, delay, statusMessage, quiet});
    parser.process(app);

    bool portOk = false;
    const int portNumber = parser.value(port).toInt(&portOk);
    if (!portOk || portNumber <= 0 || portNumber > 65535) {
        std::fprintf(stderr, "fenk-test-receiver: --port is required\n");
        return 2;
    }

    Receiver receiver;
    receiver.id = parser.value(id);
    receiver.version = parser.value(version);
    receiver.state = parser.value(state);
    receiver.answers = parser.value(answers).split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (receiver.answers.isEmpty())
        receiver.answers << QStringLiteral("success");
    receiver.delay = parser.value(delay).toInt();
    receiver.statusMessage = parser.value(statusMessage);
    receiver.quiet = parser.isSet(quiet);

    IpcManager *bus = IpcManager::Instance();
    bus->setDefaultSenderId(receiver.id);
    bus->initialize(IpcManager::MQTT, QVariantMap{{QStringLiteral("host"), parser.value(host)},
                                                  {QStringLiteral("port"), portNumber}});
    receiver.start(parser.value(topic));
    bus->connectToHost();
    return app.exec();
}
