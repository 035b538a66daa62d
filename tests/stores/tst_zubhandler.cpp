/*
 * Tests the ZubHandler store against a fresh database file for each test. init() builds a new
 * DataRoot and a connected handler, and most tests call fill() to write the same rows into BoxA,
 * BoxB and Master inside one transaction. Each test then drives the handler's writers or lookups
 * and checks the outcome in one of two ways: through the handler itself, or through rows() and
 * onFile(), which use a connection of their own on the file. dump() snapshots every table, so a
 * refused or failing write can be shown to leave the store exactly as it was. Data-driven tests
 * carry lambdas in their rows as Lookup, Change and Write columns, and the thread tests cover
 * per-thread connections, busy waits and the shared Instance().
 */
#include "stores/zubhandler.h"

#include "storetestutil.h"
#include "vqtest.h"

#include <QThread>

#include <atomic>
#include <functional>

using namespace storetest;

using Lookup = std::function<QVariant(ZubHandler &)>;
using Change = std::function<void(ZubHandler &)>;
using Write = std::function<bool(ZubHandler &)>;
// QTest keeps row data in QVariants, so each std::function alias must be a registered metatype
// before addColumn and QFETCH can use it.
Q_DECLARE_METATYPE(Lookup)
Q_DECLARE_METATYPE(Change)
Q_DECLARE_METATYPE(Write)

namespace {

// BoxA and BoxB are filled with identical rows; only the box-name suffix on category and element
// names tells them apart.
const QString BoxA = QStringLiteral("boxA");
const QString BoxB = QStringLiteral("boxB");
// Master is an empty but non-null QString, while NullBox is a null QString. The tests expect them
// to differ: NullBox matches only rows whose boxid IS NULL, while Master finds the rows fill()
// wrote with the empty box.
const QString Master = QStringLiteral("");
const QString NullBox;

// Order of the tables in dump(). All eight tables are listed, so a stray change to a link table
// also shows up in a before/after comparison.
const QStringList Tables = {
    "ZubCategories", "ZubElements", "ZubElementValues", "ZubMediaFiles", "ZubViewResults",
    "ZubElementZubCategory", "ZubViewResultZubCategory", "ZubViewResultZubElement",
};

// Sorted so that comparisons do not depend on the order in which the handler returns the files.
QList<int> ids(const QList<ZubMediaFile> &files)
{
    QList<int> result;
    for (const ZubMediaFile &file : files)
        result << file.id;
    std::sort(result.begin(), result.end());
    return result;
}

// Keeps the handler's order; callers sort the result themselves wherever the query promises no
// order.
template<typename T>
QStringList names(const QList<T> &values)
{
    QStringList result;
    for (const T &value : values)
        result << value.name;
    return result;
}

} // namespace

// Each slot runs against a new store: init() replaces both the root and the handler before every
// test function and every data row.
class TestZubHandler : public QObject
{
    Q_OBJECT

    std::unique_ptr<DataRoot> m_root;
    // Declared after m_root, so it is destroyed first and its connection never outlives the
    // database files.
    std::unique_ptr<ZubHandler> m_zub;

    // Path of the "zub" database under the current root; rows(), onFile() and the lock helpers
    // open this file with connections of their own.
    QString path() const { return m_root->database("zub"); }

    // Every row of every table, for before/after comparisons.
    QStringList dump() const
    {
        // Every row is prefixed with its table name, so a row that vanished from one table cannot
        // be mistaken for an equal row in another.
        QStringList all;
        for (const QString &table : Tables) {
            // Ordering by the first three columns makes the dump independent of insertion and
            // rowid order, so two dumps compare equal exactly when the contents match.
            for (const QString &row : rows(path(), QStringLiteral("SELECT * FROM %1 ORDER BY 1, 2, 3").arg(table)))
                all << table + QLatin1Char(':') + row;
        }
        return all;
    }

    // The same content in every box (names carry the box), so that rows of the
    // other boxes can be seen to stay apart.
    void fillBox(const QString &box)
    {
        // Rows written per box: view results 1, 2 and 3 with spot instances 10, -1 and 20 and
        // data-source keys news, weather and news; category 100 without a parent and 101 under
        // 100; elements g1 and g2 with values 1 and 2 on g1 and 7 on g2; media files 500 and 501
        // on g1, 502 on category 100 and 503 linked to nothing. The links are: view result 1 to
        // category 100 and to both elements, view result 2 to category 101, and element g1 to
        // category 100.
        ZubHandler &z = *m_zub;
        QVERIFY(z.addViewResult(box, 1, "news", 10, "Display", "pcg-1", "short1", "2024-03-01T10:20:30.456"));
        QVERIFY(z.addViewResult(box, 2, "weather", -1, "Display2", "pcg-2", "short2", "2024-02-01T00:00:00"));
        QVERIFY(z.addViewResult(box, 3, "news", 20, "Display", "pcg-3", "short1", "2024-01-01T00:00:00"));
        QVERIFY(z.addCategory(box, 100, "c100", "Cat100 " + box, "2024-01-05T00:00:00", 0));
        QVERIFY(z.addCategory(box, 101, "c101", "Cat101 " + box, "2024-01-06T00:00:00", 100));
        QVERIFY(z.addElement(box, "g1", "e1", "Beta " + box, "2024-01-07T00:00:00"));
        QVERIFY(z.addElement(box, "g2", "e2", "Alpha " + box, "2024-01-08T00:00:00"));
        QVERIFY(z.addElementValue(box, 1, "title", "T1", "g1"));
        QVERIFY(z.addElementValue(box, 2, "body", "B1", "g1"));
        QVERIFY(z.addElementValue(box, 7, "title", "T2", "g2"));
        // The directories hold backslashes because the directory lookup is expected to return them
        // with forward slashes: the "a\\y" of file 501 comes back as "a/y".
        QVERIFY(z.addMediaFile(box, 500, "f500", "png", 1, 10, "u500", "b\\x", "2024-01-01T00:00:00", QString("g1")));
        QVERIFY(z.addMediaFile(box, 501, "f501", "png", 1, 10, "u501", "a\\y", "2024-01-01T00:00:00", QString("g1")));
        // The last argument decides the link: a QString element guid for 500 and 501, an int
        // category id for 502, and no argument at all for 503.
        QVERIFY(z.addMediaFile(box, 502, "f502", "mp4", 1, 10, "u502", "c", "2024-01-01T00:00:00", 100));
        QVERIFY(z.addMediaFile(box, 503, "f503", "txt", 1, 10, "u503", "d", "2024-01-01T00:00:00"));
        QVERIFY(z.connectCategoriesWithViewResult(box, {100}, 1));
        QVERIFY(z.connectCategoryWithViewResult(box, 101, 2));
        QVERIFY(z.connectElementsWithViewResult(box, {"g1", "g2"}, 1));
        QVERIFY(z.connectCategoriesWithElement(box, {100}, "g1"));
    }

    // In one transaction of the caller's: the writers' units nest in it.
    void fill()
    {
        // The outer transaction is the caller's; each writer's unit nests inside it, so the three
        // boxes are committed together or not at all.
        QSqlDatabase db = m_zub->getConnection();
        QVERIFY(db.transaction());
        fillBox(BoxA);
        fillBox(BoxB);
        fillBox(Master);
        // Without this commit, rows() and the other outside connections would not see the filled
        // rows.
        QVERIFY(db.commit());
    }

private slots:
    void init()
    {
        // The handler goes before the root, so its connection is closed before the old database
        // files are released; the new root then starts with an empty store.
        m_zub.reset();
        m_root.reset();
        m_root = std::make_unique<DataRoot>();
        m_zub = std::make_unique<ZubHandler>();
        // Opens this thread's connection. The writable check makes every later failure a matter of
        // the handler, not of a read-only file.
        m_zub->connectToDatabase();
        QVERIFY(m_zub->isWritable());
        // Silences the handler's debug output; refusedInput lifts the rule briefly so that it can
        // match one debug message.
        QLoggingCategory::setFilterRules(QStringLiteral("zubhandler.debug=false"));
    }

    void cleanup()
    {
        // The connection is closed explicitly before the handler is dropped; m_root stays until
        // the next init() replaces it.
        m_zub->closeConnection();
        m_zub.reset();
    }

    // ---- Writers --------------------------------------------------------------------------

