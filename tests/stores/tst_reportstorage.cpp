/*
 * Tests ReportStorage against a new data root for each test. init builds a DataRoot and then a
 * store, and connecting that store creates the reports file that path() names. The tests read and
 * edit that file through storetest's own connections: rows, onFile and ReadLock. They check the
 * schema, how guids and box ids are accepted, what limit does, how malformed data comes back,
 * send-status updates, removal of sent and old reports, behaviour under a foreign read lock,
 * queries on a thread that never connected, and the single instance shared across threads. Every
 * thread that uses the store calls closeConnection before it ends.
 */
#include "stores/reportstorage.h"

#include "storetestutil.h"
#include "vqtest.h"

#include <QJsonDocument>
#include <QThread>

using namespace storetest;

namespace {
// GuidA has braces and GuidB does not. addReport accepts both forms.
const QString GuidA = QStringLiteral("{6f1c2a4e-0d3b-4c5e-9a7f-1b2c3d4e5f60}");
const QString GuidB = QStringLiteral("0a0b0c0d-1111-2222-3333-444455556666");
} // namespace

class TestReportStorage : public QObject
{
    Q_OBJECT

    std::unique_ptr<DataRoot> m_root;
    // Declared after m_root, so it is destroyed first. init also resets it before the root, so the
    // store's connection never outlives its directory.
    std::unique_ptr<ReportStorage> m_store;
    // The store file inside the current temporary root: <root>/db/reports.db.
    QString path() const { return m_root->database("reports"); }

    // Drops the JSON and keeps only the entry ids, which are what updateReportSendStatus takes. A
    // limit of -1 returns every unsent entry.
    QList<int> unsentEntries(const QString &guid, const QString &box, int limit = -1)
    {
        QList<int> entries;
        m_store->getUnsentReports(guid, box, entries, limit);
        return entries;
    }

private slots:
    // The previous root lives until this point. The new DataRoot must exist before the store is
    // built, so that the store's file is the one path() names.
    void init()
    {
        m_store.reset();
        m_root.reset();
        m_root = std::make_unique<DataRoot>();
        m_store = std::make_unique<ReportStorage>();
        m_store->connectToDatabase();
        QVERIFY(m_store->isWritable());
    }

    void cleanup()
    {
        // Closes this thread's connection before the store is destroyed.
        m_store->closeConnection();
        m_store.reset();
    }

    void newStoreHasVersion1()
    {
        // A new file holds version 1 and these columns, in this order.
        QCOMPARE(rows(path(), "SELECT ver FROM version"), QStringList({"1"}));
        QCOMPARE(rows(path(), "SELECT name FROM pragma_table_info('reports')"),
                 QStringList({"reportEntry", "pluginGuid", "reportID", "boxID", "timestamp", "data", "reportLevel", "sent"}));
    }

    void failedCreationLeavesNoVersion()
    {
        // Closes the store's connection first so no connection still holds the file when it is
        // removed.
        m_store->closeConnection();
        QVERIFY(QFile::remove(path()));
        // An index holds the name: the creation fails.
        onFile(path(), [](QSqlDatabase db) {
            // SQLite tables and indexes share one namespace, so an index called reports makes the
            // store's CREATE TABLE reports fail.
            QVERIFY(exec(db, "CREATE TABLE other (x INTEGER)"));
            QVERIFY(exec(db, "CREATE INDEX reports ON other (x)"));
        });
        QTest::ignoreMessage(QtCriticalMsg, "Failed to create table 'reports'.");
        // Absorbs the further critical message that follows, since its text is not fixed.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(".*"));
        ReportStorage store;
        store.connectToDatabase();
        QVERIFY(!store.isOpen());
        store.closeConnection();
        // No version table remains after the failed creation.
        QCOMPARE(rows(path(), "SELECT name FROM sqlite_master WHERE name = 'version'"), QStringList());
    }

