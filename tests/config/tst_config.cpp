/*
 * Tests Config in two ways: key lists, value conversions, log levels and box ids are checked on a
 * Config built in the test process, while everything that happens once per process (first creation
 * of config.db, merging of defaults, fallback.ini and legacy files, schema updates, threads,
 * permissions and log masking) runs in vqconfigprobe children started through runProbe. init()
 * gives each test function, and each data row, a fresh temporary directory; env() points the
 * child's data and install roots into it. After a run the test opens config.db itself through
 * onFile and reads fallback.ini with QSettings. start() puts "init" and Tool in front of every
 * operation list, so the store is always initialised for that one module.
 */
#include "config/config.h"

#include "configprobe_client.h"
#include "vqtest.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>

#include <memory>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The raw SQL below writes 'fenkBroker' literally, so it must match this value; groupOrder also
// relies on it sorting after "common".
const QString Tool = QStringLiteral("fenkBroker");

// One settings row as read back. synced is -1 when the column is NULL or no row matched, and
// exists stays false when nothing matched.
struct Row
{
    QString value;
    QString modified;
    int synced = -1;
    int type = 0;
    bool exists = false;
};

// Logs the failing statement, so that a failed QVERIFY in sql() shows which statement it was.
bool sqlOk(QSqlQuery &query, const QString &statement)
{
    const bool ok = query.exec(statement);
    if (!ok)
        qWarning() << "statement failed:" << statement;
    return ok;
}

// Runs work on the database file through a connection of its own.
template<typename Work>
void onFile(const QString &path, Work work)
{
    // A fixed connection name is used each time. The inner block ends db's lifetime before
    // removeDatabase, because Qt warns when a connection is removed while a QSqlDatabase still
    // refers to it. When open fails, work never runs, so row() returns exists false and
    // dbVersion() returns -2.
    const QString name = QStringLiteral("inspect");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        if (db.open()) {
            work(db);
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
}

void writeIni(const QString &path, const QList<QPair<QString, QString>> &entries)
{
    // Keys of the form "group/key" become [group] sections; plain keys such as those of the first
    // legacy file go into [General].
    QSettings ini(path, QSettings::IniFormat);
    for (const auto &entry : entries)
        ini.setValue(entry.first, entry.second);
    ini.sync();
}

mode_t modeOf(const QString &path)
{
    // lstat reports a link itself rather than its target. When the call fails, info stays zeroed,
    // so the mode reads 0 and the owner 0.
    struct stat info {};
    ::lstat(path.toUtf8().constData(), &info);
    // Keeps the permission bits, including setuid, setgid and sticky, and drops the file type
    // bits.
    return info.st_mode & 07777;
}

uid_t ownerOf(const QString &path)
{
    struct stat info {};
    ::lstat(path.toUtf8().constData(), &info);
    return info.st_uid;
}

} // namespace

