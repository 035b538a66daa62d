/*
 * Tests the SQLite store base class through TestDb, a subclass that records in `calls` each
 * initial-creation (1) or update step that runs, and counts how often pre-open work runs. Before
 * each test, init makes a fresh temporary root and exports it as VQ_DATA_ROOT, so a store of kind
 * K lives at data/db/K.db. The file helpers open that path through a separate "inspect" connection
 * to read back the stored version, columns and row counts once the store has closed its own
 * connection. The tests cover versioned updates in one transaction, rollback on failure, failed
 * and read-only opens, per-thread and per-kind connections, file modes, and the boxid table
 * migration.
 */
#include "config/pathbuilder.h"
#include "config/vqsqldatabase.h"

#include "logcapture.h"
#include "ordinaryuser.h"
#include "vqtest.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The kind serves as both type name and file name, and the target is the version the store reports
// as current; steps added with addStep fill the base class's updateSteps by version.
class TestDb : public VqSqlDatabase
{
public:
    TestDb(const QString &kind, int target)
        : m_kind(kind), m_target(target)
    {
    }

    QString getDbTypeName() const override { return m_kind; }
    QString getDbFileName() const override { return m_kind; }
    int getCurrentDbVersion() const override { return m_target; }
    // retryOpen and readOnlyFileChild use this count to tell whether an open attempt got as far as
    // the pre-open work.
    void doPreOpenWork() override { ++preOpenCalls; }
    bool createInitialTables() override
    {
        // Logged as 1 so a new file's call list starts with 1 before the update steps. The IF NOT
        // EXISTS lets this succeed on an existing schema, which versionRowMissing relies on to
        // keep its rows.
        calls << 1;
        QSqlQuery query(getConnection());
        return query.exec(QStringLiteral("CREATE TABLE if not exists items (id INTEGER, name TEXT, PRIMARY KEY(id))"));
    }

    void addStep(int version, std::function<bool(QSqlDatabase)> step)
    {
        // The wrapper logs the version before the step runs, so `calls` shows attempted steps,
        // including the one that fails. It captures this, so steps must not run after the TestDb
        // is gone.
        updateSteps.insert(version, [this, version, step] {
            calls << version;
            return step(getConnection());
        });
    }

    using VqSqlDatabase::keepWhenReadOnly;
    using VqSqlDatabase::retryOpen;
    using VqSqlDatabase::getConnectionName;

    QList<int> calls;
    int preOpenCalls = 0;

private:
    QString m_kind;
    int m_target;
};

// Only success or failure is reported; the query's error text is dropped.
bool exec(QSqlDatabase db, const QString &statement)
{
    QSqlQuery query(db);
    return query.exec(statement);
}