    void addReport_data()
    {
        QTest::addColumn<QString>("guid");
        QTest::addColumn<bool>("stored");
        QTest::newRow("braces") << GuidA << true;
        QTest::newRow("no braces") << GuidB << true;
        // A null uuid, text that is not a uuid, and the empty string are all refused: addReport
        // returns false and no guid appears.
        QTest::newRow("null uuid") << "{00000000-0000-0000-0000-000000000000}" << false;
        QTest::newRow("no uuid") << "plugin" << false;
        QTest::newRow("empty") << "" << false;
    }

    void addReport()
    {
        QFETCH(QString, guid);
        QFETCH(bool, stored);
        // Level Warning is stored as reportLevel 1, which the final check reads.
        QCOMPARE(m_store->addReport(guid, "r1", "box", QJsonObject{{"a", 1}}, ReportStorage::Warning), stored);
        QCOMPARE(m_store->getUnsentReportGuids("box"), stored ? QStringList({guid}) : QStringList());
        if (!stored)
            return;
        QList<int> entries;
        const QJsonArray reports = m_store->getUnsentReports(guid, "box", entries, 10);
        QCOMPARE(reports.size(), 1);
        QCOMPARE(entries.size(), 1);
        const QJsonObject report = reports.first().toObject();
        QCOMPARE(report.value("reportId").toString(), QStringLiteral("r1"));
        QCOMPARE(report.value("data").toObject(), (QJsonObject{{"a", 1}}));
        // The timestamp comes back as ISO text with milliseconds. It must parse and lie within a
        // minute of now.
        const QDateTime stamp = QDateTime::fromString(report.value("timestamp").toString(), Qt::ISODateWithMs);
        QVERIFY(stamp.isValid());
        QVERIFY(qAbs(stamp.secsTo(QDateTime::currentDateTime())) < 60);
        // rows() joins the columns with "|", so "1|0" means reportLevel 1 and sent 0.
        QCOMPARE(rows(path(), "SELECT reportLevel, sent FROM reports"), QStringList({"1|0"}));
    }

    // A null box id is stored as the empty text and found again with either.
    void nullBoxId()
    {
        QVERIFY(m_store->addReport(GuidA, "r1", QString(), {}, ReportStorage::Info));
        // A report with a null box is listed under the empty box id.
        QCOMPARE(m_store->getUnsentReportBoxIds(), QStringList({""}));
        QCOMPARE(m_store->getUnsentReportGuids(QString()), QStringList({GuidA}));
        QCOMPARE(m_store->getUnsentReportGuids(""), QStringList({GuidA}));
        QCOMPARE(unsentEntries(GuidA, QString()).size(), 1);
        QCOMPARE(unsentEntries(GuidA, "").size(), 1);
        QCOMPARE(unsentEntries(GuidA, "other").size(), 0);
    }

    void limitAndData_data()
    {
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("count");
        QTest::newRow("two") << 2 << 2;
        // A negative limit returns all five reports, and a limit of 0 returns none.
        QTest::newRow("negative: all") << -1 << 5;
        QTest::newRow("zero") << 0 << 0;
    }

    void limitAndData()
    {
        QFETCH(int, limit);
        QFETCH(int, count);
        for (int i = 0; i < 5; ++i)
            QVERIFY(m_store->addReport(GuidA, QString::number(i), "box", {{"i", i}}, ReportStorage::Info));
        QList<int> entries;
        QCOMPARE(m_store->getUnsentReports(GuidA, "box", entries, limit).size(), count);
        QCOMPARE(entries.size(), count);
    }

    void dataThatIsNoObject()
    {
        // Both reports are stored with empty data, then overwritten directly: one with a JSON
        // array, one with text that is not JSON.
        QVERIFY(m_store->addReport(GuidA, "r", "box", {}, ReportStorage::Info));
        QVERIFY(m_store->addReport(GuidA, "s", "box", {}, ReportStorage::Info));
        onFile(path(), [](QSqlDatabase db) {
            QVERIFY(exec(db, "UPDATE reports SET data = '[1,2]' WHERE reportID = 'r'"));
            QVERIFY(exec(db, "UPDATE reports SET data = 'not json' WHERE reportID = 's'"));
        });
        QList<int> entries;
        const QJsonArray reports = m_store->getUnsentReports(GuidA, "box", entries, -1);
        // Neither row is dropped. Each one comes back with an empty object as its data.
        QCOMPARE(reports.size(), 2);
        for (const QJsonValue &report : reports)
            QCOMPARE(report.toObject().value("data").toObject(), QJsonObject());
    }

