#include "stores/zubhandler.h"

#include "storetestutil.h"
#include "vqtest.h"

#include <QSqlRecord>

using namespace storetest;

namespace {

// The store stopped at an older schema version and without the lookup indexes, to make
// the files an upgrade starts from.
class OlderZub : public ZubHandler
{
public:
    explicit OlderZub(int version) : m_version(version) {}
    // Reporting a lower version makes the open stop short of version 4; the tests confirm this by
    // reading the version table afterwards.
    int getCurrentDbVersion() const override { return m_version; }
    // Left empty so the lookup indexes are not created; lookupIndexesAfterOpen checks that
    // makeStore(4) yields a file without them.
    void doPostUpdateWork() override {}

private:
    int m_version;
};

// Opens and closes at once, so only the schema for the given version is written. A failed QVERIFY
// here returns from this helper, not from the calling test.
void makeStore(int version)
{
    OlderZub old(version);
    old.connectToDatabase();
    QVERIFY(old.isWritable());
    old.closeConnection();
}

// The eight data tables; the version table is added separately where the full table list is
// compared.
const QStringList AllTables = {
    "ZubCategories", "ZubElements", "ZubElementValues", "ZubMediaFiles", "ZubViewResults",
    "ZubElementZubCategory", "ZubViewResultZubCategory", "ZubViewResultZubElement",
};

// Returns -1 unless the version table holds exactly one row, so a missing or doubled row cannot
// pass a version comparison.
int version(const QString &path)
{
    const QStringList found = rows(path, "SELECT ver FROM version");
    return found.size() == 1 ? found.first().toInt() : -1;
}

// Everything that the schema is: tables with columns, types and key positions, and indexes.
QStringList schemaOf(const QString &path)
{
    // Each column gives one entry "table|name|type|pk", tables in name order, then one entry per
    // index. Only indexes named IX_ are taken, which leaves out the automatic indexes SQLite
    // creates for keys.
    QStringList schema;
    for (const QString &table : rows(path, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
        for (const QString &column : rows(path, QStringLiteral("SELECT name, type, pk FROM pragma_table_info('%1')").arg(table)))
            schema << table + QLatin1Char('|') + column;
    }
    schema << rows(path, "SELECT name, tbl_name FROM sqlite_master WHERE type = 'index' AND name LIKE 'IX_%' ORDER BY name");
    return schema;
}

} // namespace

class TestZubSchema : public QObject
{
    Q_OBJECT

    std::unique_ptr<DataRoot> m_root;
    // The zub file inside the current root, which init replaces before every test.
    QString path() const { return m_root->database("zub"); }

private slots:
    void init()
    {
        // Destroys the previous root before the new one is made, so two roots never exist at once.
        m_root.reset();
        m_root = std::make_unique<DataRoot>();
    }

    // A test that stopped early leaves no connection to its files behind.
    void cleanup() { ZubHandler().closeConnection(); }