    void writersReplaceRows()
    {
        fill();
        ZubHandler &z = *m_zub;
        // Only the BoxA copy of file 500 is marked; the Master and BoxB copies keep IsDownloaded
        // 0.
        QVERIFY(z.markMediaFileDownloaded(BoxA, 500));
        QVERIFY(z.markMediaFileDownloaded(BoxA, 999)); // not stored: still success
        // Adding a stored media file again replaces the whole row.
        QVERIFY(z.addMediaFile(BoxA, 500, "new", "jpg", 2, 20, "u", "d", "2024-05-05T00:00:00"));
        // The replacing call passes no link, so both link columns read '~', the form in which
        // rows() shows NULL. IsDownloaded is 0 again, although the file was marked two lines
        // above.
        QCOMPARE(rows(path(), "SELECT Name, IsDownloaded, ZubCategoryId, ZubElementGuid FROM ZubMediaFiles "
                              "WHERE boxid = 'boxA' AND Id = 500"),
                 QStringList({"new|0|~|~"}));
        // A value of the same name on the element replaces the old one; an id in use
        // elsewhere in the box takes that row over.
        QVERIFY(z.addElementValue(BoxA, 3, "title", "T1b", "g1"));
        // Id 7 was g2's "title" value; it moves to g1 as "extra", and its null value is read back
        // as an empty field rather than as '~'.
        QVERIFY(z.addElementValue(BoxA, 7, "extra", QString(), "g1"));
        QCOMPARE(rows(path(), "SELECT Id, Name, Value, ZubElementGuid FROM ZubElementValues WHERE boxid = 'boxA' ORDER BY Id"),
                 QStringList({"2|body|B1|g1", "3|title|T1b|g1", "7|extra||g1"}));
        // Parent 0 is no parent; other values are kept as numbers.
        QVERIFY(z.addCategory(BoxA, 102, "c102", QString(), "2024-01-01", -1));
        QCOMPARE(rows(path(), "SELECT Id, Name, typeof(ParentCategoryId), ParentCategoryId FROM ZubCategories "
                              "WHERE boxid = 'boxA' ORDER BY Id"),
                 QStringList({"100|Cat100 boxA|null|~", "101|Cat101 boxA|integer|100", "102||integer|-1"}));
        // A view result added again loses its links.
        QCOMPARE(z.getElementCountForViewResult(BoxA, 1), 2);
        QVERIFY(z.addViewResult(BoxA, 1, "news", 11, "Display", "pcg-1", "short1", "2024-03-02T00:00:00"));
        QCOMPARE(z.getElementCountForViewResult(BoxA, 1), 0);
        QCOMPARE(z.getCategoryCountForViewResult(BoxA, 1), 0);
        // Deleting view result 2 also drops its category link, as the count check below shows.
        // Deleting the unknown id 99 still reports success.
        QVERIFY(z.deleteViewResult(BoxA, 2));
        QVERIFY(z.deleteViewResult(BoxA, 99));
        QVERIFY(!z.viewResultExists(BoxA, 2));
        QCOMPARE(z.getCategoryCountForViewResult(BoxA, 2), 0);
        // The other boxes never change.
        QCOMPARE(z.getElementCountForViewResult(BoxB, 1), 2);
        QVERIFY(z.viewResultExists(BoxB, 2));
        QCOMPARE(rows(path(), "SELECT count(*) FROM ZubElementValues WHERE boxid = 'boxB'"), QStringList({"3"}));
    }

    void refusedInput()
    {
        // Every refused write below is compared against this snapshot of the whole store.
        fill();
        const QStringList before = dump();
        // The expected message must be registered before it is logged, and the debug filter is
        // cleared just long enough for the handler to emit it.
        QTest::ignoreMessage(QtDebugMsg, "ZubHandler::addCategory: Invalid ExternalId received");
        QLoggingCategory::setFilterRules(QString());
        // An empty external id is refused, and so is a null one in the next call. Neither refusal
        // writes anything, as the dump comparison confirms.
        QVERIFY(!m_zub->addCategory(BoxA, 103, "", "x", "2024-01-01", 0));
        QLoggingCategory::setFilterRules(QStringLiteral("zubhandler.debug=false"));
        QVERIFY(!m_zub->addCategory(BoxA, 103, QString(), "x", "2024-01-01", 0));
        QCOMPARE(dump(), before);
        // An element needs no external id.
        QVERIFY(m_zub->addElement(BoxA, "g3", "", "x", "2024-01-01"));
        QVERIFY(m_zub->elementExists(BoxA, "g3"));
    }

    void batchLinks_data()
    {
        // "guids" are the guids passed to the batch call; "stored" is the distinct set that is
        // expected in the link table afterwards.
        QTest::addColumn<QStringList>("guids");
        QTest::addColumn<QStringList>("stored");
        QTest::newRow("empty") << QStringList() << QStringList();
        QTest::newRow("two") << QStringList({"x", "y"}) << QStringList({"x", "y"});
        // A guid given twice in one batch yields a single link row, and the call still succeeds.
        QTest::newRow("duplicate") << QStringList({"x", "x", "y"}) << QStringList({"x", "y"});
    }

    // Runs on an empty store: links are written even though view result 5, element "g" and the
    // categories are not stored.
    void batchLinks()
    {
        QFETCH(QStringList, guids);
        QFETCH(QStringList, stored);
        QVERIFY(m_zub->connectElementsWithViewResult(BoxA, guids, 5));
        QCOMPARE(rows(path(), "SELECT ZubElements_Guid FROM ZubViewResultZubElement WHERE ZubViewResults_Id = 5 "
                              "AND boxid = 'boxA' ORDER BY 1"),
                 stored);
        // The category list mirrors the guid list, with "x" mapped to 1 and anything else to 2;
        // for {"x", "x", "y"} this gives {1, 1, 2}, so two distinct links are expected, just as
        // for the guids.
        QList<int> categories;
        for (int i = 0; i < guids.size(); ++i)
            categories << (guids.at(i) == "x" ? 1 : 2);
        QVERIFY(m_zub->connectCategoriesWithViewResult(BoxA, categories, 5));
        QVERIFY(m_zub->connectCategoriesWithElement(BoxA, categories, "g"));
        // Each distinct category counts once, both for the view result and for the element.
        QCOMPARE(m_zub->getCategoryCountForViewResult(BoxA, 5), int(stored.size()));
        QCOMPARE(m_zub->getCategoryIDsForElement(BoxA, "g").size(), stored.size());
    }

    void columnUpdates_data()
    {
        // "table" picks the updater: "media" calls updateMediaFile, and any other value calls
        // updateCategory.
        QTest::addColumn<QString>("table");
        QTest::addColumn<int>("id");
        QTest::addColumn<QVariantMap>("values");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("check");    // statement on the file
        QTest::addColumn<QStringList>("after"); // its rows afterwards; empty: store unchanged
        // An empty map succeeds and changes nothing.
        QTest::newRow("empty map") << "category" << 100 << QVariantMap() << true << "" << QStringList();
        // Column names match in any case: "name" and "PARENTCATEGORYID" both update their columns.
        QTest::newRow("two columns, any case") << "category" << 100
            << QVariantMap({{"name", "Renamed"}, {"PARENTCATEGORYID", "7"}}) << true
            << "SELECT Name, ParentCategoryId FROM ZubCategories WHERE boxid = 'boxA' AND Id = 100"
            << QStringList({"Renamed|7"});
        // One unknown key refuses the whole map, so even the valid "Name" entry is not written.
        QTest::newRow("misspelt column") << "category" << 100 << QVariantMap({{"Name", "x"}, {"Nmae", "y"}}) << false
            << "" << QStringList();
        // A key holding SQL text is treated as an unknown column and refused; nothing in the store
        // changes.
        QTest::newRow("statement as key") << "media" << 500
            << QVariantMap({{"Name = 'x' WHERE 1; --", "y"}}) << false << "" << QStringList();
        // ParentCategoryId is a category column, so the media-file updater refuses it.
        QTest::newRow("column of the other table") << "media" << 500 << QVariantMap({{"ParentCategoryId", "1"}})
            << false << "" << QStringList();
        // An id that is not stored succeeds and changes nothing.
        QTest::newRow("unknown id") << "media" << 999 << QVariantMap({{"Directory", "x"}}) << true << "" << QStringList();
        // The value is stored literally, quote and semicolon included. Ordered by boxid, the three
        // rows for id 500 are Master (""), boxA and boxB, so only the middle row changes.
        QTest::newRow("value with quotes") << "media" << 500
            << QVariantMap({{"Directory", "it's; DROP TABLE ZubMediaFiles"}, {"IsDownloaded", "1"}}) << true
            << "SELECT Directory, IsDownloaded FROM ZubMediaFiles WHERE Id = 500 ORDER BY boxid"
            << QStringList({"b\\x|0", "it's; DROP TABLE ZubMediaFiles|1", "b\\x|0"});
    }