    void sentReportsAreCleanedUp()
    {
        for (int i = 0; i < 3; ++i)
            QVERIFY(m_store->addReport(GuidA, QString::number(i), "box", {}, ReportStorage::Info));
        QVERIFY(m_store->addReport(GuidB, "b", "other", {}, ReportStorage::Info));
        const QList<int> entries = unsentEntries(GuidA, "box");
        QCOMPARE(entries.size(), 3);

        // An empty id list changes nothing; all three entries stay unsent.
        m_store->updateReportSendStatus({}, ReportStorage::Sent); // nothing to do
        m_store->updateReportSendStatus(entries.mid(0, 2), ReportStorage::Sent);
        // Marking the first two ids as Sent leaves only the third id unsent.
        QCOMPARE(unsentEntries(GuidA, "box"), entries.mid(2));
        // NotSent turns a sent entry back to unsent, so two entries are unsent again.
        m_store->updateReportSendStatus({entries.at(0)}, ReportStorage::NotSent);
        QCOMPARE(unsentEntries(GuidA, "box").size(), 2);
        m_store->updateReportSendStatus(entries, ReportStorage::Sent);
        QCOMPARE(m_store->getUnsentReportGuids("box"), QStringList());
        // Only box other still has unsent reports after all three GuidA entries are marked Sent.
        QCOMPARE(m_store->getUnsentReportBoxIds(), QStringList({"other"}));

        // The three sent rows are removed and the unsent row b stays.
        m_store->cleanupReports();
        QCOMPARE(rows(path(), "SELECT reportID FROM reports"), QStringList({"b"}));
    }