    void newStoreReachesVersion4()
    {
        ZubHandler zub;
        zub.connectToDatabase();
        QVERIFY(zub.isWritable());
        zub.closeConnection();

        // A new file is created straight at the newest version, with no upgrade steps left to run.
        QCOMPARE(version(path()), 4);
        QStringList tables = rows(path(), "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
        QStringList expected = AllTables;
        expected << "version";
        expected.sort();
        QCOMPARE(tables, expected);
        for (const QString &table : AllTables) {
            const QStringList columns = rows(path(), QStringLiteral("SELECT name, type, pk FROM pragma_table_info('%1')").arg(table));
            // Every data table keys first on boxid: the first column has that name and pk 1, its
            // position in the key.
            QCOMPARE(columns.first().section('|', 0, 0), QStringLiteral("boxid"));
            QCOMPARE(columns.first().section('|', 2, 2), QStringLiteral("1")); // first part of the key
        }
        // name | declared type | not null | position in the key
        QCOMPARE(rows(path(), "SELECT name, upper(type), \"notnull\", pk FROM pragma_table_info('ZubMediaFiles')"),
                 QStringList({"boxid|TEXT|1|1", "Id|INT|0|2", "Name|NVARCHAR(255)|1|0", "Extension|NVARCHAR(10)|1|0",
                              "Crc|INT|1|0", "SizeBytes|BIGINT|1|0", "DownloadUrl|NVARCHAR(500)|1|0",
                              "Directory|NVARCHAR(500)|1|0", "ZubCategoryId|INT|0|0", "ZubElementGuid|UNIQUEIDENTIFIER|0|0",
                              "LastModified|DATETIME|1|0", "IsDownloaded|INT|1|0"}));
        // SQLite keeps declared types verbatim, so the identity clause is still visible in the
        // type column; Id is the second key column after boxid.
        QCOMPARE(rows(path(), "SELECT name, upper(type), \"notnull\", pk FROM pragma_table_info('ZubElementValues')"),
                 QStringList({"boxid|TEXT|1|1", "Id|INT IDENTITY(1,1)|0|2", "Name|NVARCHAR(100)|1|0", "Value|NTEXT|1|0",
                              "ZubElementGuid|UNIQUEIDENTIFIER|1|0"}));
        QCOMPARE(rows(path(), "SELECT name, upper(type), \"notnull\", pk FROM pragma_table_info('ZubViewResultZubElement')"),
                 QStringList({"boxid|TEXT|1|1", "ZubElements_Guid|UNIQUEIDENTIFIER|1|2", "ZubViewResults_Id|INT|1|3"}));
        // Only the first column is compared: unlike the other tables, boxid here is not declared
        // NOT NULL.
        QCOMPARE(rows(path(), "SELECT name, upper(type), \"notnull\", pk FROM pragma_table_info('ZubViewResults')").first(),
                 QStringLiteral("boxid|TEXT|0|1"));
        // Only the foreign-key indexes belong to the schema itself; the lookup indexes are tested
        // below.
        QCOMPARE(rows(path(), "SELECT name || ':' || tbl_name FROM sqlite_master WHERE type = 'index' AND name LIKE 'IX_FK_%' "
                              "ORDER BY name"),
                 QStringList({"IX_FK_ZubCategoryZubMediaFile:ZubMediaFiles",
                              "IX_FK_ZubElementZubCategory_ZubElements:ZubElementZubCategory",
                              "IX_FK_ZubElementZubElementValues:ZubElementValues",
                              "IX_FK_ZubElementZubMediaFile:ZubMediaFiles",
                              "IX_FK_ZubViewResultZubCategory_ZubViewResults:ZubViewResultZubCategory",
                              "IX_FK_ZubViewResultZubElement_ZubViewResults:ZubViewResultZubElement"}));
    }

    // Lookup indexes that lead with the box id come with every open, also to a file
    // already at version 4 that lacks them, and change no schema version.
    void lookupIndexesAfterOpen()
    {
        const QString lookupIndexes = "SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'IX_%' "
                                      "AND name NOT LIKE 'IX_FK_%' ORDER BY name";
        // Because OlderZub skips post-update work, the file is already at version 4 yet has no
        // lookup indexes.
        makeStore(4); // without the lookup indexes
        QCOMPARE(rows(path(), lookupIndexes), QStringList());
        ZubHandler zub;
        zub.connectToDatabase();
        zub.closeConnection();
        // Adding the indexes must not touch the version row.
        QCOMPARE(version(path()), 4);
        QCOMPARE(rows(path(), lookupIndexes),
                 QStringList({"IX_Box_ZubCategories_ExternalId", "IX_Box_ZubElementZubCategory_ZubElements",
                              "IX_Box_ZubElements_ExternalId", "IX_Box_ZubMediaFiles_IsDownloaded",
                              "IX_Box_ZubViewResultZubCategory_ZubViewResults",
                              "IX_Box_ZubViewResultZubElement_ZubViewResults", "IX_Box_ZubViewResults_SpotInstanceId",
                              "IX_ZubViewResults_Id"}));
    }

    // One row per starting version below 4; a start at 4 is covered by lookupIndexesAfterOpen.
    void upgradeKeepsRows_data()
    {
        QTest::addColumn<int>("from");
        QTest::newRow("version 1") << 1;
        QTest::newRow("version 2") << 2;
        QTest::newRow("version 3") << 3;
    }

    // Older stores reach the schema of a new one and keep their rows under the master box.
    void upgradeKeepsRows()
    {
        QFETCH(int, from);
        makeStore(from);
        QCOMPARE(version(path()), from);
        // From version 3 on, the inserts name the boxid column. Before that, %1 and %2 are filled
        // with empty strings and the column is left out.
        const bool boxIds = from >= 3;
        onFile(path(), [&](QSqlDatabase db) {
            const QString box = boxIds ? QStringLiteral("'', ") : QString();
            const QString boxCol = boxIds ? QStringLiteral("boxid, ") : QString();
            QVERIFY(exec(db, QStringLiteral("INSERT INTO ZubCategories (%1Id, ExternalId, Name, LastModified) VALUES (%2 1, 'c1', 'Cat', '2024-01-01')").arg(boxCol, box)));
            QVERIFY(exec(db, QStringLiteral("INSERT INTO ZubElements (%1Guid, ExternalId, Name, LastModified) VALUES (%2 'g1', 'e1', 'El', '2024-01-01')").arg(boxCol, box)));
            QVERIFY(exec(db, QStringLiteral("INSERT INTO ZubElementValues (%1Id, Name, Value, ZubElementGuid) VALUES (%2 3, 'n', 'v', 'g1')").arg(boxCol, box)));
            QVERIFY(exec(db, QStringLiteral("INSERT INTO ZubMediaFiles (%1Id, Name, Extension, Crc, SizeBytes, DownloadUrl, Directory, ZubElementGuid, LastModified, IsDownloaded) VALUES (%2 5, 'f', 'png', 1, 2, 'u', 'd', 'g1', '2024-01-01', 1)").arg(boxCol, box)));
            QVERIFY(exec(db, QStringLiteral("INSERT INTO ZubElementZubCategory (%1ZubCategories_Id, ZubElements_Guid) VALUES (%2 1, 'g1')").arg(boxCol, box)));
            QVERIFY(exec(db, QStringLiteral("INSERT INTO ZubViewResultZubCategory (%1ZubCategories_Id, ZubViewResults_Id) VALUES (%2 1, 9)").arg(boxCol, box)));
            QVERIFY(exec(db, QStringLiteral("INSERT INTO ZubViewResultZubElement (%1ZubElements_Guid, ZubViewResults_Id) VALUES (%2 'g1', 9)").arg(boxCol, box)));
            // A view result of another box: before version 3 it becomes the master box's.
            QVERIFY(exec(db, "INSERT INTO ZubViewResults (boxid, Id, DataSourceKey, SpotInstanceId, PluginInstanceDisplayName, "
                             "PluginContainerGuid, PluginContainerShortName, LastModified) VALUES ('other', 9, 'k', 1, 'd', 'g', 's', '2024-01-01')"));
            // Id 10 has a NULL box id and must be gone after the upgrade, as checked at the end.
            if (from == 3) {
                // Rows without a box id are what version 4 removes.
                QVERIFY(exec(db, "INSERT INTO ZubViewResults (boxid, Id, DataSourceKey, SpotInstanceId, PluginInstanceDisplayName, "
                                 "PluginContainerGuid, PluginContainerShortName, LastModified) VALUES (NULL, 10, 'k', 1, 'd', 'g', 's', '2024-01-01')"));
            }
        });

        ZubHandler zub;
        zub.connectToDatabase();
        QVERIFY(zub.isWritable());
        QCOMPARE(version(path()), 4);
        // Rows written without a box id are expected under the master box after the upgrade.
        const QString master = VqSqlDatabase::getMasterBoxId();
        QVERIFY(zub.categoryExists(master, 1));
        QVERIFY(!zub.categoryExists(QString(), 1));
        QVERIFY(zub.elementExists(master, "g1"));
        QVERIFY(zub.mediaFileExists(master, 5));
        QCOMPARE(zub.getElementsValuesForElement("g1").size(), 1);
        QCOMPARE(zub.getCategoryIDsForElement("g1"), QList<int>({1}));
        QCOMPARE(zub.getCategoryCountForViewResult(9), 1);
        QCOMPARE(zub.getElementCountForViewResult(9), 1);
        // The view result of box "other" is moved to the master box when starting below 3. From 3
        // on it keeps its own box.
        QCOMPARE(zub.viewResultExists(master, 9), from < 3);
        QCOMPARE(zub.viewResultExists("other", 9), from >= 3);
        QVERIFY(!zub.viewResultExists(QString(), 10));
        zub.closeConnection();

        // Every table has the new schema, whatever the starting version.
        {
            // A second root gives a newly built file to compare against, so the upgraded schema
            // must match it column by column and index by index.
            DataRoot fresh;
            ZubHandler other;
            other.connectToDatabase();
            other.closeConnection();
            QCOMPARE(schemaOf(path()), schemaOf(fresh.database("zub")));
        }
    }

    void failingStepLeavesStoreUnchanged_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<QString>("obstacle");
        // An existing table with this name makes the box-id step fail, since that step builds such
        // a copy.
        QTest::newRow("box-id migration") << 1 << "CREATE TABLE ZubMediaFiles_copy (x INTEGER)";
        QTest::newRow("removing rows without box") << 3
            << "CREATE TRIGGER refuse BEFORE DELETE ON ZubViewResults BEGIN SELECT RAISE(ABORT, 'refused'); END";
    }

