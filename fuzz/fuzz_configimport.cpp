// Configuration import: any file contents as fallback.ini (or one of the
// legacy INI files, which are read the same way), then the values the
// service reads from it, then the fallback mirror written from them.

#include "fuzzsupport.h"

#include "config/config.h"

#include <QDateTime>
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

// Qt keeps each INI file it read or wrote in memory and reads the file again
// only when its size or modification time differs from that copy. Inputs of
// one size follow each other within one tick of the file system clock, and a
// file Qt has just written is read back from its copy, not parsed: each file
// written here gets a modification time never used before, so every read
// parses the bytes on disk.
bool giveOwnTime(const QString &path)
{
    static qint64 serial = 0;
    QFile file(path);
    return file.open(QIODevice::ReadWrite)
            && file.setFileTime(QDateTime::fromSecsSinceEpoch(1000000000 + ++serial, Qt::UTC),
                                QFileDevice::FileModificationTime);
}

} // namespace

#ifdef VQ_LIBFUZZER
// Qt is built without frame pointers, so past the first frame inside Qt the
// fast unwinder reads stack contents as return addresses: nearly every
// allocation stack of a QSettings round trip comes out new, and ASan's stack
// depot, which is never freed, grows by some 8 KB an input, 2 GB after about
// 300,000 inputs. Two frames are still exact and keep the depot at a few
// hundred stacks; the exact unwinder would cost two thirds of the speed.
// A report still unwinds its own stack in full; only the allocation and free
// stacks it quotes are cut to two frames. ASAN_OPTIONS set by the caller wins.
extern "C" const char *__asan_default_options()
{
    return "malloc_context_size=2";
}
#endif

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
    vqfuzz::check(giveOwnTime(g_input), "input file time not set");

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
    vqfuzz::check(giveOwnTime(g_mirror), "mirror file time not set");
    config->loadDefaultSettings();
    vqfuzz::check(config->readFromFile(g_mirror), "mirror holds no values");
    vqfuzz::check(config->writeToFile(g_mirrorAgain, false), "mirror not written again");
    const QByteArray first = readAll(g_mirror);
    vqfuzz::check(first == readAll(g_mirrorAgain), "values changed through the mirror", first);
    return 0;
}