class TestConfig : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_root;

    // The layout the child finds through VQ_DATA_ROOT: the database and fallback.ini live in
    // data/db.
    QString data() const { return m_root->path() + QStringLiteral("/data"); }
    QString dbDir() const { return data() + QStringLiteral("/db"); }
    QString dbPath() const { return dbDir() + QStringLiteral("/config.db"); }
    QString fallbackPath() const { return dbDir() + QStringLiteral("/fallback.ini"); }
    // 1 is vq<Tool>.conf, 2 is vq<Tool>_local.conf, and any other number is master.conf; in the
    // precedence test each file overrides the ones before it.
    QString legacy(int n) const
    {
        if (n == 1)
            return data() + QStringLiteral("/vq") + Tool + QStringLiteral(".conf");
        if (n == 2)
            return data() + QStringLiteral("/vq") + Tool + QStringLiteral("_local.conf");
        return data() + QStringLiteral("/master.conf");
    }

    // Starts from this process's environment, whose roots TempRoots already points into its own
    // directory, then moves the data and install roots into this test's directory. Passing an
    // empty rules string still sets QT_LOGGING_RULES, to empty.
    QProcessEnvironment env(const QString &rules = QString()) const
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("VQ_DATA_ROOT"), data());
        e.insert(QStringLiteral("VQ_INSTALL_ROOT"), m_root->path() + QStringLiteral("/install"));
        e.insert(QStringLiteral("VQ_DISABLE_LOGGER"), QStringLiteral("1"));
        e.insert(QStringLiteral("QT_LOGGING_RULES"), rules);
        return e;
    }

    ProbeRun start(const QStringList &ops, const QString &rules = QString(),
                   const std::function<void()> &childSetup = {}, const QString &ordinaryUserDir = QString())
    {
        // Operations that need custom defaults call runProbe directly instead, because "custom"
        // must come before "init".
        const ProbeRun run =
            runProbe(QStringList{QStringLiteral("init"), Tool} + ops, env(rules), childSetup, ordinaryUserDir);
        // The child's stderr is shown only for a failed run, to explain the failure.
        if (run.exitCode != 0)
            qWarning().noquote() << run.log;
        return run;
    }

    Row row(const QString &module, const QString &key)
    {
        Row r;
        onFile(dbPath(), [&](QSqlDatabase db) {
            QSqlQuery query(db);
            query.prepare("SELECT value, lastmodifieddate, synced, type FROM settings WHERE moduleKey = ? AND key = ?");
            query.addBindValue(module);
            query.addBindValue(key);
            if (query.exec() && query.next()) {
                r.exists = true;
                r.value = query.value(0).toString();
                r.modified = query.value(1).toString();
                // NULL is turned into -1 so that it stays distinct from a stored 0.
                r.synced = query.value(2).isNull() ? -1 : query.value(2).toInt();
                r.type = query.value(3).toInt();
            }
        });
        return r;
    }

    QStringList dump()
    {
        QStringList rows;
        onFile(dbPath(), [&](QSqlDatabase db) {
            QSqlQuery query(db);
            // Each row becomes "module|key|value|lastmodifieddate|synced", for example
            // "common|MQTT_PORT|1883||0"; the fixed order lets two dumps be compared with ==.
            query.exec("SELECT moduleKey, key, value, lastmodifieddate, synced FROM settings ORDER BY moduleKey, key");
            while (query.next()) {
                QStringList fields;
                for (int i = 0; i < 5; ++i)
                    fields << query.value(i).toString();
                rows << fields.join('|');
            }
        });
        return rows;
    }

    // QVERIFY inside the lambda returns only from the lambda: the failure is recorded and the rest
    // of the batch is skipped, but the calling test goes on.
    void sql(const QStringList &statements)
    {
        onFile(dbPath(), [&](QSqlDatabase db) {
            QSqlQuery query(db);
            for (const QString &statement : statements)
                QVERIFY(sqlOk(query, statement));
        });
    }

    int dbVersion()
    {
        // -2 remains when the file could not be opened.
        int version = -2;
        onFile(dbPath(), [&](QSqlDatabase db) { version = VqSqlDatabase::getDatabaseVersion(db); });
        return version;
    }

    // A database at the given schema version, as an older program left it.
    void makeOldDatabase(int version, bool withAccessMode)
    {
        // %1 becomes the accessmode column or nothing, which gives tables with and without that
        // column. The SERVER row carries a local time stamp without a zone and the MQTT_HOST row
        // an empty one; updateSteps follows both.
        QString create = QStringLiteral(
                "CREATE TABLE settings (key TEXT not null, value TEXT, defaultvalue TEXT, minvalue TEXT, maxvalue TEXT, "
                "label TEXT, synced INTEGER, lastmodifieddate TEXT, type INTEGER default 0, editmode INTEGER default 0, "
                "description TEXT, possiblevalues TEXT, source TEXT,sectionKey TEXT, sectionName TEXT, moduleKey TEXT "
                "not null, moduleName TEXT, moduleDescription TEXT%1, PRIMARY KEY(key, moduleKey))");
        create = create.arg(withAccessMode ? QStringLiteral(", accessmode INTEGER default 0") : QString());
        sql({create, "CREATE TABLE version (ver INTEGER)", QStringLiteral("INSERT INTO version VALUES (%1)").arg(version),
             "INSERT INTO settings (key, value, moduleKey, lastmodifieddate) VALUES ('SERVER', 'old.example', 'common', "
             "'2020-01-01T10:00:00.000')",
             "INSERT INTO settings (key, value, moduleKey, lastmodifieddate) VALUES ('MQTT_HOST', 'h', 'common', '')"});
    }

    // The first result whose "op" equals op; for "get" that is the key, for "getm" it is
    // "module/key".
    static QJsonObject value(const ProbeRun &run, const QString &op) { return run.find(op); }

