// Runs configuration and path operations in a fresh process and prints their results
// as one JSON array, so that tests can check what happens once per process (first
// initialisation of the store, the first computation of a root).
//
//   vqconfigprobe <op> [args] <op> [args] ...
//
//   custom K V        add a custom default (before init)
//   init TOOL         Config::initialize(TOOL, custom defaults or null)
//   instance          whether Config::Instance() answers
//   get K             getString/getInt/getBool/getStringList of K
//   getm M K          the module forms of the getters
//   set K V | setm M K V | save | reload
//   state             fallback/writable/uninitialized flags of the store
//   loglevel          getLogLevel()
//   thread M K        on a new thread: Instance(), getString(M, K) and the connection used
//   roots             install, data and cache roots
//   setenv N V | unsetenv N

#include "config/config.h"
#include "config/pathbuilder.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <cstdio>

namespace {

// Holds the pairs added by "custom" operations and hands them to Config::initialize as its custom
// defaults. QMap::insert replaces an earlier value, so a key given twice keeps only its last
// value.
class ProbeDefaults : public CustomConfig
{
public:
    QMap<QString, QVariant> defaults;
    QMap<QString, QVariant> getDefaultSettings() override { return defaults; }
};

// Reads one key through all four getters at once, so a single result shows how one stored value
// turns into text, number, flag and list; "op" carries the key (or "module/key"), which is what
// ProbeRun::find looks up.
QJsonObject valueOf(const QString &name, const QString &text, int number, bool flag, const QStringList &list)
{
    return QJsonObject{{QStringLiteral("op"), name},
                       {QStringLiteral("string"), text},
                       {QStringLiteral("int"), number},
                       {QStringLiteral("bool"), flag},
                       {QStringLiteral("list"), QJsonArray::fromStringList(list)}};
}

} // namespace

// Each argument names an operation, followed by as many of its own arguments as that operation
// takes. Results pile up in one array that is printed only after the last operation, so the order
// of the arguments is the order in which the store sees the calls.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    QJsonArray results;
    // Stays null unless a "custom" operation came earlier, and then "init" passes null. It is
    // created once, on the first "custom", and is never deleted while the process runs.
    ProbeDefaults *custom = nullptr;

    for (int i = 0; i < args.size(); ++i) {
        const QString op = args.at(i);
        // Returns the following argument and moves i past it. At the end of the list it returns an
        // empty QString and leaves i alone, so a trailing "get" reads the key "" instead of going
        // out of range.
        auto next = [&]() { return i + 1 < args.size() ? args.at(++i) : QString(); };
        if (op == QLatin1String("custom")) {
            const QString key = next();
            const QString value = next();
            if (!custom)
                custom = new ProbeDefaults;
            custom->defaults.insert(key, value);
        } else if (op == QLatin1String("init")) {
            // Passes custom as it is at this point; any "custom" that should count must come
            // before "init".
            Config::initialize(next(), custom);
        } else if (op == QLatin1String("instance")) {
            results.append(QJsonObject{{QStringLiteral("op"), op}, {QStringLiteral("bool"), Config::Instance() != nullptr}});
        } else if (op == QLatin1String("get")) {
            const QString key = next();
            // Instance() is used without a null check, so "get" and the other store operations
            // need an earlier "init".
            Config *c = Config::Instance();
            results.append(valueOf(key, c->getString(key), c->getInt(key), c->getBool(key), c->getStringList(key)));
        } else if (op == QLatin1String("getm")) {
            const QString module = next();
            const QString key = next();
            Config *c = Config::Instance();
            results.append(valueOf(module + QLatin1Char('/') + key, c->getString(module, key), c->getInt(module, key),
                                   c->getBool(module, key), c->getStringList(module, key)));
        } else if (op == QLatin1String("set")) {
            const QString key = next();
            // The value goes in as a QString; any conversion to a flag or a number is left to
            // Config.
            Config::Instance()->set(key, next());
        } else if (op == QLatin1String("setm")) {
            const QString module = next();
            const QString key = next();
            Config::Instance()->set(module, key, next());
        } else if (op == QLatin1String("save")) {
            results.append(QJsonObject{{QStringLiteral("op"), op}, {QStringLiteral("bool"), Config::Instance()->save()}});
        } else if (op == QLatin1String("reload")) {
            results.append(QJsonObject{{QStringLiteral("op"), op}, {QStringLiteral("bool"), Config::Instance()->reloadConfig()}});
        } else if (op == QLatin1String("state")) {
            Config *c = Config::Instance();
            results.append(QJsonObject{{QStringLiteral("op"), op},
                                       {QStringLiteral("fallback"), c->isUsingFallbackConfig()},
                                       {QStringLiteral("open"), c->isOpen()},
                                       {QStringLiteral("writable"), c->isWritable()},
                                       {QStringLiteral("uninitialized"), c->isUninitialized()}});
        } else if (op == QLatin1String("thread")) {
            const QString module = next();
            const QString key = next();
            // Taken on the main thread first, so the worker can report whether Instance() gave it
            // a connection with a different name.
            const QString mainConnection = Config::Instance()->getConnection().connectionName();
            QJsonObject result{{QStringLiteral("op"), op}};
            // The lambda captures result, module, key and mainConnection by reference; that holds
            // only because wait() below returns after the thread has finished.
            QThread *thread = QThread::create([&] {
                Config *c = Config::Instance();
                result.insert(QStringLiteral("string"), c->getString(module, key));
                result.insert(QStringLiteral("open"), c->isOpen());
                result.insert(QStringLiteral("writable"), c->isWritable());
                result.insert(QStringLiteral("ownConnection"), c->getConnection().connectionName() != mainConnection);
                // The worker closes its own connection before it ends; "mainOpen" afterwards shows
                // whether the main thread's connection is still open.
                c->closeConnection();
            });
            thread->start();
            thread->wait();
            delete thread;
            result.insert(QStringLiteral("mainOpen"), Config::Instance()->isOpen());
            results.append(result);
        } else if (op == QLatin1String("loglevel")) {
            // Reported as a plain number, which the tests compare as 0 to 4.
            results.append(QJsonObject{{QStringLiteral("op"), op}, {QStringLiteral("int"), int(Config::Instance()->getLogLevel())}});
        } else if (op == QLatin1String("roots")) {
            // PathBuilder returns std::string, hence fromStdString for each root.
            results.append(QJsonObject{{QStringLiteral("op"), op},
                                       {QStringLiteral("install"), QString::fromStdString(PathBuilder::getInstallRoot())},
                                       {QStringLiteral("data"), QString::fromStdString(PathBuilder::getDataRoot())},
                                       {QStringLiteral("cache"), QString::fromStdString(PathBuilder::getCacheRoot())},
                                       {QStringLiteral("shortcut"), QString::fromStdString(PathBuilder::getDefaultShortcutDirectory())},
                                       {QStringLiteral("policy"), QString::fromStdString(PathBuilder::getPolicyRoot())}});
        } else if (op == QLatin1String("setenv")) {
            const QString name = next();
            // Changes the environment of this process only, for the operations that follow.
            qputenv(name.toUtf8().constData(), next().toUtf8());
        } else if (op == QLatin1String("unsetenv")) {
            qunsetenv(next().toUtf8().constData());
        } else {
            // An unknown operation ends the run with exit code 2, before any JSON is written, so
            // stdout stays empty.
            std::fprintf(stderr, "unknown operation %s\n", qPrintable(op));
            return 2;
        }
    }
    // The whole array goes on a single compact line followed by a newline; the client parses only
    // the last line of stdout.
    std::fputs(QJsonDocument(results).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputs("\n", stdout);
    return 0;
}