    void failingStepLeavesStoreUnchanged()
    {
        QFETCH(int, from);
        QFETCH(QString, obstacle);
        makeStore(from);
        onFile(path(), [&](QSqlDatabase db) {
            QVERIFY(exec(db, obstacle));
            // A row with a NULL box id gives the version-4 removal step something to delete, so
            // the trigger fires in the second row of the data table.
            QVERIFY(exec(db, "INSERT INTO ZubViewResults (boxid, Id, DataSourceKey, SpotInstanceId, PluginInstanceDisplayName, "
                             "PluginContainerGuid, PluginContainerShortName, LastModified) VALUES (NULL, 10, 'k', 1, 'd', 'g', 's', '2024-01-01')"));
        });
        const QStringList before = schemaOf(path());
        const QStringList rowsBefore = rows(path(), "SELECT * FROM ZubViewResults");

        // The failing open logs a critical message; the catch-all pattern accepts it whatever its
        // text.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(".*"));
        ZubHandler zub;
        zub.connectToDatabase();
        // The handler must refuse to open rather than run on a half-upgraded file.
        QVERIFY(!zub.isOpen());
        zub.closeConnection();

        // Version, schema and rows all match their state before the open, so every step of the
        // upgrade was undone together.
        QCOMPARE(version(path()), from);
        QCOMPARE(schemaOf(path()), before);
        QCOMPARE(rows(path(), "SELECT * FROM ZubViewResults"), rowsBefore);
    }
};

VQ_TEST_MAIN(TestZubSchema)
#include "tst_zubschema.moc"
