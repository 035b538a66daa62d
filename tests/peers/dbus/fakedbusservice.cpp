// A scriptable fake D-Bus service for tests: owns the given names, answers
// every method call on every path as scripted and records each call as one
// JSON line. Prints READY once its names are registered.

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace {

// Converts one scripted reply value to a D-Bus argument. Booleans and strings pass through, and
// any JSON number becomes a 32-bit int (2.7 gives 2). {"variant": v} wraps the converted v in a
// variant, and {"objectPath": p} gives an object path. Anything else yields an invalid QVariant.
QVariant toDBus(const QJsonValue &value)
{
    if (value.isBool())
        return value.toBool();
    if (value.isDouble())
        return int(value.toDouble());
    if (value.isString())
        return value.toString();
    // The variant key is tested first, so an object holding both keys becomes a variant.
    if (value.isObject() && value.toObject().contains(QStringLiteral("variant")))
        return QVariant::fromValue(QDBusVariant(toDBus(value.toObject().value(QStringLiteral("variant")))));
    if (value.isObject() && value.toObject().contains(QStringLiteral("objectPath")))
        return QVariant::fromValue(QDBusObjectPath(value.toObject().value(QStringLiteral("objectPath")).toString()));
    return QVariant();
}

// Turns a received argument into JSON for the record. Variants are unwrapped recursively, booleans
// stay booleans, each listed integer type and double becomes a JSON number, and every other type
// goes through QVariant::toString.
QJsonValue toJson(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<QDBusVariant>())
        return toJson(value.value<QDBusVariant>().variant());
    switch (value.metaType().id()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::UChar:
    case QMetaType::Double:
        return value.toDouble();
    default:
        return value.toString();
    }
}

// Serves every object path below the root from one script keyed only by member name, so a member
// gets the same answer on every path and interface.
class FakeObject : public QDBusVirtualObject
{
public:
    FakeObject(const QJsonObject &script, const QString &recordPath)
        : m_script(script)
        , m_record(recordPath)
    {
        // Append mode keeps the lines of earlier runs that share the record file.
        m_record.open(QIODevice::WriteOnly | QIODevice::Append);
    }

    QString introspect(const QString &) const override { return QString(); }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        // Returning false marks the message as not handled here, so signals, replies,
        // introspection calls and peer calls never reach the record.
        if (message.type() != QDBusMessage::MethodCallMessage)
            return false;
        if (message.interface() == QLatin1String("org.freedesktop.DBus.Introspectable")
            || message.interface() == QLatin1String("org.freedesktop.DBus.Peer"))
            return false;

        QJsonArray args;
        for (const QVariant &argument : message.arguments())
            args.append(toJson(argument));
        const QJsonObject call{{QStringLiteral("path"), message.path()},
                               {QStringLiteral("interface"), message.interface()},
                               {QStringLiteral("member"), message.member()},
                               {QStringLiteral("args"), args},
                               {QStringLiteral("sender"), message.service()}};
        // The call is written and flushed before the reply goes out, so a client holding its reply
        // can already find the line in the record file.
        m_record.write(QJsonDocument(call).toJson(QJsonDocument::Compact) + '\n');
        m_record.flush();

        // A member missing from the script gives an empty object, which falls through to an empty
        // reply.
        const QJsonObject answer = m_script.value(message.member()).toObject();
        if (answer.value(QStringLiteral("noreply")).toBool())
            return true;
        if (answer.contains(QStringLiteral("error"))) {
            const QJsonArray error = answer.value(QStringLiteral("error")).toArray();
            // The error array holds the D-Bus error name at index 0 and its message text at index
            // 1.
            connection.send(message.createErrorReply(error.at(0).toString(), error.at(1).toString()));
            return true;
        }
        QVariantList reply;
        const QJsonArray replyArgs = answer.value(QStringLiteral("reply")).toArray();
        for (const QJsonValue &value : replyArgs)
            reply.append(toDBus(value));
        connection.send(message.createReply(reply));
        return true;
    }

private:
    QJsonObject m_script;
    QFile m_record;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList names;
    QString recordPath;
    QString scriptPath;
    const QStringList args = app.arguments();
    // Arguments are read as flag/value pairs. An unknown flag skips its value too, and a last flag
    // without a value is ignored.
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args.at(i) == QLatin1String("--name"))
            names << args.at(i + 1);
        else if (args.at(i) == QLatin1String("--record"))
            recordPath = args.at(i + 1);
        else if (args.at(i) == QLatin1String("--script"))
            scriptPath = args.at(i + 1);
    }
    QJsonObject script;
    QFile scriptFile(scriptPath);
    // With no script path, or an unreadable or non-object file, the script stays empty and every
    // call gets an empty reply.
    if (scriptFile.open(QIODevice::ReadOnly))
        script = QJsonDocument::fromJson(scriptFile.readAll()).object();

    // Connects to the bus whose address is in DBUS_SYSTEM_BUS_ADDRESS, under the connection name
    // "fake".
    QDBusConnection bus = QDBusConnection::connectToBus(
        QString::fromUtf8(qgetenv("DBUS_SYSTEM_BUS_ADDRESS")), QStringLiteral("fake"));
    if (!bus.isConnected()) {
        std::fprintf(stderr, "fake service: no bus\n");
        return 2;
    }
    FakeObject object(script, recordPath);
    // SubPath routes calls on "/" and on every path below it to the one object, which lives on
    // main's stack until exec returns.
    if (!bus.registerVirtualObject(QStringLiteral("/"), &object, QDBusConnection::SubPath)) {
        std::fprintf(stderr, "fake service: cannot register object\n");
        return 2;
    }
    // Names are taken only after the object is registered, so a client that sees a name appear
    // finds an object answering on it.
    for (const QString &name : std::as_const(names)) {
        if (!bus.registerService(name)) {
            std::fprintf(stderr, "fake service: cannot own %s\n", qPrintable(name));
            return 2;
        }
    }
    std::printf("READY\n");
    // The flush is needed because stdout going into a pipe is buffered, and READY would otherwise
    // wait in the buffer.
    std::fflush(stdout);
    return app.exec();
}