// Runs statements on the file through a connection of its own.
void onFile(const QString &path, const std::function<void(QSqlDatabase)> &work)
{
    // The fixed name allows one inspection at a time. The inner scope destroys the QSqlDatabase
    // handle before removeDatabase, since Qt warns about removing a connection that is still in
    // use.
    const QString name = QStringLiteral("inspect");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        QVERIFY(db.open());
        work(db);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

int fileVersion(const QString &path)
{
    // Stays -2 only if the callback never ran. The tests expect -1 for a file that has no version
    // table, such as a file that opening has just created.
    int version = -2;
    onFile(path, [&](QSqlDatabase db) { version = VqSqlDatabase::getDatabaseVersion(db); });
    return version;
}

QStringList columnsOf(const QString &path, const QString &table)
{
    // Comes back empty when the table does not exist, because the record then has no fields.
    QStringList columns;
    onFile(path, [&](QSqlDatabase db) {
        const QSqlRecord record = db.record(table);
        for (int i = 0; i < record.count(); ++i)
            columns << record.fieldName(i);
    });
    return columns;
}

int rowCount(const QString &path, const QString &table)
{
    // Stays -1 when the table is missing and the query fails; the tests use -1 to show that a
    // table is absent.
    int count = -1;
    onFile(path, [&](QSqlDatabase db) {
        QSqlQuery query(db);
        if (query.exec(QStringLiteral("SELECT count(*) FROM %1").arg(table)) && query.next())
            count = query.value(0).toInt();
    });
    return count;
}

// A file at the given version with the items table and, optionally, rows.
void makeFile(const QString &path, int version, int rows = 0)
{
    // The plain CREATE TABLE statements need a path that does not already hold these tables. Rows
    // are named after their ids: 2 rows gives (0, 'n0') and (1, 'n1').
    onFile(path, [&](QSqlDatabase db) {
        QVERIFY(exec(db, QStringLiteral("CREATE TABLE items (id INTEGER, name TEXT, PRIMARY KEY(id))")));
        QVERIFY(exec(db, QStringLiteral("CREATE TABLE version (ver INTEGER)")));
        QVERIFY(exec(db, QStringLiteral("INSERT INTO version (ver) VALUES (%1)").arg(version)));
        for (int i = 0; i < rows; ++i)
            QVERIFY(exec(db, QStringLiteral("INSERT INTO items (id, name) VALUES (%1, 'n%1')").arg(i)));
    });
}

mode_t modeOf(const QString &path)
{
    // lstat looks at a link itself rather than at its target. The stat result is not checked, so a
    // missing path reads as mode 0.
    struct stat info {};
    ::lstat(path.toUtf8().constData(), &info);
    // The 07777 mask drops the file-type bits and keeps the permission, setuid, setgid and sticky
    // bits; a regular file with mode 0100644 gives 0644.
    return info.st_mode & 07777;
}

} // namespace

class TestVqSqlDatabase : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_root;
    // Never reset between test functions, so each test gets a kind not used before in this
    // process. That matters because instances of one kind share a connection.
    int m_counter = 0;

    QString dataRoot() const { return m_root->path() + QStringLiteral("/data"); }
    QString nextKind() { return QStringLiteral("store%1").arg(++m_counter); }
    // For example, kind "store3" maps to <temp>/data/db/store3.db.
    QString pathOf(const QString &kind) const { return dataRoot() + QStringLiteral("/db/") + kind + QStringLiteral(".db"); }

