// Configuration import: any file contents as fallback.ini (or one of the
// legacy INI files, which are read the same way), then the values the
// service reads from it, then the fallback mirror written from them.

#include "fuzzsupport.h"

#include "config/config.h"

#include <QDir>
#include <QFile>

namespace {

QString g_input;
QString g_mirror;
QString g_mirrorAgain;

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    vqfuzz::quietMessages();
    const QString data = vqfuzz::useTemporaryRoots();
    QDir().mkpath(data + QStringLiteral("/db"));
    g_input = data + QStringLiteral("/input.ini");
    g_mirror = data + QStringLiteral("/mirror.ini");
    g_mirrorAgain = data + QStringLiteral("/mirror-again.ini");
    Config::initialize(QStringLiteral("fenkBroker"), nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Config *config = Config::Instance();
    vqfuzz::check(config != nullptr, "no configuration store");
    if (!writeAll(g_input, vqfuzz::bytes(data, size)))
        return 0;

    config->loadDefaultSettings();
    config->readFromFile(g_input);

    // What the service reads of it at start.
    (void)config->getLogLevel();
    (void)config->getLoggingRules();
    (void)config->hasDebugLogLevel();
    (void)config->isUninitialized();
    (void)config->getBool(CONFIG_MQTT_ENABLE);
    (void)config->getInt(CONFIG_MQTT_PORT);
    (void)config->getString(CONFIG_SERVER);
    (void)config->getStringList(CONFIG_PROXY);

    // The mirror written from the imported values reads back to the same values.
    QFile::remove(g_mirror);
    QFile::remove(g_mirrorAgain);
    if (!config->writeToFile(g_mirror, false))
        return 0;
    config->loadDefaultSettings();
    vqfuzz::check(config->readFromFile(g_mirror), "mirror holds no values");
    vqfuzz::check(config->writeToFile(g_mirrorAgain, false), "mirror not written again");
    const QByteArray first = readAll(g_mirror);
    vqfuzz::check(first == readAll(g_mirrorAgain), "values changed through the mirror", first);
    return 0;
}