    // A status update that cannot commit, because another connection keeps reading,
    // leaves no transaction open behind it: the thread's later writes are stored.
    void statusUpdateBlockedByReader()
    {
        for (int i = 0; i < 2; ++i)
            QVERIFY(m_store->addReport(GuidA, QString::number(i), "box", {}, ReportStorage::Info));
        const QList<int> entries = unsentEntries(GuidA, "box");
        QCOMPARE(entries.size(), 2);
        // Makes the store's commit give up after 20 ms instead of waiting for the reader.
        QVERIFY(setBusyTimeout(m_store->getConnection(), 20));
        {
            ReadLock reader(path());
            QVERIFY(reader.isHeld());
            // The blocked update warns twice: once with its function signature and once with
            // SQLite's "database is locked" text.
            QTest::ignoreMessage(QtWarningMsg,
                                 "void ReportStorage::updateReportSendStatus(const QList<int>&, SendStatus)");
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("database is locked"));
            m_store->updateReportSendStatus(entries, ReportStorage::Sent);
            // No write lock survives the failed update, so another connection can begin writing at
            // once.
            QVERIFY(writeLockFree(path()));
        }
        // Nothing of the blocked update was stored: both reports are still unsent.
        QCOMPARE(rows(path(), "SELECT reportID FROM reports WHERE sent = 0 ORDER BY 1"), QStringList({"0", "1"}));
        // With the reader released, the same connection writes again. The repeated update marks 0
        // and 1, which leaves only 2 unsent.
        QVERIFY(m_store->addReport(GuidA, "2", "box", {}, ReportStorage::Info));
        m_store->updateReportSendStatus(entries, ReportStorage::Sent);
        QCOMPARE(rows(path(), "SELECT reportID FROM reports WHERE sent = 0"), QStringList({"2"}));
    }

    // Stored times carry a local offset; age is decided on the instant they name.
    void oldReportsAreCleanedUp_data()
    {
        QTest::addColumn<QString>("timestamp");
        QTest::addColumn<bool>("kept");
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // Formats the UTC instant as the clock reading at the given offset. For example, an offset
        // of -5 writes a time five hours earlier, followed by -05:00.
        const auto at = [](const QDateTime &utc, int offsetHours) {
            return utc.toOffsetFromUtc(offsetHours * 3600).toString(Qt::ISODateWithMs);
        };
        // These rows straddle a 30-day limit: 31 days old is removed and 29 days old is kept.
        QTest::newRow("31 days") << at(now.addDays(-31), 0) << false;
        QTest::newRow("29 days") << at(now.addDays(-29), 0) << true;
        // Younger than the limit, but its clock reading at -05:00 sorts before the limit's text.
        QTest::newRow("29 days 23 hours, -05:00") << at(now.addDays(-30).addSecs(3600), -5) << true;
        // Older than the limit, but its clock reading at +02:00 sorts after the limit's text.
        QTest::newRow("30 days 1 hour, +02:00") << at(now.addDays(-30).addSecs(-3600), 2) << false;
    }

    void oldReportsAreCleanedUp()
    {
        QFETCH(QString, timestamp);
        QFETCH(bool, kept);
        QVERIFY(m_store->addReport(GuidA, "r", "box", {}, ReportStorage::Info));
        onFile(path(), [&](QSqlDatabase db) {
            QSqlQuery query(db);
            // Overwrites the timestamp of the single stored row with the case's text.
            QVERIFY(query.prepare("UPDATE reports SET timestamp = :t"));
            query.bindValue(":t", timestamp);
            QVERIFY(query.exec());
        });
        // Age alone decides removal here, because the report is still unsent.
        m_store->cleanupReports();
        QCOMPARE(unsentEntries(GuidA, "box").size(), kept ? 1 : 0);
    }

    // The queries do not connect: on a thread never connected they fail, and say so.
    void queriesOnAnUnconnectedThread()
    {
        // A report exists, so empty results on the thread come from the missing connection, not
        // from a lack of data.
        QVERIFY(m_store->addReport(GuidA, "r", "box", {}, ReportStorage::Info));
        // Starts both results as non-empty, so empty values afterwards show the thread overwrote
        // them.
        QStringList boxIds = {"untouched"};
        QJsonArray reports = {1};
        QThread *thread = QThread::create([&] {
            QList<int> entries;
            boxIds = m_store->getUnsentReportBoxIds();
            reports = m_store->getUnsentReports(GuidA, "box", entries, -1);
            m_store->closeConnection();
        });
        // Expected warnings: each query method names itself with its signature, and QSqlQuery
        // reports that the database is not open for exec and for prepare.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^QStringList ReportStorage::getUnsentReportBoxIds\\(\\) const: .+"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^QJsonArray ReportStorage::getUnsentReports\\(.*\\) const: .+"));
        QTest::ignoreMessage(QtWarningMsg, "QSqlQuery::exec: database not open");
        QTest::ignoreMessage(QtWarningMsg, "QSqlQuery::prepare: database not open");
        thread->start();
        // Fails after 20 seconds instead of hanging if the thread blocks.
        QVERIFY(thread->wait(20000));
        delete thread;
        QCOMPARE(boxIds, QStringList());
        QCOMPARE(reports, QJsonArray());
    }

    void instanceIsCreatedOnce()
    {
        // One slot per thread. Each thread writes only its own index.
        QList<ReportStorage *> seen(4, nullptr);
        QList<QThread *> threads;
        for (int i = 0; i < 4; ++i) {
            threads << QThread::create([&seen, i] {
                seen[i] = ReportStorage::getInstance();
                // Each thread closes its connection before it ends.
                seen[i]->closeConnection();
            });
        }
        for (QThread *thread : threads)
            thread->start();
        for (QThread *thread : threads) {
            QVERIFY(thread->wait(20000));
            delete thread;
        }
        QVERIFY(seen.first());
        // All four concurrent first calls returned the same pointer.
        QCOMPARE(seen.count(seen.first()), 4);
        // The main thread gets that same instance after the threads have ended, and then closes
        // its own connection.
        QCOMPARE(ReportStorage::getInstance(), seen.first());
        ReportStorage::getInstance()->closeConnection();
    }
};

VQ_TEST_MAIN(TestReportStorage)
#include "tst_reportstorage.moc"