private slots:
    void init()
    {
        // QtTest calls init before every test function. Replacing the pointer deletes the previous
        // QTemporaryDir and its files, and the variable is set before any store is built.
        m_root = std::make_unique<QTemporaryDir>();
        QVERIFY(QDir().mkpath(dataRoot() + QStringLiteral("/db")));
        qputenv("VQ_DATA_ROOT", dataRoot().toUtf8());
    }

    void newFile()
    {
        LogCapture log("sqliteDb");
        // Target 3 with a missing file: creation logs 1, then steps 2 and 3 run, moving the file
        // from version 0 to 3.
        TestDb db(nextKind(), 3);
        db.addStep(2, [](QSqlDatabase c) { return exec(c, "ALTER TABLE items ADD COLUMN extra TEXT"); });
        db.addStep(3, [](QSqlDatabase c) { return exec(c, "INSERT INTO items (id, name) VALUES (1, 'one')"); });
        db.connectToDatabase();
        QVERIFY(db.isOpen());
        QVERIFY(db.isWritable());
        QCOMPARE(db.calls, QList<int>({1, 2, 3}));
        QCOMPARE(db.getConnection().databaseName(),
                 QString::fromStdString(PathBuilder::getDatabase(db.getDbFileName().toStdString())));
        QVERIFY(log.contains(QtInfoMsg, QStringLiteral("Updating %1 database from version 0 to 3.").arg(db.getDbTypeName())));
        db.closeConnection();

        const QString path = pathOf(db.getDbFileName());
        QCOMPARE(fileVersion(path), 3);
        QCOMPARE(columnsOf(path, "items"), QStringList({"id", "name", "extra"}));
        QCOMPARE(rowCount(path, "items"), 1);
        // Masking with 0644 lets extra bits pass; only owner read/write and group/other read are
        // required.
        QCOMPARE(modeOf(path) & 0644, mode_t(0644));
        // As root the test expects the new file to belong to uid 1000 rather than to root.
        if (::getuid() == 0) {
            struct stat info {};
            ::stat(path.toUtf8().constData(), &info);
            QCOMPARE(info.st_uid, uid_t(1000));
        }
    }

    void fileAtTargetIsLeftAlone()
    {
        const QString kind = nextKind();
        makeFile(pathOf(kind), 2, 1);
        LogCapture log("sqliteDb");
        TestDb db(kind, 2);
        // The step fails if it runs, so the empty call list shows that a file already at the
        // target version gets no update at all.
        db.addStep(2, [](QSqlDatabase) { return false; });
        db.connectToDatabase();
        QVERIFY(db.isOpen());
        QVERIFY(db.isWritable());
        QVERIFY(db.calls.isEmpty());
        QVERIFY(!log.containsText(QStringLiteral("Updating")));
        db.closeConnection();
        QCOMPARE(fileVersion(pathOf(kind)), 2);
    }

    void versionRowMissing_data()
    {
        // Each row removes the stored version a different way; in all three the store treats the
        // file as new.
        QTest::addColumn<QString>("setup");
        QTest::newRow("no version table") << "DROP TABLE version";
        QTest::newRow("empty version table") << "DELETE FROM version";
        QTest::newRow("null version") << "UPDATE version SET ver = NULL";
    }

    // Treated as a new file: step 1 runs again on the existing schema.
    void versionRowMissing()
    {
        QFETCH(QString, setup);
        const QString kind = nextKind();
        makeFile(pathOf(kind), 2, 2);
        onFile(pathOf(kind), [&](QSqlDatabase c) { QVERIFY(exec(c, setup)); });
        TestDb db(kind, 2);
        db.addStep(2, [](QSqlDatabase) { return true; });
        db.connectToDatabase();
        QVERIFY(db.isWritable());
        QCOMPARE(db.calls, QList<int>({1, 2}));
        db.closeConnection();
        QCOMPARE(fileVersion(pathOf(kind)), 2);
        // Both rows survive because step 1 creates the table only if it is missing.
        QCOMPARE(rowCount(pathOf(kind), "items"), 2);
    }

    void newerFileIsUsedAsItIs()
    {
        const QString kind = nextKind();
        makeFile(pathOf(kind), 9);
        // ignoreMessage also makes the test fail if this critical line is never logged. With
        // version 9 above the target of 2, no step runs and the file keeps version 9.
        QTest::ignoreMessage(QtCriticalMsg,
                             "Existing database version 9 is higher than expected (max: 2). This might lead to severe errors");
        TestDb db(kind, 2);
        db.connectToDatabase();
        QVERIFY(db.isOpen());
        QVERIFY(db.isWritable());
        QVERIFY(db.calls.isEmpty());
        db.closeConnection();
        QCOMPARE(fileVersion(pathOf(kind)), 9);
    }

    void versionsWithoutStepAreSkipped()
    {
        const QString kind = nextKind();
        makeFile(pathOf(kind), 1);
        TestDb db(kind, 4);
        // From version 1 to 4 with steps only for 3 and 4: version 2 has no step and is passed
        // over, and the stored version still ends at 4.
        db.addStep(3, [](QSqlDatabase c) { return exec(c, "ALTER TABLE items ADD COLUMN three TEXT"); });
        db.addStep(4, [](QSqlDatabase c) { return exec(c, "ALTER TABLE items ADD COLUMN four TEXT"); });
        db.connectToDatabase();
        QCOMPARE(db.calls, QList<int>({3, 4}));
        db.closeConnection();
        QCOMPARE(fileVersion(pathOf(kind)), 4);
        QCOMPARE(columnsOf(pathOf(kind), "items"), QStringList({"id", "name", "three", "four"}));
    }

    void failingStepRollsBack_data()
    {
        QTest::addColumn<int>("failing");
        QTest::addColumn<bool>("keep");
        QTest::newRow("middle step, keep") << 3 << true;
        QTest::newRow("middle step, remove") << 3 << false;
        QTest::newRow("last step, keep") << 4 << true;
        QTest::newRow("last step, remove") << 4 << false;
    }

    // Every step runs in one transaction: a failure undoes the steps before it and
    // leaves the stored version as it was.
    void failingStepRollsBack()
    {
        QFETCH(int, failing);
        QFETCH(bool, keep);
        const QString kind = nextKind();
        makeFile(pathOf(kind), 1, 1);
        LogCapture log("sqliteDb");
        TestDb db(kind, 4);
        db.keepWhenReadOnly = keep;
        db.addStep(2, [](QSqlDatabase c) {
            return exec(c, "ALTER TABLE items ADD COLUMN two TEXT") && exec(c, "INSERT INTO items (id) VALUES (99)");
        });
        // With failing = 3, step 2 has already added a column and row 99 when step 3 fails. With
        // failing = 4, table three also exists before step 4 fails. Either way, the checks below
        // find the file back at version 1 with one row.
        db.addStep(3, [failing](QSqlDatabase c) { return failing != 3 && exec(c, "CREATE TABLE three (x INTEGER)"); });
        db.addStep(4, [](QSqlDatabase) { return false; });
        db.connectToDatabase();

        QCOMPARE(db.isOpen(), keep);
        QVERIFY(!db.isWritable());
        QVERIFY(log.contains(QtWarningMsg, QStringLiteral("Failed to update to version %1").arg(failing)));
        QVERIFY(log.contains(QtCriticalMsg,
                             QStringLiteral("Error checking/updating database version of db: %1.").arg(kind)));
        // This message appears only when failing is 3, not when the last step fails.
        QCOMPARE(log.contains(QtCriticalMsg, QStringLiteral("Failed to update %1 database to version 4").arg(kind)),
                 failing < 4);
        // Without keepWhenReadOnly the store is closed and reported as not readable; with it, the
        // store stays open but read-only.
        QCOMPARE(log.contains(QtWarningMsg, QStringLiteral("%1.db is not readable").arg(kind)), !keep);
        if (keep) {
            QSqlQuery query(db.getConnection());
            QVERIFY(query.exec("SELECT count(*) FROM items") && query.next());
            QCOMPARE(query.value(0).toInt(), 1);
        }
        db.closeConnection();

        QCOMPARE(fileVersion(pathOf(kind)), 1);
        QCOMPARE(columnsOf(pathOf(kind), "items"), QStringList({"id", "name"}));
        QCOMPARE(rowCount(pathOf(kind), "items"), 1);
        QCOMPARE(rowCount(pathOf(kind), "three"), -1);
    }

    void failedNewFileStaysEmpty()
    {
        const QString kind = nextKind();
        TestDb db(kind, 2);
        // The failing step 2 also undoes the initial creation: the checks find neither a version
        // table nor an items table in the file.
        db.addStep(2, [](QSqlDatabase) { return false; });
        db.connectToDatabase();
        QVERIFY(!db.isOpen());
        QCOMPARE(fileVersion(pathOf(kind)), -1);
        QCOMPARE(rowCount(pathOf(kind), "items"), -1);
    }

    void retryOpen_data()
    {
        QTest::addColumn<bool>("retry");
        QTest::newRow("retry") << true;
        QTest::newRow("no retry") << false;
    }

    void retryOpen()
    {
        QFETCH(bool, retry);
        // With the directory gone, SQLite cannot create the file, so every open in this test fails
        // until the directory is made again.
        QVERIFY(QDir(dataRoot() + "/db").removeRecursively()); // the open cannot create the file
        LogCapture log("sqliteDb");
        TestDb db(nextKind(), 1);
        db.retryOpen = retry;
        db.connectToDatabase();
        QVERIFY(!db.isOpen());
        QVERIFY(log.containsText(QStringLiteral("Could not open %1.db: ").arg(db.getDbFileName())));
        db.connectToDatabase();
        db.connectToDatabase();
        // With retryOpen, each of the three calls attempts the open again and runs pre-open work;
        // without it, the first failure is remembered and later calls do nothing.
        QCOMPARE(db.preOpenCalls, retry ? 3 : 1);

        // deinit forgets the failure; the directory now exists.
        QVERIFY(QDir().mkpath(dataRoot() + "/db"));
        // deinit clears the remembered failure, so the next connect tries again and succeeds now
        // that the directory exists.
        db.deinit();
        db.connectToDatabase();
        QVERIFY(db.isOpen());
        QVERIFY(db.isWritable());
        db.closeConnection();
    }

    // Other stores that open on this thread while an update runs (a step that reads
    // the configuration, say) must not lose what the failed open records.
    void storesOpenedDuringUpdate()
    {
        const QString otherKind = nextKind();
        std::vector<std::unique_ptr<TestDb>> others;
        TestDb db(nextKind(), 2);
        db.retryOpen = false;
        // The step opens 300 stores of another kind on this thread while db's update runs, then
        // fails. The checks afterwards show that db's recorded failure survived those nested
        // opens.
        db.addStep(2, [&](QSqlDatabase) {
            for (int i = 0; i < 300; ++i) {
                others.push_back(std::make_unique<TestDb>(otherKind, 1));
                others.back()->connectToDatabase();
            }
            return false;
        });
        db.connectToDatabase();
        QVERIFY(!db.isOpen());
        QVERIFY(others.back()->isWritable());
        db.connectToDatabase(); // the failure is remembered: no second attempt
        QCOMPARE(db.calls, QList<int>({1, 2}));
        QCOMPARE(db.preOpenCalls, 1);
        // Instances of one kind share one connection on this thread, so closing the first closes
        // it for all of them.
        others.front()->closeConnection();
    }

    void oneConnectionPerThread()
    {
        TestDb db(nextKind(), 1);
        db.connectToDatabase();
        const QString mainName = db.getConnection().connectionName();

        QString threadName;
        bool threadOpen = false;
        bool threadWritable = false;
        bool sawMainConnection = true;
        // Captures by reference; this is only sound because wait returns before these variables
        // are read.
        QThread *thread = QThread::create([&] {
            // Checked before the worker connects: it must not see the main thread's connection
            // name.
            sawMainConnection = db.getConnectionName() == mainName;
            db.connectToDatabase();
            threadName = db.getConnection().connectionName();
            threadOpen = db.isOpen();
            threadWritable = db.isWritable();
            QSqlQuery query(db.getConnection());
            query.exec("INSERT INTO items (id, name) VALUES (7, 'thread')");
            // Finishing the query first means the connection is not closed while a statement is
            // still active.
            query.finish();
            db.closeConnection();
        });
        thread->start();
        QVERIFY(thread->wait(20000));
        delete thread;

        QVERIFY(!sawMainConnection);
        QVERIFY(threadOpen);
        QVERIFY(threadWritable);
        QVERIFY(threadName != mainName);
        // Per-thread names start with the type name followed by "_{".
        QVERIFY(threadName.startsWith(db.getDbTypeName() + QStringLiteral("_{")));
        QVERIFY(db.isOpen()); // the main thread's connection is untouched
        QSqlQuery query(db.getConnection());
        // Row 7 was written by the worker through its own connection; reading it here shows that
        // both connections use the same file.
        QVERIFY(query.exec("SELECT name FROM items WHERE id = 7") && query.next());
        QCOMPARE(query.value(0).toString(), QStringLiteral("thread"));
        query.finish();
        db.closeConnection();
    }

    void instancesOfOneKindShareTheConnection()
    {
        const QString kind = nextKind();
        TestDb first(kind, 1);
        TestDb second(kind, 1);
        first.connectToDatabase();
        QCOMPARE(second.getConnectionName(), first.getConnectionName());
        QVERIFY(second.isOpen());
        // The connection is shared per kind, but each instance tracks its own writable state per
        // thread.
        QVERIFY(!second.isWritable()); // its own state was never set on this thread
        second.closeConnection();
        QVERIFY(!first.isOpen()); // a closed connection is registered again, unopened
        first.closeConnection();
        first.connectToDatabase();
        QVERIFY(first.isOpen());
        QCOMPARE(first.getConnection().connectionName(), second.getConnectionName());
        first.closeConnection();
    }

    void constConnectionIsNeverOpened()
    {
        TestDb db(nextKind(), 1);
        const TestDb &constDb = db;
        // The const overload only looks up the connection and does not open it.
        QVERIFY(!constDb.getConnection().isOpen());
        QVERIFY(!db.getConnection().isOpen()); // registered, so no connect
        db.connectToDatabase();
        QVERIFY(db.isOpen());
        db.closeConnection();
    }

    void tableExistsIsCaseSensitive()
    {
        TestDb db(nextKind(), 1);
        db.connectToDatabase();
        // SQLite matches table names without regard to case, but tableExists compares them
        // exactly.
        QVERIFY(db.tableExists(db.getConnection(), "items"));
        QVERIFY(!db.tableExists(db.getConnection(), "ITEMS"));
        QVERIFY(!db.tableExists(db.getConnection(), "missing"));
        db.closeConnection();
    }

    void permissions_data()
    {
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("after");
        // Opening adds bits up to 0644 but never removes any: 0600 becomes 0644, while 0666 stays
        // 0666.
        QTest::newRow("widened") << 0600 << 0644;
        QTest::newRow("nothing taken away") << 0666 << 0666;
    }

    void permissions()
    {
        QFETCH(int, before);
        QFETCH(int, after);
        const QString kind = nextKind();
        makeFile(pathOf(kind), 1);
        QVERIFY(::chmod(pathOf(kind).toUtf8().constData(), mode_t(before)) == 0);
        TestDb db(kind, 1);
        db.connectToDatabase();
        db.closeConnection();
        QCOMPARE(int(modeOf(pathOf(kind))), after);
    }

    // A database path that is a symbolic link: neither owner nor mode of its target change.
    void permissionsNeverFollowLinks()
    {
        const QString kind = nextKind();
        // The target lies outside data/db; only the link sits at the store's path.
        const QString target = m_root->path() + QStringLiteral("/elsewhere.db");
        makeFile(target, 1);
        QVERIFY(::chmod(target.toUtf8().constData(), 0600) == 0);
        QVERIFY(QFile::link(target, pathOf(kind)));
        TestDb db(kind, 1);
        db.connectToDatabase();
        QVERIFY(db.isOpen());
        db.closeConnection();
        struct stat info {};
        QVERIFY(::stat(target.toUtf8().constData(), &info) == 0);
        QCOMPARE(info.st_mode & 07777, mode_t(0600));
        // stat follows the link, so these checks read the target's mode and owner after the open.
        QCOMPARE(info.st_uid, ::getuid());
    }

    // A file the process may not write, with and without keepWhenReadOnly. Root may
    // write any file, so a child process of this test runs the case as an ordinary user.
    void readOnlyFile_data()
    {
        QTest::addColumn<bool>("keep");
        QTest::newRow("keep") << true;
        QTest::newRow("remove") << false;
    }

    void readOnlyFile()
    {
        QFETCH(bool, keep);
        const QString kind = nextKind();
        makeFile(pathOf(kind), 1, 3);
        QVERIFY(::chmod(pathOf(kind).toUtf8().constData(), 0444) == 0);
        // The directories must be searchable by the ordinary user that runs the child.
        for (const QString &dir : {m_root->path(), dataRoot(), dataRoot() + "/db"})
            QVERIFY(::chmod(dir.toUtf8().constData(), 0755) == 0);

        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VQ_RO_DB_KIND", kind);
        env.insert("VQ_RO_DB_DATA", dataRoot());
        env.insert("VQ_RO_DB_KEEP", keep ? "1" : "0");
        child.setProcessEnvironment(env);
        // The child runs this same test binary, limited to readOnlyFileChild. The environment
        // passes the kind, the data root and the keep flag.
        QVERIFY(vqtest::startAsOrdinaryUser(child, QCoreApplication::applicationFilePath(), {"readOnlyFileChild"},
                                            m_root->path()));
        QVERIFY(child.waitForFinished(60000));
        const QByteArray output = child.readAllStandardOutput() + child.readAllStandardError();
        QVERIFY2(child.exitCode() == 0, output.constData());
        // The exit code alone would not catch a child that skipped, so the PASS line is required
        // too.
        QVERIFY2(output.contains("PASS   : TestVqSqlDatabase::readOnlyFileChild()"), output.constData());
        // Rows are still 3, so the child's open left the read-only file untouched.
        QCOMPARE(rowCount(pathOf(kind), "items"), 3);
    }

    // Runs only as the child of readOnlyFile.
    void readOnlyFileChild()
    {
        const QString kind = qEnvironmentVariable("VQ_RO_DB_KIND");
        // In an ordinary run the variable is unset and the test is skipped.
        if (kind.isEmpty())
            QSKIP("runs as the child process of readOnlyFile");
        const bool keep = qEnvironmentVariable("VQ_RO_DB_KEEP") == QLatin1String("1");
        // init in the child pointed VQ_DATA_ROOT at its own empty temporary root, so it is set
        // back to the parent's data.
        qputenv("VQ_DATA_ROOT", qgetenv("VQ_RO_DB_DATA"));
        QVERIFY(::getuid() != 0);
        QTest::ignoreMessage(QtWarningMsg, qPrintable(kind + ".db is not writable"));
        TestDb db(kind, 1);
        db.keepWhenReadOnly = keep;
        db.connectToDatabase();
        QCOMPARE(db.isOpen(), keep);
        QVERIFY(!db.isWritable());
        // When the store is not kept, pre-open work never runs, so the writability check comes
        // first.
        QCOMPARE(db.preOpenCalls, keep ? 1 : 0);
        if (keep) {
            QSqlQuery query(db.getConnection());
            QVERIFY(query.exec("SELECT count(*) FROM items") && query.next());
            QCOMPARE(query.value(0).toInt(), 3);
        }
        db.closeConnection();
    }

    void alterTableAddBoxId_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("withBoxId");
        QTest::addColumn<QStringList>("types");
        QTest::addColumn<bool>("result");
        // Matched against the start of the single log line, after "Query ".
        QTest::addColumn<QString>("failedStatement"); // start of the one failing statement
        const QStringList types{"INTEGER", "TEXT"};
        QTest::newRow("empty table") << 0 << false << types << true << "";
        QTest::newRow("rows get the master id") << 2 << false << types << true << "";
        // The column already exists, so adding boxid fails at its first statement.
        QTest::newRow("boxid exists") << 0 << true << types << false << " ALTER TABLE items ADD COLUMN boxid";
        // Two columns against one type: the helper rejects the call before it creates a copy
        // table.
        QTest::newRow("list lengths differ") << 2 << false << QStringList{"INTEGER"} << false << "";
    }

    void alterTableAddBoxId()
    {
        QFETCH(int, rows);
        QFETCH(bool, withBoxId);
        QFETCH(QStringList, types);
        QFETCH(bool, result);
        QFETCH(QString, failedStatement);

        const QString kind = nextKind();
        TestDb db(kind, 1);
        db.connectToDatabase();
        QSqlDatabase c = db.getConnection();
        if (withBoxId)
            QVERIFY(exec(c, "ALTER TABLE items ADD COLUMN boxid TEXT"));
        for (int i = 0; i < rows; ++i)
            QVERIFY(exec(c, QStringLiteral("INSERT INTO items (id, name) VALUES (%1, 'n')").arg(i)));

        LogCapture log("sqliteDb");
        // The whole migration runs inside a transaction that is rolled back at the end, so no case
        // changes the file.
        QVERIFY(c.transaction());
        QCOMPARE(VqSqlDatabase::alterTableAddBoxId(c, "items", {"id", "name"}, types, "id", ""), result);
        const QList<LogCapture::Line> lines = log.lines();
        if (types.size() != 2) {
            QVERIFY(log.contains(QtCriticalMsg,
                                 "Failed to update table items - invalid arguments given (columns: 2, types: 1)"));
            QVERIFY(!db.tableExists(c, "items_copy"));
        } else if (!failedStatement.isEmpty()) {
            QCOMPARE(lines.size(), 1);
            QVERIFY(lines.first().text.startsWith("Query " + failedStatement));
            // Nothing after the failed statement ran: the original table is still there.
            QVERIFY(db.tableExists(c, "items"));
            QSqlQuery count(c);
            QVERIFY(count.exec("SELECT count(*) FROM items") && count.next());
            QCOMPARE(count.value(0).toInt(), rows);
        } else {
            QVERIFY(lines.isEmpty());
            QVERIFY(!db.tableExists(c, "items_copy"));
            const QSqlRecord record = c.record("items");
            // On success boxid becomes the first column.
            QCOMPARE(record.fieldName(0), QStringLiteral("boxid"));
            QSqlQuery migrated(c);
            // The last argument gives existing rows their boxid, here the empty string.
            QVERIFY(migrated.exec("SELECT count(*) FROM items WHERE boxid = ''") && migrated.next());
            QCOMPARE(migrated.value(0).toInt(), rows);
            migrated.finish();
            QVERIFY(exec(c, "INSERT INTO items (boxid, id, name) VALUES ('a', 1, 'x')"));
            QVERIFY(exec(c, "INSERT INTO items (boxid, id, name) VALUES ('b', 1, 'x')"));
            // The first two inserts share id 1 but differ in boxid and are accepted; repeating
            // ('b', 1) is rejected, so the key now spans boxid and id.
            QVERIFY(!exec(c, "INSERT INTO items (boxid, id, name) VALUES ('b', 1, 'y')"));
        }
        QVERIFY(c.rollback());
        // Drops this test's handle before the store closes its connection.
        c = QSqlDatabase();
        db.closeConnection();
    }

    // Inside an update step, a failed migration leaves the table as it was.
    void migrationStepFailureRestoresTable()
    {
        const QString kind = nextKind();
        makeFile(pathOf(kind), 1, 2);
        // The copy's name is taken: the rebuild fails after the column was added.
        onFile(pathOf(kind), [](QSqlDatabase c) { QVERIFY(exec(c, "CREATE TABLE items_copy (x INTEGER)")); });
        TestDb db(kind, 2);
        db.addStep(2, [](QSqlDatabase c) {
            return VqSqlDatabase::alterTableAddBoxId(c, "items", {"id", "name"}, {"INTEGER", "TEXT"}, "id", "");
        });
        // Keeps the store open after the failed update, so the checks below run on a closed but
        // intact file.
        db.keepWhenReadOnly = true;
        db.connectToDatabase();
        QVERIFY(!db.isWritable());
        db.closeConnection();
        QCOMPARE(fileVersion(pathOf(kind)), 1);
        QCOMPARE(columnsOf(pathOf(kind), "items"), QStringList({"id", "name"}));
        QCOMPARE(rowCount(pathOf(kind), "items"), 2);
        // The rollback leaves the pre-existing items_copy exactly as it was.
        QCOMPARE(columnsOf(pathOf(kind), "items_copy"), QStringList({"x"}));
    }
};

VQ_TEST_MAIN(TestVqSqlDatabase)
#include "tst_vqsqldatabase.moc"