private slots:
    void initTestCase()
    {
        // The logger would take over Qt's message handler that QTest relies on.
        qputenv("VQ_DISABLE_LOGGER", "1");
    }

    void init()
    {
        // Replacing the pointer deletes the previous directory, so no test function or data row
        // sees another's files.
        m_root = std::make_unique<QTemporaryDir>();
        // Creates data/db, the folder in which the store places config.db and fallback.ini.
        QVERIFY(QDir().mkpath(dbDir()));
    }

    // ---- Keys, modules and conversions (no database needed) ---------------------------

    void commonKeys_data()
    {
        // The check is case-sensitive ("mqtt_host" is not common) and uses the text of the
        // constants: "USE_SYSTEMPROXY" is not common because CONFIG_USE_SYSTEMPROXY holds
        // "USE_SYSTEM_PROXY", as commonKeys also asserts.
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("common");
        for (const QString &key : {CONFIG_BOXID, CONFIG_SERVER, CONFIG_HTTPS, CONFIG_PROXY, CONFIG_PROXY_USER,
                                   CONFIG_PROXY_PASS, CONFIG_USE_SYSTEMPROXY, CONFIG_USE_CMSPROXY_AS_WEBPROXY,
                                   CONFIG_WEBPROXY, CONFIG_WEBPROXY_USER, CONFIG_WEBPROXY_PASS, CONFIG_OFFLINE_PLAYER,
                                   CONFIG_IGNORE_SSL_ERRORS, CONFIG_UPDATE_HOSTS_TABLE, CONFIG_MQTT_ENABLE,
                                   CONFIG_MQTT_HOST, CONFIG_MQTT_PORT, CONFIG_PEER_DOWNLOAD_ENABLE,
                                   CONFIG_PEER_DOWNLOAD_MIN_FILESIZE, CONFIG_ORVELLINE_HUB_ENABLE, CONFIG_EPAPER_ENABLE})
            QTest::newRow(qPrintable(key)) << key << true;
        QTest::newRow("LOGLEVEL") << "LOGLEVEL" << false;
        QTest::newRow("LOGRULES") << "LOGRULES" << false;
        QTest::newRow("DOWNLOAD_LIMIT") << "DOWNLOAD_LIMIT" << false;
        QTest::newRow("DOWNLOAD_LIMIT_SLOT") << "DOWNLOAD_LIMIT_SLOT" << false;
        QTest::newRow("USE_SYSTEMPROXY") << "USE_SYSTEMPROXY" << false;
        QTest::newRow("lower case") << "mqtt_host" << false;
        QTest::newRow("empty") << "" << false;
    }

    void commonKeys()
    {
        QFETCH(QString, key);
        QFETCH(bool, common);
        Config config;
        QCOMPARE(config.isCommonSetting(key), common);
        QCOMPARE(CONFIG_USE_SYSTEMPROXY, QStringLiteral("USE_SYSTEM_PROXY"));
    }

    void conversions_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("flag");
        QTest::addColumn<int>("number");
        QTest::addColumn<QStringList>("list");
        // Worked cases: getBool is false for empty, "0", "false" and "False" and true otherwise
        // ("yes", "12ab", "-42"); getInt gives 0 for text that is not a whole number ("12ab");
        // getStringList splits on '|' and keeps empty parts, so "a.debug=true||b=false|" yields
        // four items, the second and the last empty.
        QTest::newRow("bool true") << QVariant(true) << "true" << true << 1 << QStringList{"true"};
        QTest::newRow("bool false") << QVariant(false) << "false" << false << 0 << QStringList{"false"};
        QTest::newRow("int") << QVariant(1883) << "1883" << true << 1883 << QStringList{"1883"};
        QTest::newRow("int zero") << QVariant(0) << "0" << false << 0 << QStringList{"0"};
        QTest::newRow("text False") << QVariant("False") << "False" << false << 0 << QStringList{"False"};
        QTest::newRow("text 0") << QVariant("0") << "0" << false << 0 << QStringList{"0"};
        QTest::newRow("text yes") << QVariant("yes") << "yes" << true << 0 << QStringList{"yes"};
        QTest::newRow("text 1") << QVariant("1") << "1" << true << 1 << QStringList{"1"};
        QTest::newRow("text empty") << QVariant(QString()) << "" << false << 0 << QStringList{""};
        QTest::newRow("text number") << QVariant("-42") << "-42" << true << -42 << QStringList{"-42"};
        QTest::newRow("text not a number") << QVariant("12ab") << "12ab" << true << 0 << QStringList{"12ab"};
        QTest::newRow("rules") << QVariant("a.debug=true||b=false|") << "a.debug=true||b=false|" << true << 0
                               << QStringList{"a.debug=true", "", "b=false", ""};
    }

    void conversions()
    {
        QFETCH(QVariant, stored);
        QFETCH(QString, text);
        QFETCH(bool, flag);
        QFETCH(int, number);
        QFETCH(QStringList, list);
        Config config;
        config.set("KEY", stored);
        QCOMPARE(config.getString("KEY"), text);
        QCOMPARE(config.getBool("KEY"), flag);
        QCOMPARE(config.getInt("KEY"), number);
        QCOMPARE(config.getStringList("KEY"), list);
    }

    void unknownKey()
    {
        Config config;
        // ignoreMessage consumes one matching message per registration, and each of the five
        // getters below warns once, so five are registered.
        for (int i = 0; i < 5; ++i)
            QTest::ignoreMessage(QtWarningMsg, "Trying to get unknown setting 'DOWNLOAD_LIMIT'");
        QCOMPARE(config.getString(CONFIG_DOWNLOAD_LIMIT), QString());
        // An unknown key reads as -1, while an existing key whose text is not a number reads as 0,
        // and its list is one empty string.
        QCOMPARE(config.getInt(CONFIG_DOWNLOAD_LIMIT), -1);
        QCOMPARE(config.getBool(CONFIG_DOWNLOAD_LIMIT), false);
        QCOMPARE(config.getStringList(CONFIG_DOWNLOAD_LIMIT), QStringList{QString()});
        QCOMPARE(config.getValue(CONFIG_DOWNLOAD_LIMIT), QVariant(QString()));
    }

    void logLevel_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("level");
        QTest::addColumn<bool>("debug");
        // The text is matched without regard to case: DEBUG is 4, down to ERROR at 0. "ERR" and an
        // empty text are rejected with a warning and read as 4, yet hasDebugLogLevel is false for
        // them.
        QTest::newRow("debug") << "debug" << 4 << true;
        QTest::newRow("Info") << "Info" << 3 << false;
        QTest::newRow("NOTICE") << "NOTICE" << 2 << false;
        QTest::newRow("warning") << "warning" << 1 << false;
        QTest::newRow("ERROR") << "ERROR" << 0 << false;
        QTest::newRow("ERR") << "ERR" << 4 << false;
        QTest::newRow("empty") << "" << 4 << false;
    }

    void logLevel()
    {
        QFETCH(QString, text);
        QFETCH(int, level);
        QFETCH(bool, debug);
        Config config;
        config.set(CONFIG_LOGLEVEL, text);
        // Only a rejected text warns; here that case is the one with level 4 and no debug.
        if (level == 4 && !debug)
            QTest::ignoreMessage(QtWarningMsg,
                                 qPrintable(QStringLiteral("Trying to set invalid loglevel '%1'. "
                                                           "{DEBUG,INFO,NOTICE,WARNING,ERR}").arg(text)));
        QCOMPARE(int(config.getLogLevel()), level);
        QCOMPARE(config.hasDebugLogLevel(), debug);
    }

    void uninitializedBox_data()
    {
        QTest::addColumn<QString>("boxId");
        QTest::addColumn<bool>("uninitialized");
        // Only "init", "system" and the empty text count as uninitialized, compared
        // case-sensitively; getBoxId returns the text unchanged in every case.
        QTest::newRow("init") << "init" << true;
        QTest::newRow("system") << "system" << true;
        QTest::newRow("empty") << "" << true;
        QTest::newRow("INIT") << "INIT" << false;
        QTest::newRow("System") << "System" << false;
        QTest::newRow("a box") << "b0x-1" << false;
    }

    void uninitializedBox()
    {
        QFETCH(QString, boxId);
        QFETCH(bool, uninitialized);
        Config config;
        config.set(CONFIG_BOXID, boxId);
        QCOMPARE(config.isUninitialized(), uninitialized);
        QCOMPARE(config.getBoxId(), boxId);
    }

    void instanceBeforeInitialize()
    {
        // Nothing in the test process ever calls Config::initialize, so Instance() has nothing to
        // return.
        QVERIFY(!Config::Instance());
    }

    // ---- Start of the store -----------------------------------------------------------

    void firstAndSecondStart()
    {
        ProbeRun run = start({"get", "BOXID", "get", "HTTPS", "get", "MQTT_ENABLE", "get", "MQTT_HOST", "get",
                              "MQTT_PORT", "get", "LOGLEVEL", "get", "LOGRULES", "state"});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(value(run, "BOXID").value("string").toString(), QStringLiteral("init"));
        QCOMPARE(value(run, "HTTPS").value("bool").toBool(), true);
        QCOMPARE(value(run, "MQTT_ENABLE").value("bool").toBool(), false);
        QCOMPARE(value(run, "MQTT_HOST").value("string").toString(), QStringLiteral("127.0.0.1"));
        QCOMPARE(value(run, "MQTT_PORT").value("int").toInt(), 1883);
        QCOMPARE(value(run, "LOGLEVEL").value("string").toString(), QStringLiteral("NOTICE"));
        QCOMPARE(value(run, "LOGRULES").value("list").toArray(), QJsonArray{""});
        QVERIFY(value(run, "state").value("uninitialized").toBool());
        QVERIFY(value(run, "state").value("writable").toBool());
        // One first start on an empty folder writes this message twice.
        QCOMPARE(run.log.count("Settings table is empty. Using defaults."), 2);

        // Schema version 4 with 23 rows: 21 in module "common" and the tool's LOGLEVEL and
        // LOGRULES. Default rows carry an empty lastmodifieddate and synced 0.
        QCOMPARE(dbVersion(), 4);
        const QStringList rows = dump();
        QCOMPARE(rows.size(), 23);
        QCOMPARE(rows.filter(QRegularExpression("^common\\|")).size(), 21);
        QVERIFY(rows.contains(Tool + "|LOGLEVEL|NOTICE||0"));
        QVERIFY(rows.contains(Tool + "|LOGRULES|||0"));
        QVERIFY(rows.contains("common|USE_SYSTEM_PROXY|false||0"));
        QVERIFY(rows.contains("common|MQTT_PORT|1883||0"));
        // No fallback.ini is written while the box id is still "init".
        QVERIFY(!QFile::exists(fallbackPath()));
        onFile(dbPath(), [](QSqlDatabase db) { QVERIFY(db.record("settings").contains("accessmode")); });

        // Second start, nothing changed: no row is written.
        run = start({"get", "MQTT_ENABLE", "get", "UPDATE_HOSTS_TABLE"}, "config.info=true");
        QCOMPARE(run.exitCode, 0);
        // Info logging was turned on for this run, so the missing "Updated" and "Added" messages
        // mean that no write was attempted.
        QCOMPARE(dump(), rows);
        QVERIFY(!run.log.contains("Updated config setting"));
        QVERIFY(!run.log.contains("Added missing setting"));
        QCOMPARE(value(run, "MQTT_ENABLE").value("bool").toBool(), false);
        QCOMPARE(value(run, "UPDATE_HOSTS_TABLE").value("bool").toBool(), true);
        QVERIFY(!QFile::exists(fallbackPath()));

        // Once the box has an id, every start mirrors the values into fallback.ini.
        sql({"UPDATE settings SET value = 'box-1' WHERE key = 'BOXID'"});
        // With a real box id the store is no longer uninitialized, and this start writes
        // fallback.ini.
        run = start({"state"});
        QCOMPARE(run.exitCode, 0);
        QVERIFY(!value(run, "state").value("uninitialized").toBool());
        QVERIFY(QFile::exists(fallbackPath()));
        // The file has one group per module; BOXID sits only under "common" and is not repeated in
        // the tool's group.
        QSettings fallback(fallbackPath(), QSettings::IniFormat);
        QCOMPARE(fallback.value("common/BOXID").toString(), QStringLiteral("box-1"));
        QCOMPARE(fallback.value("common/MQTT_ENABLE").toString(), QStringLiteral("false"));
        QCOMPARE(fallback.value(Tool + "/LOGLEVEL").toString(), QStringLiteral("NOTICE"));
        QVERIFY(!fallback.contains(Tool + "/BOXID"));
    }

    void customDefaultReplacesBuiltIn()
    {
        // Both custom defaults come before "init": MQTT_HOST replaces the built-in value and is
        // stored in "common", while the new key EXTRA is stored under the tool.
        const ProbeRun run = runProbe({"custom", "MQTT_HOST", "10.0.0.1", "custom", "EXTRA", "x", "init", Tool, "get",
                                       "MQTT_HOST", "get", "EXTRA"},
                                      env());
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(value(run, "MQTT_HOST").value("string").toString(), QStringLiteral("10.0.0.1"));
        QCOMPARE(row("common", "MQTT_HOST").value, QStringLiteral("10.0.0.1"));
        QCOMPARE(row(Tool, "EXTRA").value, QStringLiteral("x"));
    }

    // Each source overrides the ones before it: built-in default, custom default,
    // fallback file, own rows, "common" rows, the three legacy files.
    void precedence()
    {
        QCOMPARE(start({}).exitCode, 0); // creates the database
        // The fallback file provides P2 to P5 for the tool, and a BOXID that the database row will
        // override.
        writeIni(fallbackPath(), {{Tool + "/P2", "fallback"}, {Tool + "/P3", "fallback"}, {Tool + "/P4", "fallback"},
                                  {Tool + "/P5", "fallback"}, {"common/BOXID", "from-fallback"}});
        sql({"INSERT INTO settings (key, value, moduleKey) VALUES ('P3', 'own', 'fenkBroker')",
             "INSERT INTO settings (key, value, moduleKey) VALUES ('P4', 'own', 'fenkBroker')",
             "INSERT INTO settings (key, value, moduleKey) VALUES ('P5', 'own', 'fenkBroker')",
             "INSERT INTO settings (key, value, moduleKey) VALUES ('P4', 'common', 'common')",
             "INSERT INTO settings (key, value, moduleKey) VALUES ('P5', 'common', 'common')",
             "UPDATE settings SET value = 'db-box' WHERE key = 'BOXID'"});
        writeIni(legacy(1), {{"P5", "legacy1"}, {"P6", "legacy1"}, {"P7", "legacy1"}});
        writeIni(legacy(2), {{"common/P6", "legacy2"}, {"common/P7", "legacy2"}});
        writeIni(legacy(3), {{Tool + "/P7", "master"}, {"other/P1", "ignored"}});

        // next() pairs the words as ("P1", "custom") and ("P2", "custom"): the word "custom"
        // serves both as operation and as value, so both custom defaults are "custom", and
        // fallback.ini then overrides P2.
        const ProbeRun run = runProbe({"custom", "P1", "custom", "custom", "P2", "custom", "init", Tool, "get", "P1",
                                       "get", "P2", "get", "P3", "get", "P4", "get", "P5", "get", "P6", "get", "P7",
                                       "get", "BOXID"},
                                      env());
        QCOMPARE(run.exitCode, 0);
        // Pn first appears in source n and in every source after it, so it shows the last of them
        // to win; for example P5 is in fallback.ini, the tool's rows, the common rows and legacy1
        // and reads "legacy1", and the "other" group of master.conf leaves P1 alone.
        const QStringList expected = {"custom", "fallback", "own", "common", "legacy1", "legacy2", "master"};
        for (int i = 0; i < expected.size(); ++i)
            QCOMPARE(value(run, QStringLiteral("P%1").arg(i + 1)).value("string").toString(), expected.at(i));
        // The database row "db-box" beats fallback.ini's "from-fallback".
        QCOMPARE(value(run, "BOXID").value("string").toString(), QStringLiteral("db-box"));

        // The program's duplicate of a common row is gone; the values were saved and the
        // legacy files removed after that.
        QVERIFY(!row(Tool, "P5").exists || row(Tool, "P5").value == "legacy1");
        QCOMPARE(row(Tool, "P6").value, QStringLiteral("legacy2"));
        // All three legacy files are deleted once their values have been saved.
        for (int n = 1; n <= 3; ++n)
            QVERIFY2(!QFile::exists(legacy(n)), qPrintable(legacy(n)));
    }

    void groupOrder_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("expected");
        // "fenkBroker" sorts after "common", so the tool's group wins; "Alpha" sorts before it, so
        // "common" wins. The "zzz" group sorts last but belongs to another program and is never
        // read.
        QTest::newRow("tool sorts after common") << Tool << "tool";
        QTest::newRow("tool sorts before common") << "Alpha" << "common";
    }

    // A key in both groups takes the value of the group whose name sorts later.
    void groupOrder()
    {
        QFETCH(QString, tool);
        QFETCH(QString, expected);
        writeIni(fallbackPath(), {{"common/K", "common"}, {tool + "/K", "tool"}, {"zzz/K", "other program"}});
        const ProbeRun run = runProbe({"init", tool, "get", "K"}, env());
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(value(run, "K").value("string").toString(), expected);
    }

    // Another program's group in fallback.ini is neither read nor removed.
    void fallbackKeepsOtherGroups()
    {
        QCOMPARE(start({}).exitCode, 0);
        // A real box id makes the next start rewrite fallback.ini; the other program's group is
        // written just before that start.
        sql({"UPDATE settings SET value = 'box-1' WHERE key = 'BOXID'"});
        writeIni(fallbackPath(), {{"otherTool/X", "1"}});
        QCOMPARE(start({}).exitCode, 0);
        QSettings fallback(fallbackPath(), QSettings::IniFormat);
        QCOMPARE(fallback.value("otherTool/X").toString(), QStringLiteral("1"));
        QCOMPARE(fallback.value("common/BOXID").toString(), QStringLiteral("box-1"));
        // The other group is kept in the file but not copied into the database.
        QVERIFY(!row("otherTool", "X").exists);
    }

    void moduleGetters()
    {
        QCOMPARE(start({}).exitCode, 0);
        sql({"INSERT INTO settings (key, value, moduleKey) VALUES ('X', '7', 'otherTool')"});
        const ProbeRun run = start({"getm", "common", "MQTT_PORT", "getm", "otherTool", "X", "getm", "otherTool",
                                    "MISSING", "getm", Tool, "DOWNLOAD_LIMIT"});
        QCOMPARE(run.exitCode, 0);
        // Worked cases: another module's "7" reads as 7; a missing key of another module reads as
        // empty, 0 (not -1), false and [""] and warns with the module's name; an unknown key of
        // the own module reads as -1, as in unknownKey.
        QCOMPARE(value(run, "common/MQTT_PORT").value("int").toInt(), 1883);
        QCOMPARE(value(run, "otherTool/X").value("int").toInt(), 7);
        const QJsonObject missing = value(run, "otherTool/MISSING");
        QCOMPARE(missing.value("string").toString(), QString());
        QCOMPARE(missing.value("int").toInt(), 0);
        QCOMPARE(missing.value("bool").toBool(), false);
        QCOMPARE(missing.value("list").toArray(), QJsonArray{""});
        QVERIFY(run.log.contains("Trying to get unknown setting 'MISSING' for module 'otherTool'"));
        QCOMPARE(value(run, Tool + "/DOWNLOAD_LIMIT").value("int").toInt(), -1);
        QVERIFY(run.log.contains("Trying to get unknown setting 'DOWNLOAD_LIMIT'"));
    }

    // A thread gets its own connection from Instance() and reads through it.
    void connectionPerThread()
    {
        QCOMPARE(start({}).exitCode, 0);
        // Inserted behind the store's back, so the worker can only get "seen" from the database.
        sql({"INSERT INTO settings (key, value, moduleKey) VALUES ('X', 'seen', 'otherTool')"});
        const ProbeRun run = start({"thread", "otherTool", "X"});
        QCOMPARE(run.exitCode, 0);
        const QJsonObject result = value(run, "thread");
        QCOMPARE(result.value("string").toString(), QStringLiteral("seen"));
        QVERIFY(result.value("open").toBool());
        QVERIFY(result.value("writable").toBool());
        QVERIFY(result.value("ownConnection").toBool());
        QVERIFY(result.value("mainOpen").toBool());
    }

    void setAndSave()
    {
        QCOMPARE(start({}).exitCode, 0);
        sql({"UPDATE settings SET value = 'box-1' WHERE key = 'BOXID'",
             "INSERT INTO settings (key, value, moduleKey, type) VALUES ('FLAG2', 'true', 'fenkBroker', 2)",
             "INSERT INTO settings (key, value, moduleKey, type) VALUES ('FLAG0', 'true', 'fenkBroker', 0)"});
        // FOO set in the own module reads back at once. setm with "otherTool" on HTTPS, a common
        // key, stores "false" in the "common" row, yet "get HTTPS" after the save still reads
        // "true". Y lands in otherTool's own row.
        const ProbeRun run = start({"set", "FOO", "bar", "get", "FOO", "setm", Tool, "BAR", "baz", "get", "BAR",
                                    "setm", "otherTool", "HTTPS", "false", "setm", "otherTool", "Y", "y",
                                    "set", "FLAG2", "1", "set", "FLAG0", "1", "save", "get", "HTTPS"});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(value(run, "FOO").value("string").toString(), QStringLiteral("bar"));
        QCOMPARE(value(run, "BAR").value("string").toString(), QString()); // write-only
        QVERIFY(value(run, "save").value("bool").toBool());
        QCOMPARE(value(run, "HTTPS").value("string").toString(), QStringLiteral("true"));

        QCOMPARE(row(Tool, "FOO").value, QStringLiteral("bar"));
        // A row created by set keeps an empty time stamp and synced 0.
        QCOMPARE(row(Tool, "FOO").modified, QString());
        QCOMPARE(row(Tool, "FOO").synced, 0);
        QCOMPARE(row(Tool, "BAR").value, QStringLiteral("baz"));
        QCOMPARE(row("common", "HTTPS").value, QStringLiteral("false"));
        QCOMPARE(row("otherTool", "Y").value, QStringLiteral("y"));
        // A boolean row gets "true" for "1", with a new time stamp; other rows keep "1".
        const Row flag2 = row(Tool, "FLAG2");
        QCOMPARE(flag2.value, QStringLiteral("true"));
        // The new stamp is ISO 8601 with milliseconds and ends in 'Z', that is, it is in UTC.
        QVERIFY(QDateTime::fromString(flag2.modified, Qt::ISODateWithMs).isValid());
        QVERIFY(flag2.modified.endsWith('Z'));
        QCOMPARE(row(Tool, "FLAG0").value, QStringLiteral("1"));

        QSettings fallback(fallbackPath(), QSettings::IniFormat);
        // The box id is set, so the save also copies the new value into fallback.ini.
        QCOMPARE(fallback.value(Tool + "/FOO").toString(), QStringLiteral("bar"));
    }

    void secondInitializeIsIgnored()
    {
        const ProbeRun run = runProbe({"instance", "init", Tool, "init", "otherTool", "instance", "getm", Tool,
                                       "LOGLEVEL", "getm", "otherTool", "LOGLEVEL"},
                                      env());
        QCOMPARE(run.exitCode, 0);
        // Read by position because both results have "op" equal to "instance", and find would
        // return only the first; the first is from before "init", the second from after it.
        QCOMPARE(run.at(0).value("bool").toBool(), false);
        QCOMPARE(run.at(1).value("bool").toBool(), true);
        QCOMPARE(value(run, Tool + "/LOGLEVEL").value("string").toString(), QStringLiteral("NOTICE"));
        // The second "init" names another module, but the store stays bound to the first: LOGLEVEL
        // exists only under Tool.
        QVERIFY(run.log.contains("Trying to get unknown setting 'LOGLEVEL' for module 'otherTool'"));
    }

    // ---- Failures -----------------------------------------------------------------------

    void unopenableDatabase_data()
    {
        QTest::addColumn<bool>("withFallback");
        QTest::newRow("fallback file") << true;
        QTest::newRow("no fallback file") << false;
    }

    void unopenableDatabase()
    {
        QFETCH(bool, withFallback);
        QVERIFY(QDir().mkpath(dbPath())); // a directory where the file should be
        if (withFallback)
            writeIni(fallbackPath(), {{"common/SERVER", "fb.example"}, {"common/BOXID", "box-fb"}});
        // A legacy file is present to show that it is neither read nor deleted while the database
        // cannot be opened.
        writeIni(legacy(1), {{"SERVER", "legacy.example"}});
        const ProbeRun run = start({"get", "SERVER", "get", "MQTT_PORT", "state"});
        QCOMPARE(run.exitCode, 0);
        // With the fallback file, SERVER comes from it and the legacy value never shows; without
        // it, SERVER reads empty. MQTT_PORT is 1883 in both cases.
        QCOMPARE(value(run, "state").value("fallback").toBool(), withFallback);
        QCOMPARE(value(run, "SERVER").value("string").toString(), withFallback ? QStringLiteral("fb.example") : QString());
        QCOMPARE(value(run, "MQTT_PORT").value("int").toInt(), 1883);
        QCOMPARE(run.log.contains("Using config settings from fallback.ini. Tools may not work as expected."),
                 withFallback);
        QCOMPARE(run.log.contains("Critical error! Reading fallback did not work either."), !withFallback);
        QVERIFY(QFile::exists(legacy(1)));
        if (withFallback) {
            QSettings fallback(fallbackPath(), QSettings::IniFormat);
            // The fallback file is not rewritten: it still holds only the two keys written above.
            QCOMPARE(fallback.allKeys().size(), 2);
        }
    }

    // A database the process may not write: every value is read, nothing is saved, and
    // the legacy file whose values could not be saved stays. Root writes any file, so the
    // store runs as an ordinary user.
    void readOnlyDatabase()
    {
        QCOMPARE(start({}).exitCode, 0);
        sql({"UPDATE settings SET value = 'box-1' WHERE key = 'BOXID'",
             "UPDATE settings SET value = 'ro.example' WHERE key = 'SERVER'"});
        writeIni(legacy(1), {{"MQTT_HOST", "legacy-host"}});
        const QStringList before = dump();
        // The database becomes read-only for everyone. The folders are opened to everyone so that
        // the ordinary user can reach them and would be allowed to delete the legacy file (0666),
        // so a legacy file that remains was kept on purpose.
        QVERIFY(::chmod(dbPath().toUtf8().constData(), 0444) == 0);
        for (const QString &dir : {m_root->path(), data(), dbDir()})
            QVERIFY(::chmod(dir.toUtf8().constData(), 0777) == 0);
        QVERIFY(::chmod(legacy(1).toUtf8().constData(), 0666) == 0);

        // The last argument makes runProbe run the child as an ordinary user, with the temporary
        // root as its working directory.
        const ProbeRun run = start({"get", "SERVER", "get", "MQTT_HOST", "state"}, QString(), {}, m_root->path());
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(value(run, "SERVER").value("string").toString(), QStringLiteral("ro.example"));
        // The legacy value is still read into memory although it cannot be saved.
        QCOMPARE(value(run, "MQTT_HOST").value("string").toString(), QStringLiteral("legacy-host"));
        QVERIFY(value(run, "state").value("open").toBool());
        QVERIFY(!value(run, "state").value("writable").toBool());
        QVERIFY(run.log.contains("config.db is not writable"));
        QVERIFY(run.log.contains("Won't save settings to non-writeable database"));
        // No fallback.ini appears, even though the box id is set.
        QVERIFY(!QFile::exists(fallbackPath()));
        QVERIFY(QFile::exists(legacy(1)));
        QCOMPARE(dump(), before);
    }

    // The values of a legacy file live only in memory until a save puts them into the
    // database: when that save fails, the file stays for the next start.
    void legacyFilesKeptWhenSaveFails()
    {
        QCOMPARE(start({}).exitCode, 0);
        // The trigger aborts any insert of NEWKEY, so the save that would also store the legacy
        // values fails as a whole.
        sql({"CREATE TRIGGER refuse BEFORE INSERT ON settings WHEN NEW.key = 'NEWKEY' "
             "BEGIN SELECT RAISE(ABORT, 'refused'); END"});
        writeIni(legacy(1), {{"NEWKEY", "v"}, {"SERVER", "legacy.example"}});
        writeIni(legacy(3), {{"common/MQTT_HOST", "m"}});
        ProbeRun run = start({"get", "NEWKEY"});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(value(run, "NEWKEY").value("string").toString(), QStringLiteral("v"));
        QVERIFY(run.log.contains("Unable to save config to db"));
        QVERIFY(QFile::exists(legacy(1)));
        QVERIFY(QFile::exists(legacy(3)));
        QCOMPARE(row("common", "SERVER").value, QString()); // rolled back

        sql({"DROP TRIGGER refuse"});
        // The trigger is gone, so this start saves the kept files' values and deletes both files;
        // SERVER, a common key, lands in "common" and NEWKEY under the tool.
        run = start({});
        QCOMPARE(run.exitCode, 0);
        QVERIFY(!QFile::exists(legacy(1)));
        QVERIFY(!QFile::exists(legacy(3)));
        QCOMPARE(row("common", "SERVER").value, QStringLiteral("legacy.example"));
        QCOMPARE(row(Tool, "NEWKEY").value, QStringLiteral("v"));
    }

    // ---- Schema updates -----------------------------------------------------------------

    void updateSteps_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<bool>("withAccessMode");
        QTest::addColumn<bool>("succeeds");
        // Version 1 without accessmode and version 3 with it both reach version 4; version 1 with
        // accessmode already present makes step 3 fail.
        QTest::newRow("from version 1") << 1 << false << true;
        QTest::newRow("from version 3") << 3 << true << true;
        QTest::newRow("step 3 fails") << 1 << true << false;
    }

    // Steps 3 and 4 run in one transaction; a failing step leaves version and rows alone.
    void updateSteps()
    {
        QFETCH(int, version);
        QFETCH(bool, withAccessMode);
        QFETCH(bool, succeeds);
        makeOldDatabase(version, withAccessMode);
        QProcessEnvironment e = env();
        e.insert("TZ", "XXX-1"); // one hour east of UTC
        const ProbeRun run = runProbe({"init", Tool, "get", "SERVER", "state"}, e);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(value(run, "SERVER").value("string").toString(), QStringLiteral("old.example"));
        // A failed update leaves the store unwritable for this run.
        QCOMPARE(value(run, "state").value("writable").toBool(), succeeds);
        QCOMPARE(dbVersion(), succeeds ? 4 : version);
        // With the clock one hour ahead of UTC, the local "2020-01-01T10:00:00.000" becomes
        // "2020-01-01T09:00:00.000Z"; an empty stamp stays empty, and after a failed update the
        // old stamp stays as it was.
        QCOMPARE(row("common", "SERVER").modified,
                 succeeds ? QStringLiteral("2020-01-01T09:00:00.000Z") : QStringLiteral("2020-01-01T10:00:00.000"));
        QCOMPARE(row("common", "MQTT_HOST").modified, QString());
        // After every row the accessmode column is there, whether a step added it or it was
        // already present.
        onFile(dbPath(), [](QSqlDatabase db) { QVERIFY(db.record("settings").contains("accessmode")); });
        if (!succeeds) {
            QVERIFY(run.log.contains("Failed to update to version 3"));
            QVERIFY(run.log.contains("Won't save settings to non-writeable database"));
        }
    }

    // ---- Secrets --------------------------------------------------------------------------

    void secretsNeverLogged()
    {
        QCOMPARE(start({}).exitCode, 0);
        // Secret values sit in a common database row, in a tool-only key, in fallback.ini and in
        // three set calls, while debug and info logging are on. None may reach the log, "***" must
        // appear in their place, and the ordinary SERVER value must still be logged.
        sql({"UPDATE settings SET value = 'box-1' WHERE key = 'BOXID'",
             "UPDATE settings SET value = 's3cret-proxy' WHERE key = 'PROXY_PASS'",
             "INSERT INTO settings (key, value, moduleKey) VALUES ('API_TOKEN', 's3cret-token', 'fenkBroker')"});
        writeIni(fallbackPath(), {{"common/WEBPROXY_PASS", "s3cret-web"}});
        const ProbeRun run = start({"set", "DAILY_SALT", "s3cret-salt", "set", "MySecret", "s3cret-mine", "set",
                                    "PROXY_PASS", "s3cret-new", "set", "SERVER", "visible.example", "save"},
                                   "config.debug=true;config.info=true");
        QCOMPARE(run.exitCode, 0);
        QVERIFY(!run.log.contains("s3cret"));
        QVERIFY(run.log.contains("***"));
        QVERIFY(run.log.contains("visible.example"));
        // Masking applies only to the log; the stored value is the real one.
        QCOMPARE(row("common", "PROXY_PASS").value, QStringLiteral("s3cret-new"));
    }

    // config.db and fallback.ini hold proxy passwords: owner and group only, handed to the
    // box user when running as root, and a link is never followed.
    void secretFilesArePrivate()
    {
        // The pre-existing fallback.ini is world-readable and holds a box id, so the start
        // rewrites it and both files must end at 0640.
        writeIni(fallbackPath(), {{"common/BOXID", "box-1"}});
        QVERIFY(::chmod(fallbackPath().toUtf8().constData(), 0644) == 0);
        QCOMPARE(start({}).exitCode, 0);
        QCOMPARE(modeOf(dbPath()), mode_t(0640));
        QCOMPARE(modeOf(fallbackPath()), mode_t(0640));
        if (::getuid() == 0) {
            // When the test runs as root, it expects the files to be handed to uid 1000.
            QCOMPARE(ownerOf(dbPath()), uid_t(1000));
            QCOMPARE(ownerOf(fallbackPath()), uid_t(1000));
        }

        // A fallback file that is a link: its target keeps owner and mode.
        const QString target = m_root->path() + "/elsewhere.ini";
        // The file moves elsewhere with mode 0600, and a link takes its place; the start must
        // change neither the owner nor the mode of the target.
        QVERIFY(QFile::rename(fallbackPath(), target));
        QVERIFY(::chown(target.toUtf8().constData(), ::getuid(), ::getgid()) == 0);
        QVERIFY(::chmod(target.toUtf8().constData(), 0600) == 0);
        QVERIFY(QFile::link(target, fallbackPath()));
        QCOMPARE(start({}).exitCode, 0);
        struct stat info {};
        // stat rather than lstat, so the target itself is checked, not the link.
        QVERIFY(::stat(target.toUtf8().constData(), &info) == 0);
        QCOMPARE(info.st_mode & 07777, mode_t(0600));
        QCOMPARE(info.st_uid, ::getuid());
    }

    // A fallback file that cannot be written is reported, and the save says so. The
    // child may create files but write no byte into them.
    void fallbackWriteFailureReported()
    {
        // The first start creates the database; after the box id is set, the second start writes
        // fallback.ini.
        QCOMPARE(start({}).exitCode, 0);
        sql({"UPDATE settings SET value = 'box-1' WHERE key = 'BOXID'"});
        QCOMPARE(start({}).exitCode, 0);
        QVERIFY(QFile::exists(fallbackPath()));
        // In the child, before the probe starts: a file size limit of 0 makes every write that
        // would grow a file fail, and SIGXFSZ is ignored so that such a write returns an error
        // instead of killing the process. Status 1 is QSettings::AccessError.
        const ProbeRun run = start({"save"}, QString(), [] {
            ::signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit {0, 0};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        });
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(value(run, "save").value("bool").toBool(), false);
        QVERIFY2(run.log.contains(QRegularExpression("Could not write settings to '.*fallback.ini' \\(status 1\\)")),
                 qPrintable(run.log));
        QSettings fallback(fallbackPath(), QSettings::IniFormat);
        // The failed write leaves the earlier contents of fallback.ini in place.
        QCOMPARE(fallback.value("common/BOXID").toString(), QStringLiteral("box-1"));
    }
};

// Sets up the temporary roots before QCoreApplication, so that no path is computed before they
// exist.
VQ_TEST_MAIN(TestConfig)
#include "tst_config.moc"