    void columnUpdates()
    {
        QFETCH(QString, table);
        QFETCH(int, id);
        QFETCH(QVariantMap, values);
        QFETCH(bool, result);
        QFETCH(QString, check);
        QFETCH(QStringList, after);
        fill();
        const QStringList before = dump();
        // The updaters take a map of strings, so each variant value is converted with toString().
        QMap<QString, QString> map;
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            map.insert(it.key(), it.value().toString());
        // Each refused map is expected to log a warning that contains "no column".
        if (!result)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("no column"));
        QCOMPARE(table == "media" ? m_zub->updateMediaFile(BoxA, id, map) : m_zub->updateCategory(BoxA, id, map),
                 result);
        // An empty check statement means that the whole store must be unchanged.
        if (check.isEmpty())
            QCOMPARE(dump(), before);
        else
            QCOMPARE(rows(path(), check), after);
    }

    // A null box id writes and selects only rows whose boxid is NULL.
    void nullBoxWrites()
    {
        fill();
        // The null-box element insert fails on a NOT NULL constraint, which yields the handler's
        // warning and the constraint text. The view-result writes below succeed, however.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^bool ZubHandler::addElement\\("));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("NOT NULL constraint failed"));
        QTest::ignoreMessage(QtWarningMsg, "Multiple ZubViewResults with the same ID 1 !!!!");
        QVERIFY(!m_zub->addElement(NullBox, "g9", "e9", "n", "2024-01-01"));
        QVERIFY(m_zub->addViewResult(NullBox, 1, "news", 10, "d", "g", "s", "2024-01-01"));
        // The second add does not replace the first: the count just below finds two rows with a
        // NULL boxid.
        QVERIFY(m_zub->addViewResult(NullBox, 1, "news", 10, "d", "g", "s", "2024-01-01"));
        QCOMPARE(rows(path(), "SELECT count(*) FROM ZubViewResults WHERE boxid IS NULL"), QStringList({"2"}));
        // With two rows of id 1, the lookup logs the "Multiple ZubViewResults" warning that was
        // registered above and still reports the view result as existing.
        QVERIFY(m_zub->viewResultExists(NullBox, 1));
        QCOMPARE(m_zub->getExistingViewResultIDs(NullBox), QVector<int>({1, 1}));
        // The delete removes both NULL-box rows, while Master's view result 1 stays.
        QVERIFY(m_zub->deleteViewResult(NullBox, 1));
        QVERIFY(!m_zub->viewResultExists(NullBox, 1));
        QVERIFY(m_zub->viewResultExists(Master, 1));
        // Both media-file writers succeed, but no row has a NULL boxid, so no box's file 500
        // changes, as the count over all boxes shows.
        QVERIFY(m_zub->markMediaFileDownloaded(NullBox, 500));
        QVERIFY(m_zub->updateMediaFile(NullBox, 500, {{"Name", "x"}}));
        QCOMPARE(rows(path(), "SELECT count(*) FROM ZubMediaFiles WHERE Name = 'x' OR IsDownloaded = 1"),
                 QStringList({"0"}));
    }

    // Writers of several statements are one unit: a failure undoes what came before.
    void writerUnitsRollBack()
    {
        fill();
        const QStringList before = dump();
        // The triggers are created through a separate connection. refuseValue aborts every insert
        // into ZubElementValues, refuseUnlink aborts every delete of view-result/element links,
        // and refuseLink aborts only the link to category 3.
        onFile(path(), [](QSqlDatabase db) {
            QVERIFY(exec(db, "CREATE TRIGGER refuseValue BEFORE INSERT ON ZubElementValues "
                             "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
            QVERIFY(exec(db, "CREATE TRIGGER refuseUnlink BEFORE DELETE ON ZubViewResultZubElement "
                             "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
            QVERIFY(exec(db, "CREATE TRIGGER refuseLink BEFORE INSERT ON ZubElementZubCategory "
                             "WHEN NEW.ZubCategories_Id = 3 BEGIN SELECT RAISE(ABORT, 'refused'); END"));
        });
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^bool ZubHandler::addElementValue\\("));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^bool ZubHandler::addViewResult\\("));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^bool ZubHandler::deleteViewResult\\("));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^bool ZubHandler::connectCategoriesWithElement\\("));
        // Each of the four failing writers logs its signature warning and one warning carrying the
        // trigger's "refused" text.
        for (int i = 0; i < 4; ++i)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("refused"));
        // The writer's earlier statements on the same unit are undone, so the old value 1 survives
        // the refused insert.
        QVERIFY(!m_zub->addElementValue(BoxA, 1, "title", "new", "g1"));
        // Both view-result writers first remove element links of view result 1, which refuseUnlink
        // aborts.
        QVERIFY(!m_zub->addViewResult(BoxA, 1, "changed", 10, "d", "g", "s", "2025-01-01"));
        QVERIFY(!m_zub->deleteViewResult(BoxA, 1));
        // Links to categories 1 and 2 go in before 3 is refused; the dump comparison shows that
        // they were undone.
        QVERIFY(!m_zub->connectCategoriesWithElement(BoxA, {1, 2, 3, 4}, "g1"));
        QCOMPARE(dump(), before);

        // Inside a caller's transaction the unit is a savepoint of it.
        QSqlDatabase db = m_zub->getConnection();
        // Inside this transaction the writers succeed because their savepoints are released; the
        // rollback below then discards their work together with the transaction.
        QVERIFY(db.transaction());
        QVERIFY(m_zub->addCategory(BoxA, 200, "c200", "n", "2024-01-01", 0));
        QVERIFY(m_zub->connectCategoriesWithViewResult(BoxA, {200}, 1));
        QVERIFY(db.rollback());
        QVERIFY(!m_zub->categoryExists(BoxA, 200));
        QCOMPARE(dump(), before);
    }

    // A unit whose closing release (its commit) or roll-back cannot take the write lock,
    // because another connection keeps reading, ends its whole transaction: nothing of it
    // stays, no lock is left behind, and the thread's next writes are stored.
    void unitBlockedByReader_data()
    {
        // "prepare" runs after fill() and "trigger" is created after that; "signature" and "error"
        // are regular expressions for the two warnings expected from the failing write.
        QTest::addColumn<Change>("prepare");
        QTest::addColumn<QString>("trigger");
        QTest::addColumn<Write>("write");
        QTest::addColumn<QString>("signature");
        QTest::addColumn<QString>("error");
        // Most rows need no preparation and no trigger; only the write and its expected warnings
        // differ.
        const Change nothing = [](ZubHandler &) {};
        const QString locked = "database is locked";
        QTest::newRow("view result added") << nothing << ""
            << Write([](ZubHandler &z) { return z.addViewResult(BoxA, 1, "changed", 10, "d", "g", "s", "2025-01-01"); })
            << "^bool ZubHandler::addViewResult\\(" << locked;
        QTest::newRow("element value added") << nothing << ""
            << Write([](ZubHandler &z) { return z.addElementValue(BoxA, 1, "title", "new", "g1"); })
            << "^bool ZubHandler::addElementValue\\(" << locked;
        QTest::newRow("view result deleted") << nothing << ""
            << Write([](ZubHandler &z) { return z.deleteViewResult(BoxA, 1); })
            << "^bool ZubHandler::deleteViewResult\\(" << locked;
        // Links g3 and g4 to view result 2 are new rows, so this batch has to write.
        QTest::newRow("links added in a batch") << nothing << ""
            << Write([](ZubHandler &z) { return z.connectElementsWithViewResult(BoxA, {"g3", "g4"}, 2); })
            << "^bool ZubHandler::connectElementsWithViewResult\\(" << locked;
        // Deleting view result 1 first gives the clean-up rows to remove. The Write reports
        // success only when the clean-up returns files, so the empty result of a failed run counts
        // as failure.
        QTest::newRow("clean-up") << Change([](ZubHandler &z) { QVERIFY(z.deleteViewResult(BoxA, 1)); }) << ""
            << Write([](ZubHandler &z) { return !z.cleanupViewResults(BoxA).isEmpty(); })
            << "^QList<ZubMediaFile> ZubHandler::cleanupViewResults\\(" << locked;
        // The unit is rolled back to its savepoint after its first statement wrote:
        // dropping the savepoint then needs the write lock as well.
        QTest::newRow("statement refused after a write") << nothing
            << "CREATE TRIGGER refuse BEFORE DELETE ON ZubViewResultZubElement BEGIN SELECT RAISE(ABORT, 'refused'); END"
            << Write([](ZubHandler &z) { return z.addViewResult(BoxA, 1, "changed", 10, "d", "g", "s", "2025-01-01"); })
            << "^bool ZubHandler::addViewResult\\(" << "refused";
    }

    void unitBlockedByReader()
    {
        QFETCH(Change, prepare);
        QFETCH(QString, trigger);
        QFETCH(Write, write);
        QFETCH(QString, signature);
        QFETCH(QString, error);
        fill();
        prepare(*m_zub);
        // The trigger is created before the snapshot, so the snapshot already includes it.
        if (!trigger.isEmpty())
            onFile(path(), [&](QSqlDatabase db) { QVERIFY(exec(db, trigger)); });
        const QStringList before = dump();
        // With a 20 ms busy timeout, the blocked commit or rollback gives up quickly instead of
        // waiting on the reader.
        QVERIFY(setBusyTimeout(m_zub->getConnection(), 20));
        {
            // The reader holds its read on the file until the end of this block, so the write
            // cannot take the write lock.
            ReadLock reader(path());
            QVERIFY(reader.isHeld());
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(signature));
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(error));
            QVERIFY(!write(*m_zub));
            // Checked while the reader still holds its lock: the failed unit left no write lock
            // behind on the handler's connection.
            QVERIFY(writeLockFree(path()));
        }
        QCOMPARE(dump(), before);
        // The next writes on the same connection must be stored and committed, which shows that
        // the failed transaction was fully ended.
        QVERIFY(m_zub->addCategory(BoxA, 200, "c200", "n", "2024-01-01", 0));
        QVERIFY(m_zub->addElement(BoxA, "g9", "e9", "n", "2024-01-01"));
        QVERIFY(writeLockFree(path()));
        // Read through a separate connection, so these rows are visible only if they were
        // committed.
        QCOMPARE(rows(path(), "SELECT Id FROM ZubCategories WHERE boxid = 'boxA' AND Id = 200"), QStringList({"200"}));
        QCOMPARE(rows(path(), "SELECT Guid FROM ZubElements WHERE boxid = 'boxA' AND Guid = 'g9'"), QStringList({"g9"}));
    }

    // ---- Lookups and id lists -------------------------------------------------------------

    void lookups_data()
    {
        QTest::addColumn<Lookup>("lookup");
        QTest::addColumn<QVariant>("expected");
        // Adds one data row; a Lookup may return any type, so each expected value is also a
        // QVariant.
        const auto row = [](const char *name, Lookup lookup, const QVariant &expected) {
            QTest::newRow(name) << lookup << expected;
        };
        row("category in box", [](ZubHandler &z) { return z.categoryExists(BoxA, 100); }, true);
        row("category of null box", [](ZubHandler &z) { return z.categoryExists(NullBox, 100); }, false);
        row("category not stored", [](ZubHandler &z) { return z.categoryExists(BoxA, 1); }, false);
        row("element", [](ZubHandler &z) { return z.elementExists(Master, "g2"); }, true);
        row("element other box only", [](ZubHandler &z) { return z.elementExists("boxC", "g2"); }, false);
        row("media file", [](ZubHandler &z) { return z.mediaFileExists(BoxB, 503); }, true);
        row("view result", [](ZubHandler &z) { return z.viewResultExists(BoxB, 3); }, true);
        // Spot instance 20 belongs to view result 3; no view result uses 30.
        row("spot instance", [](ZubHandler &z) { return z.spotInstanceIdExists(BoxA, 20); }, true);
        row("spot instance missing", [](ZubHandler &z) { return z.spotInstanceIdExists(BoxA, 30); }, false);
        // View result 1 is linked to category 100 only.
        row("category count", [](ZubHandler &z) { return z.getCategoryCountForViewResult(BoxA, 1); }, 1);
        // The overload without a box is expected to read Master, where view result 2 links
        // category 101.
        row("category count, master", [](ZubHandler &z) { return z.getCategoryCountForViewResult(2); }, 1);
        row("category count, no links", [](ZubHandler &z) { return z.getCategoryCountForViewResult(BoxA, 3); }, 0);
        row("category count, unknown", [](ZubHandler &z) { return z.getCategoryCountForViewResult(BoxA, 42); }, 0);
        row("element count", [](ZubHandler &z) { return z.getElementCountForViewResult(1); }, 2);
        row("element count, null box", [](ZubHandler &z) { return z.getElementCountForViewResult(NullBox, 1); }, 0);
        // BoxA's value ids are 1, 2 and 7, and the lookup returns 7, the highest stored id, with 0
        // when a box has no values.
        row("highest value id", [](ZubHandler &z) { return z.getNextEventValueId(BoxA); }, 7u);
        row("highest value id, none", [](ZubHandler &z) { return z.getNextEventValueId("boxC"); }, 0u);
        // Files 500 and 501 both belong to g1; the expected "a/y" is file 501's "a\\y" with its
        // backslash turned into a slash.
        row("directory, first and with slashes",
            [](ZubHandler &z) { return z.getMediaFileDirectoryByElementGUID("g1"); }, QString("a/y"));
        row("directory, none", [](ZubHandler &z) { return z.getMediaFileDirectoryByElementGUID(BoxA, "g2"); }, QString());
        // Category 101 has the later time (2024-01-06 against 2024-01-05); the result is formatted
        // with a space and milliseconds.
        row("last category", [](ZubHandler &z) { return z.getLastModifiedCategory(BoxA); },
            QString("2024-01-06 00:00:00.000"));
        row("last element", [](ZubHandler &z) { return z.getLastModifiedElement(BoxA); },
            QString("2024-01-08 00:00:00.000"));
        row("last view result", [](ZubHandler &z) { return z.getLastModifiedViewResult(Master); },
            QString("2024-03-01 10:20:30.456"));
        // A box without elements yields the fixed text "1900-01-01".
        row("last element, none", [](ZubHandler &z) { return z.getLastModifiedElement("boxC"); },
            QString("1900-01-01"));
        row("existing view results", [](ZubHandler &z) { return QVariant::fromValue(z.getExistingViewResultIDs(BoxA)); },
            QVariant::fromValue(QVector<int>({1, 2, 3})));
        row("category ids of element", [](ZubHandler &z) { return QVariant::fromValue(z.getCategoryIDsForElement(BoxB, "g1")); },
            QVariant::fromValue(QList<int>({100})));
        // boxC stores no links at all, so nothing comes back even though g1 is linked to
        // categories in the other boxes.
        row("category ids, only linked elsewhere",
            [](ZubHandler &z) { return QVariant::fromValue(z.getCategoryIDsForElement("boxC", "g1")); },
            QVariant::fromValue(QList<int>()));
        row("nothing missing", [](ZubHandler &z) { return QVariant::fromValue(z.getMissingCategoryIDs(BoxA)); },
            QVariant::fromValue(QList<int>()));
        // Category 300 is linked from view results 1 and 2 of BoxA and is reported once per link,
        // hence twice. Category 301 is linked in BoxB only, so it is not counted for BoxA.
        row("missing categories, once per link",
            [](ZubHandler &z) {
                z.connectCategoryWithViewResult(BoxA, 300, 1);
                z.connectCategoryWithViewResult(BoxA, 300, 2);
                z.connectCategoryWithViewResult(BoxB, 301, 1);
                QList<int> missing = z.getMissingCategoryIDs(BoxA);
                std::sort(missing.begin(), missing.end());
                return QVariant::fromValue(missing);
            },
            QVariant::fromValue(QList<int>({300, 300})));
        // g1 is stored in the other boxes but not in boxC, so for boxC it counts as missing.
        row("missing: stored only in another box",
            [](ZubHandler &z) {
                z.connectElementWithViewResult("boxC", "g1", 1);
                return QVariant::fromValue(z.getMissingElementGUIDs("boxC"));
            },
            QVariant::fromValue(QList<QString>({"g1"})));
    }

    void lookups()
    {
        QFETCH(Lookup, lookup);
        QFETCH(QVariant, expected);
        fill();
        // fill() runs before the lookup, so lambdas that write, like the missing-id rows, add to
        // the filled store.
        QCOMPARE(lookup(*m_zub), expected);
    }

    void duplicateRowsWarn()
    {
        fill();
        // Rows that share an id and box can only come from outside the store.
        onFile(path(), [](QSqlDatabase db) {
            // The copy made by CREATE TABLE AS carries no key constraints, which lets the insert
            // below duplicate rows.
            QVERIFY(exec(db, "CREATE TABLE t AS SELECT * FROM ZubCategories"));
            QVERIFY(exec(db, "DROP TABLE ZubCategories"));
            QVERIFY(exec(db, "ALTER TABLE t RENAME TO ZubCategories"));
            // Selects category 100 of every box, so each box then holds two rows with id 100.
            QVERIFY(exec(db, "INSERT INTO ZubCategories SELECT * FROM ZubCategories WHERE Id = 100"));
        });
        QTest::ignoreMessage(QtWarningMsg, "Multiple ZubCategories with the same ID 100 !!!!");
        // The lookup logs the duplicate warning but still reports the category as existing.
        QVERIFY(m_zub->categoryExists(BoxA, 100));
    }

    // Lookups on a thread whose connection was never opened fail like failed statements.
    void unconnectedThread()
    {
        fill();
        // Set to values opposite to the expected results, so each assignment inside the thread is
        // checked.
        bool exists = true;
        uint next = 1;
        QString last;
        // The thread never calls connectToDatabase, so every lookup runs on a connection that is
        // not open. closeConnection at the end releases whatever the thread left behind.
        QThread *thread = QThread::create([&] {
            exists = m_zub->categoryExists(BoxA, 100);
            next = m_zub->getNextEventValueId(BoxA);
            last = m_zub->getLastModifiedElement(BoxA);
            m_zub->closeConnection();
        });
        QTest::ignoreMessage(QtWarningMsg, "bool ZubHandler::categoryExists(const QString&, int) const");
        QTest::ignoreMessage(QtWarningMsg, "uint ZubHandler::getNextEventValueId(const QString&) const");
        QTest::ignoreMessage(QtWarningMsg, "QString ZubHandler::getLastModifiedElement(const QString&) const");
        // Each of the three lookups is expected to produce both Qt SQL warnings, in addition to
        // its own signature warning registered above.
        for (int i = 0; i < 3; ++i) {
            QTest::ignoreMessage(QtWarningMsg, "QSqlQuery::prepare: database not open");
            QTest::ignoreMessage(QtWarningMsg, "the database is not open");
        }
        thread->start();
        // The captured locals are written by the thread, so they are read only after wait() has
        // returned.
        QVERIFY(thread->wait(20000));
        delete thread;
        QVERIFY(!exists);
        // The failing lookups return their fallback values: false, 0 and the fixed "1900-01-01".
        QCOMPARE(next, 0u);
        QCOMPARE(last, QStringLiteral("1900-01-01"));
    }

    // ---- Media-file and category queries --------------------------------------------------

    void mediaQueries()
    {
        fill();
        ZubHandler &z = *m_zub;
        QCOMPARE(ids(z.getMediaFilesByElementGUID(BoxA, "g1")), QList<int>({500, 501}));
        // The overload without a box reads Master, where g2 has no media files.
        QCOMPARE(ids(z.getMediaFilesByElementGUID("g2")), QList<int>());
        QCOMPARE(ids(z.getMediaFilesByCategory(BoxB, 100)), QList<int>({502}));

        const ZubMediaFile file = z.getMediaFilesByCategory(BoxA, 100).first();
        QCOMPARE(file.name, QStringLiteral("f502"));
        QCOMPARE(file.zubCategoryId, 100);
        // File 502 is linked through category 100, so its element guid reads back as a null
        // string.
        QVERIFY(file.zubElementGuid.isNull());
        QCOMPARE(file.lastModified, QDateTime(QDate(2024, 1, 1), QTime(0, 0)));

        // Linked through an element or a category, not downloaded; 503 has no link.
        QCOMPARE(ids(z.getMediaFilesToDownload(BoxA)), QList<int>({500, 501, 502}));
        // Marking only BoxA's copy of 501 leaves Master's list of files to download unchanged.
        QVERIFY(z.markMediaFileDownloaded(BoxA, 501));
        QCOMPARE(ids(z.getMediaFilesToDownload(BoxA)), QList<int>({500, 502}));
        QCOMPARE(ids(z.getMediaFilesToDownload(Master)), QList<int>({500, 501, 502}));
        // A null box id is the rows without a box, not the master box.
        QCOMPARE(ids(z.getMediaFilesToDownload(NullBox)), QList<int>());

        // Stored times: ISO text with or without milliseconds, other forms as Qt reads them.
        const QList<QPair<QString, QDateTime>> times = {
            {"2024-03-01T10:20:30.456", QDateTime(QDate(2024, 3, 1), QTime(10, 20, 30, 456))},
            {"2024-03-01T10:20:30", QDateTime(QDate(2024, 3, 1), QTime(10, 20, 30))},
            {"2024-03-01T10:20:30Z", QDateTime(QDate(2024, 3, 1), QTime(10, 20, 30), Qt::UTC)},
            {"2024-02-30T10:20:30", QDateTime()},
            {"yesterday", QDateTime()},
        };
        // Files 700 to 704 in BoxB carry one time form each and are linked to category 77, which
        // is not stored but is still found by the media-file query.
        for (int i = 0; i < times.size(); ++i)
            QVERIFY(z.addMediaFile(BoxB, 700 + i, "t", "x", 0, 0, "u", "d", times.at(i).first, 77));
        QList<ZubMediaFile> timed = z.getMediaFilesByCategory(BoxB, 77);
        std::sort(timed.begin(), timed.end(), [](const ZubMediaFile &a, const ZubMediaFile &b) { return a.id < b.id; });
        QCOMPARE(timed.size(), times.size());
        for (int i = 0; i < times.size(); ++i) {
            QCOMPARE(timed.at(i).lastModified, times.at(i).second);
            // The second comparison ties each expected value to what QVariant's own string-to-date
            // conversion gives, invalid dates and "yesterday" included.
            QCOMPARE(timed.at(i).lastModified, QVariant(times.at(i).first).toDateTime());
        }

        // Large numbers: the checksum keeps its low 32 bits, the size all 64.
        QVERIFY(z.addMediaFile(BoxA, 600, "big", "bin", 0x1'0000'0005LL, 0x7fff'ffff'ffffLL, "u", "d", "2024-01-01", 100));
        const QList<ZubMediaFile> files = z.getMediaFilesByCategory(BoxA, 100);
        const auto big = std::find_if(files.cbegin(), files.cend(), [](const ZubMediaFile &f) { return f.id == 600; });
        QVERIFY(big != files.cend());
        QCOMPARE(big->crc, 5);
        QCOMPARE(big->sizeBytes, 0x7fff'ffff'ffffULL);
    }

    void categoriesBySpotInstance_data()
    {
        QTest::addColumn<QString>("box");
        QTest::addColumn<int>("siid");
        QTest::addColumn<QString>("dataSourceKey");
        QTest::addColumn<QStringList>("categories");
        // View result 2 has spot instance -1: it matches every spot instance.
        QTest::newRow("siid 10, any key") << BoxA << 10 << "" << QStringList({"Cat100 boxA", "Cat101 boxA"});
        QTest::newRow("siid 10, news") << BoxA << 10 << "news" << QStringList({"Cat100 boxA"});
        // No view result has spot instance 99, so only view result 2 and its category 101 match.
        QTest::newRow("siid 99, any key") << BoxB << 99 << "" << QStringList({"Cat101 boxB"});
        // Master's names end in a bare space because fillBox appends the empty box name.
        QTest::newRow("master") << Master << 10 << "news" << QStringList({"Cat100 "});
        QTest::newRow("null box") << NullBox << 10 << "" << QStringList();
    }

    void categoriesBySpotInstance()
    {
        QFETCH(QString, box);
        QFETCH(int, siid);
        QFETCH(QString, dataSourceKey);
        QFETCH(QStringList, categories);
        fill();
        QStringList found = names(m_zub->getCategoriesBySIID(box, siid, dataSourceKey));
        found.sort();
        QCOMPARE(found, categories);
        // When no key is given, omitting the key and passing an empty string must give the same
        // list.
        if (dataSourceKey.isEmpty()) {
            QCOMPARE(m_zub->getCategoriesBySIIDVariantList(box, siid),
                     m_zub->getCategoriesBySIIDVariantList(box, siid, QString("")));
        }
    }

    void categoryLinkedTwiceComesTwice()
    {
        fill();
        // View result 3 has spot instance 20, so this link plays no part in the query for spot
        // instance 10 below.
        QVERIFY(m_zub->connectCategoryWithViewResult(BoxA, 100, 3)); // view result 3: siid 20, news
        // View result 4 has spot instance 10 and key news, so category 100 now matches through
        // view results 1 and 4 and is returned twice.
        QVERIFY(m_zub->addViewResult(BoxA, 4, "news", 10, "d", "g", "s", "2024-01-01"));
        QVERIFY(m_zub->connectCategoryWithViewResult(BoxA, 100, 4));
        const QList<ZubCategory> categories = m_zub->getCategoriesBySIID(BoxA, 10, "news");
        QCOMPARE(names(categories), QStringList({"Cat100 boxA", "Cat100 boxA"}));
        // Each copy carries its own media files, here only file 502 of category 100.
        for (const ZubCategory &category : categories) {
            QCOMPARE(ids(category.mediaFiles), QList<int>({502}));
            QCOMPARE(category.externalId, QStringLiteral("c100"));
        }
    }

    void categoryByExternalId()
    {
        fill();
        // Together with fill()'s link from g1, category 100 is now linked to both elements, so
        // both external ids are expected.
        QVERIFY(m_zub->connectCategoryWithElement(BoxA, 100, "g2"));
        const QVariantMap map = m_zub->getCategoryByExternalIDVariantMap(BoxA, "c100", "news");
        QCOMPARE(map.value("id"), QVariant(100));
        QCOMPARE(map.value("name"), QVariant("Cat100 boxA"));
        QCOMPARE(map.value("lastModified"), QVariant("2024-01-05T00:00:00"));
        // Only file 502 is linked to category 100.
        QCOMPARE(map.value("mediaFiles").toList().size(), 1);
        QStringList elements;
        for (const QVariant &id : map.value("elementExternalIds").toList())
            elements << id.toString();
        elements.sort();
        QCOMPARE(elements, QStringList({"e1", "e2"}));
        // Linked only to a view result of another data-source key.
        QCOMPARE(m_zub->getCategoryByExternalIDVariantMap(BoxA, "c101", "news"), QVariantMap());
        // A null box finds none of the filled rows.
        QCOMPARE(m_zub->getCategoryByExternalIDVariantMap(NullBox, "c100", "news"), QVariantMap());
    }

    // ---- View-result and element queries --------------------------------------------------

    void viewResults()
    {
        fill();
        ZubHandler &z = *m_zub;
        const QList<ZubViewResult> bySiid = z.getViewResultsBySIID(BoxA, 10);
        // View result 1 has spot instance 10 itself; view result 2 matches through its -1.
        QCOMPARE(bySiid.size(), 2); // 1 and the -1 view result 2
        for (const ZubViewResult &result : bySiid) {
            QCOMPARE(result.boxId, BoxA);
            QCOMPARE(result.spotInstanceId, 0); // not selected
            QCOMPARE(result.categories.size(), 1);
        }
        QCOMPARE(z.getViewResultsBySIID(NullBox, 10).size(), 0);

        std::unique_ptr<ZubViewResult> one(z.getViewResultBySIID(BoxB, 10, "news"));
        QVERIFY(one);
        QCOMPARE(one->id, 1);
        QCOMPARE(one->lastModifiedUtc.timeSpec(), Qt::UTC);
        QCOMPARE(one->categories.size(), 1);
        // No view result in BoxB has the key "sports", so the returned pointer is null.
        QVERIFY(!std::unique_ptr<ZubViewResult>(z.getViewResultBySIID(BoxB, 10, "sports")));
        QCOMPARE(z.getViewResultBySIIDVariantMap(10, "sports"), QVariantMap());
        // The box-less overload is expected to read Master's view result 1.
        QCOMPARE(z.getViewResultBySIIDVariantMap(10, "news").value("pluginContainerGuid"), QVariant("pcg-1"));

        // Plugin name short1 belongs to view results 1 and 3, whose spot instances are 10 and 20.
        const QList<ZubViewResult> byPlugin = z.getViewResultByPluginName(BoxA, "short1");
        QCOMPARE(byPlugin.size(), 2);
        for (const ZubViewResult &result : byPlugin)
            QVERIFY(result.spotInstanceId == 10 || result.spotInstanceId == 20);
        QCOMPARE(z.getViewResultByPluginNameVariantList("short2").size(), 1);

        // These two read the categories of the master box, whatever box the rows are of.
        // View result 1 (siid 10) links category 100 in every box; 3 (siid 20) links none.
        const QList<ZubViewResult> byDisplay = z.getViewResultByPluginInstanceDisplayName(BoxB, "Display");
        // Keyed by id because the query promises no order.
        QMap<int, QStringList> categoriesById;
        for (const ZubViewResult &result : byDisplay) {
            QCOMPARE(result.boxId, BoxB);
            categoriesById.insert(result.id, names(result.categories));
        }
        QCOMPARE(byDisplay.size(), 2);
        // Master's view result 3 has no category links, so its list is empty.
        QCOMPARE(categoriesById, (QMap<int, QStringList>{{1, {"Cat100 "}}, {3, {}}}));
        const QList<ZubViewResult> byKey = z.getViewResultsByDataSourceKey(BoxA, "weather");
        QCOMPARE(byKey.size(), 1);
        QCOMPARE(byKey.first().spotInstanceId, -1);
        // View result 2 is linked to category 101, and the name read back is Master's.
        QCOMPARE(names(byKey.first().categories), QStringList({"Cat101 "}));
        QCOMPARE(z.getViewResultsByDataSourceKeyVariantList("news").size(), 2);
    }

    void elementsForViewResult_data()
    {
        QTest::addColumn<QString>("box");
        // Lists of external ids or guids restrict the result; "orderBy" is a requested order, and
        // "category" is 0 when no category is given.
        QTest::addColumn<int>("viewResult");
        QTest::addColumn<QStringList>("externalIds");
        QTest::addColumn<QStringList>("guids");
        QTest::addColumn<QString>("orderBy");
        QTest::addColumn<int>("category");
        QTest::addColumn<QStringList>("names");
        // BoxA's g1 is named "Beta boxA" and g2 "Alpha boxA", so ordering by name puts Alpha
        // first.
        QTest::newRow("all, by name") << BoxA << 1 << QStringList() << QStringList() << "Name" << 0
                                      << QStringList({"Alpha boxA", "Beta boxA"});
        // A table-qualified column is accepted: ordered by guid, g1 (Beta) comes before g2
        // (Alpha).
        QTest::newRow("qualified order") << BoxA << 1 << QStringList() << QStringList() << "zubelements.guid" << 0
                                         << QStringList({"Beta boxA", "Alpha boxA"});
        // A statement given as the order is not applied as such; the slot sorts the result, so
        // only the set of elements is checked.
        QTest::newRow("order by a statement") << BoxA << 1 << QStringList() << QStringList()
                                              << "Name; DROP TABLE ZubElements" << 0
                                              << QStringList({"Alpha boxA", "Beta boxA"});
        // "nope" matches nothing and does not stop e2 from matching.
        QTest::newRow("external ids") << BoxB << 1 << QStringList({"e2", "nope"}) << QStringList() << "" << 0
                                      << QStringList({"Alpha boxB"});
        QTest::newRow("guids") << BoxB << 1 << QStringList() << QStringList({"g1"}) << "" << 0
                               << QStringList({"Beta boxB"});
        // fill() links category 100 to view result 1 but category 101 only to view result 2; with
        // 100 both elements come back, with 101 none.
        QTest::newRow("linked category") << BoxA << 1 << QStringList() << QStringList() << "Name" << 100
                                         << QStringList({"Alpha boxA", "Beta boxA"});
        QTest::newRow("other category") << BoxA << 1 << QStringList() << QStringList() << "" << 101 << QStringList();
        // View result 2 has no element links.
        QTest::newRow("no elements") << BoxA << 2 << QStringList() << QStringList() << "" << 0 << QStringList();
        QTest::newRow("null box") << NullBox << 1 << QStringList() << QStringList() << "" << 0 << QStringList();
    }

    void elementsForViewResult()
    {
        QFETCH(QString, box);
        QFETCH(int, viewResult);
        QFETCH(QStringList, externalIds);
        QFETCH(QStringList, guids);
        QFETCH(QString, orderBy);
        QFETCH(int, category);
        QFETCH(QStringList, names);
        fill();
        // A second link of g1 to view result 1 must not make g1 appear twice.
        QVERIFY(m_zub->connectElementWithViewResult(BoxA, "g1", 1)); // a second link row changes nothing
        QStringList found = ::names(m_zub->getElementsForViewResult(box, viewResult, externalIds, guids, orderBy, category));
        // Only the two orders that are accepted keep the handler's order; any other result is
        // sorted before comparing.
        if (orderBy != "Name" && orderBy != "zubelements.guid")
            found.sort(); // no order asked for (or none accepted)
        QCOMPARE(found, names);
        QVERIFY(m_zub->elementExists(BoxA, "g1"));
    }

    void elementMaps()
    {
        fill();
        ZubHandler &z = *m_zub;
        // The box-less form reads Master, ordered by name, so index 1 is Beta, the element g1.
        const QVariantList elements = z.getElementsForViewResultVariantList(1, {}, {}, "Name");
        QCOMPARE(elements.size(), 2);
        const QVariantMap beta = elements.at(1).toMap();
        QCOMPARE(beta.value("guid"), QVariant("g1"));
        // g1 has files 500 and 501.
        QCOMPARE(beta.value("mediaFiles").toList().size(), 2);
        QCOMPARE(beta.value("elementValues").toMap(), QVariantMap()); // not filled by this query

        // Keyed by value name, so g1's values "body" and "title" become the keys.
        const QVariantMap values = z.getElementsValuesForElementVariantMap("g1");
        QCOMPARE(values.keys(), QStringList({"body", "title"}));
        QCOMPARE(values.value("title").toMap().value("value"), QVariant("T1"));

        // Invocable by name with the trailing arguments left out.
        QVariantList invoked;
        QVERIFY(QMetaObject::invokeMethod(&z, "getElementsForViewResultVariantList", Q_RETURN_ARG(QVariantList, invoked),
                                          Q_ARG(int, 1)));
        QCOMPARE(invoked.size(), 2);

        // A second category for g1, so the map below can carry either c100 or c102.
        QVERIFY(z.addCategory(BoxA, 102, "c102", "Cat102", "2024-01-01", 0));
        QVERIFY(z.connectCategoriesWithElement(BoxA, {102}, "g1"));
        const QVariantMap element = z.getElementByExternalIDVariantMap(BoxA, "e1", "news");
        QCOMPARE(element.value("guid"), QVariant("g1"));
        QCOMPARE(element.value("name"), QVariant("Beta boxA"));
        QCOMPARE(element.value("mediaFiles").toList().size(), 2);
        QCOMPARE(element.value("elementValues").toMap().keys(), QStringList({"body", "title"}));
        // With two categories linked to g1, the test accepts either external id.
        QVERIFY(QStringList({"c100", "c102"}).contains(element.value("categoryExternalId").toString()));
        // e1 is linked to view result 1 only, whose key is news, so asking with weather finds
        // nothing.
        QCOMPARE(z.getElementByExternalIDVariantMap(BoxA, "e1", "weather"), QVariantMap());
        // e2 is linked to no category, so its map carries no categoryExternalId key at all.
        QVERIFY(!z.getElementByExternalIDVariantMap(BoxA, "e2", "news").contains("categoryExternalId"));
    }

    // ---- Clean-up -------------------------------------------------------------------------

    void cleanupViewResults_data()
    {
        // "remaining" lists BoxA's key values per table after the clean-up, ordered and joined
        // with commas.
        QTest::addColumn<Change>("change");
        QTest::addColumn<QList<int>>("removedMedia");
        QTest::addColumn<QStringList>("remaining"); // box A's rows after the clean-up
        // Value ids 1, 2 and 7 and the single element/category link 100-g1 are BoxA's rows as
        // written by fill().
        const QString all = "ZubViewResults:1,2,3|ZubCategories:100,101|ZubElements:g1,g2|ZubElementValues:1,2,7"
                            "|ZubMediaFiles:500,501,502,503|ZubElementZubCategory:100-g1";
        QTest::newRow("clean store") << Change([](ZubHandler &) {}) << QList<int>()
                                     << all.split('|');
        QTest::newRow("view result with an element removed")
            << Change([](ZubHandler &z) {
                   // View result 3 is added again, which keeps it present, and g2 is linked to it;
                   // removing view result 1 then leaves g1 and category 100 without any view
                   // result.
                   QVERIFY(z.addViewResult(BoxA, 3, "news", 20, "Display", "pcg-3", "short1", "2024-01-01"));
                   QVERIFY(z.connectElementWithViewResult(BoxA, "g2", 3));
                   QVERIFY(z.deleteViewResult(BoxA, 1));
               })
            << QList<int>({500, 501})
            << QString("ZubViewResults:2,3|ZubCategories:101|ZubElements:g2|ZubElementValues:7"
                       "|ZubMediaFiles:502,503|ZubElementZubCategory:").split('|');
        // No element left: media files of a category only, or of nothing, stay.
        QTest::newRow("every view result removed")
            << Change([](ZubHandler &z) {
                   // With no view result left, every element, value and category goes, while files
                   // 502 and 503, which are linked to no element, stay.
                   for (int id : {1, 2, 3})
                       QVERIFY(z.deleteViewResult(BoxA, id));
               })
            << QList<int>({500, 501})
            << QString("ZubViewResults:|ZubCategories:|ZubElements:|ZubElementValues:"
                       "|ZubMediaFiles:502,503|ZubElementZubCategory:").split('|');
    }

    void cleanupViewResults()
    {
        QFETCH(Change, change);
        QFETCH(QList<int>, removedMedia);
        QFETCH(QStringList, remaining);
        fill();
        change(*m_zub);
        // Snapshot of the other boxes' media files, taken to show that the clean-up of BoxA leaves
        // them alone.
        const QStringList otherBoxes = rows(path(), "SELECT * FROM ZubMediaFiles WHERE boxid <> 'boxA' ORDER BY 1, 2");
        const QList<ZubMediaFile> removed = m_zub->cleanupViewResults(BoxA);
        QCOMPARE(ids(removed), removedMedia);
        // Only g1's files are removed in these rows, so each returned file must still carry that
        // guid.
        for (const ZubMediaFile &file : removed)
            QCOMPARE(file.zubElementGuid, QStringLiteral("g1"));
        // One key expression per table, matched by position to the table list below; the link
        // table shows its key pair as "category-guid".
        const QStringList keys = {"Id", "Id", "Guid", "Id", "Id", "ZubCategories_Id || '-' || ZubElements_Guid"};
        const QStringList tables = {"ZubViewResults", "ZubCategories", "ZubElements", "ZubElementValues",
                                    "ZubMediaFiles", "ZubElementZubCategory"};
        QStringList found;
        for (int i = 0; i < tables.size(); ++i) {
            found << tables.at(i) + ':'
                            + rows(path(), QStringLiteral("SELECT %1 FROM %2 WHERE boxid = 'boxA' ORDER BY 1")
                                                   .arg(keys.at(i), tables.at(i)))
                                      .join(',');
        }
        QCOMPARE(found, remaining);
        QCOMPARE(rows(path(), "SELECT * FROM ZubMediaFiles WHERE boxid <> 'boxA' ORDER BY 1, 2"), otherBoxes);
        // Nothing left to do: a second run removes nothing.
        QCOMPARE(m_zub->cleanupViewResults(BoxA).size(), 0);
    }

    void cleanupOfNullAndMasterBox()
    {
        fill();
        // Empties Master's view results; BoxA and BoxB keep theirs.
        for (int id : {1, 2, 3})
            QVERIFY(m_zub->deleteViewResult(Master, id));
        // A null box selects no rows, so nothing is cleaned up, not even in Master.
        QCOMPARE(m_zub->cleanupViewResults(NullBox).size(), 0);
        QVERIFY(m_zub->elementExists(Master, "g1"));
        // The argument-less clean-up works on Master and removes g1's files 500 and 501 there,
        // while BoxA's g1 stays.
        QCOMPARE(ids(m_zub->cleanupViewResults()), QList<int>({500, 501}));
        QVERIFY(!m_zub->elementExists(Master, "g1"));
        QVERIFY(m_zub->elementExists(BoxA, "g1"));
    }

    // A clean-up that fails part-way leaves the store as it was and returns nothing.
    void cleanupFailsPartWay_data()
    {
        QTest::addColumn<QString>("trigger");
        // The clean-up is refused at its media-file deletes in one row and at the deletion of g1's
        // category link in the other.
        QTest::newRow("deleting media files")
            << "CREATE TRIGGER refuse BEFORE DELETE ON ZubMediaFiles BEGIN SELECT RAISE(ABORT, 'refused'); END";
        QTest::newRow("last statement")
            << "CREATE TRIGGER refuse BEFORE DELETE ON ZubElementZubCategory WHEN OLD.ZubElements_Guid = 'g1' "
               "BEGIN SELECT RAISE(ABORT, 'refused'); END";
    }

    void cleanupFailsPartWay()
    {
        QFETCH(QString, trigger);
        fill();
        // All of BoxA's view results are removed first, so the clean-up has rows to delete.
        for (int id : {1, 2, 3})
            QVERIFY(m_zub->deleteViewResult(BoxA, id));
        onFile(path(), [&](QSqlDatabase db) { QVERIFY(exec(db, trigger)); });
        const QStringList before = dump();
        QTest::ignoreMessage(QtWarningMsg, "QList<ZubMediaFile> ZubHandler::cleanupViewResults(const QString&)");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("refused"));
        // Whichever statement fails, the result is empty and the dump comparison shows that
        // nothing was removed.
        QCOMPARE(m_zub->cleanupViewResults(BoxA).size(), 0);
        QCOMPARE(dump(), before);
    }

    // ---- Map forms ------------------------------------------------------------------------

    void mapForms()
    {
        ZubHandler &z = *m_zub;
        // QVariantMap keeps its keys sorted, so the expected list is in alphabetical order.
        const QVariantMap category = z.getZubCategoryVariantMap(ZubCategory());
        QCOMPARE(category.keys(), QStringList({"externalId", "id", "lastModified", "mediaFiles", "name",
                                               "parentCategoryId"}));
        QVERIFY(category.value("name").toString().isNull());
        QCOMPARE(category.value("lastModified").typeId(), QMetaType::QDateTime);
        // A default category gives an invalid QDateTime, which is still stored with the QDateTime
        // type.
        QVERIFY(!category.value("lastModified").toDateTime().isValid());
        QCOMPARE(category.value("mediaFiles"), QVariant(QVariantList()));

        ZubMediaFile file;
        file.id = 1;
        file.crc = -2;
        // A size above 32 bits checks that the map keeps a 64-bit unsigned value.
        file.sizeBytes = 0xffff'ffff'ffffULL;
        file.lastModified = QDateTime(QDate(2024, 1, 1), QTime(1, 2));
        const QVariantMap fileMap = z.getZubMediaFileVariantMap(file);
        QCOMPARE(fileMap.size(), 10);
        QCOMPARE(fileMap.value("sizeBytes").typeId(), QMetaType::ULongLong);
        QCOMPARE(fileMap.value("sizeBytes").toULongLong(), file.sizeBytes);
        QCOMPARE(fileMap.value("crc").typeId(), QMetaType::Int);
        QCOMPARE(fileMap.value("lastModified").toDateTime(), file.lastModified);

        // Values by name: case makes two entries, the later of two same names wins.
        const QVariantMap values = z.getZubElementValueVariantMapMap(
                {{1, "Title", "a"}, {2, "title", "b"}, {3, "title", "c"}});
        // "Title" and "title" are distinct keys; of the two entries named "title", the later one
        // (id 3, "c") wins.
        QCOMPARE(values.keys(), QStringList({"Title", "title"}));
        QCOMPARE(values.value("title").toMap(), (QVariantMap{{"id", 3}, {"name", "title"}, {"value", "c"}}));
        QCOMPARE(z.getZubElementValueVariantMapMap({}), QVariantMap());
        QCOMPARE(z.getZubElementVariantMap(ZubElement()).value("elementValues"), QVariant(QVariantMap()));

        ZubViewResult result;
        ZubCategory withFiles;
        withFiles.mediaFiles = {file, file};
        // Two categories with two files each check that the nested maps keep their own file lists.
        result.categories = {withFiles, withFiles};
        result.mediaFiles = {file};
        const QVariantMap resultMap = z.getZubViewResultVariantMap(result);
        QCOMPARE(resultMap.size(), 11);
        QVERIFY(resultMap.contains("lastModifiedUtc"));
        const QVariantList categories = resultMap.value("categories").toList();
        QCOMPARE(categories.size(), 2);
        QCOMPARE(categories.at(1).toMap().value("mediaFiles").toList().size(), 2);
        QCOMPARE(resultMap.value("mediaFiles").toList().size(), 1);
        // The result had no elements, so this key holds an empty list.
        QCOMPARE(resultMap.value("elements"), QVariant(QVariantList()));
        QCOMPARE(z.getZubViewResultVariantMapList({result, result}).size(), 2);
        QCOMPARE(z.getZubMediaFileVariantMapList({}), QVariantList());
    }

    // A stored row read back and its map hold what was written.
    void roundTrip()
    {
        fill();
        const QVariantList files = m_zub->getMediaFilesByElementGUIDVariantList(BoxA, "g1");
        QCOMPARE(files.size(), 2);
        // The two files come back in no guaranteed order, so the one with id 500 is picked.
        QVariantMap file = files.at(0).toMap().value("id") == 500 ? files.at(0).toMap() : files.at(1).toMap();
        // The element-linked file shows category id 0, and its size is an unsigned 64-bit value.
        QCOMPARE(file, (QVariantMap{{"id", 500},
                                    {"name", "f500"},
                                    {"extension", "png"},
                                    {"crc", 1},
                                    {"sizeBytes", QVariant::fromValue(10ULL)},
                                    {"downloadUrl", "u500"},
                                    {"directory", "b\\x"},
                                    {"zubCategoryId", 0},
                                    {"zubElementGuid", "g1"},
                                    {"lastModified", QDateTime(QDate(2024, 1, 1), QTime(0, 0))}}));
    }

    // ---- Threads --------------------------------------------------------------------------

    void twoThreadsWriteAndRead()
    {
        // The two threads use the disjoint id ranges 1–120 and 121–240, so every successful write
        // adds a new row.
        constexpr int perThread = 120;
        std::atomic<int> succeeded{0};
        std::atomic<int> failedReads{0};
        const auto work = [&](int first) {
            for (int i = first; i < first + perThread; ++i) {
                // Element "g" is not stored; the values are written anyway and counted only when
                // the call reports success.
                if (m_zub->addElementValue(BoxA, uint(i), QStringLiteral("n%1").arg(i), "v", "g"))
                    ++succeeded;
                // Each thread has just written a value to "g", so an empty read means the read
                // failed.
                if (m_zub->getElementsValuesForElement(BoxA, "g").isEmpty())
                    ++failedReads;
            }
            // Each thread closes its own connection before it ends.
            m_zub->closeConnection();
        };
        QList<QThread *> threads;
        for (int t = 0; t < 2; ++t) {
            // Each thread opens its own connection on the shared handler before it writes.
            threads << QThread::create([&, t] {
                m_zub->connectToDatabase();
                work(1 + t * perThread);
            });
        }
        for (QThread *thread : threads)
            thread->start();
        for (QThread *thread : threads) {
            QVERIFY(thread->wait(60000));
            delete thread;
        }
        // Read through a separate connection after both threads have ended.
        const int stored = rows(path(), "SELECT count(*) FROM ZubElementValues").first().toInt();
        QCOMPARE(stored, succeeded.load()); // a reported success is a stored row, and only then
        QCOMPARE(stored, 2 * perThread);    // the busy wait lets every write through
        QCOMPARE(failedReads.load(), 0);
    }

    void instanceIsCreatedOnce()
    {
        // One slot per thread, so the threads never write to the same element.
        QList<ZubHandler *> seen(4, nullptr);
        QList<bool> open(4, false);
        QList<QThread *> threads;
        for (int i = 0; i < 4; ++i) {
            threads << QThread::create([&seen, &open, i] {
                // All four threads call Instance() at once; each expects the returned handler to
                // have its calling thread's connection already open.
                seen[i] = ZubHandler::Instance();
                open[i] = seen[i]->isOpen();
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
        // Every thread must have been handed the same object.
        QCOMPARE(seen.count(seen.first()), 4);
        QCOMPARE(open.count(true), 4);
    }
};

VQ_TEST_MAIN(TestZubHandler)
#include "tst_zubhandler.moc"
