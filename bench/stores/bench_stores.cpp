// Fills a ZUB store with 100,000 element values, 20,000 media files and 5,000 view
// results across 3 boxes, then times the batch writers, the view-result query with its
// nested data, the id-list queries, the media queries and one full clean-up. Every
// figure is printed beside the same statements run through the bare sqlite3 C API on
// the same file in the same run. The queries are timed at half and at full size, so
// that a cost growing faster than the rows shows. Figures only; nothing is asserted.
//
//   bench_stores [rounds]

#include "stores/zubhandler.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <tuple>
#include <string>
#include <vector>

namespace {

// Per box, three view results show on every spot instance (spot instance -1).
const QStringList Boxes = {QStringLiteral("box-1"), QStringLiteral("box-2"), QStringLiteral("box-3")};

// Per box, at full size.
constexpr int ViewResults = 1667;  // 5,001 in all
// Category ids run 1 to 1000 in each box, so 3,000 categories in all at full size; the links and
// media below map any number into this range with a modulo.
constexpr int Categories = 1000;
constexpr int Elements = 3334;     // 10 values each: 100,020 values in all
// Each element's values get ids (element - 1) * 10 + 1 to element * 10, so the ids never overlap
// within a box; element 3 gets ids 21 to 30.
constexpr int ValuesPerElement = 10;
constexpr int MediaFiles = 6667;   // 20,001 in all

// Builds a fixed-form guid from a number by zero-padding it to twelve digits after the constant
// prefix. For example, 42 gives 00000000-0000-0000-0000-000000000042. The same number always gives
// the same guid, so elements, links and media files agree without any lookup.
QString guid(int element)
{
    return QStringLiteral("00000000-0000-0000-0000-%1").arg(element, 12, 10, QLatin1Char('0'));
}

// Fills the rows of one box whose numbers lie in [from, to) of each kind's range,
// scaled so that half a range is half the rows.
void fillBox(ZubHandler &zub, const QString &box, double from, double to)
{
    // Maps the fraction window onto 1-based ids using int truncation on both ends, so adjacent
    // windows neither overlap nor leave gaps. With 1667 view results, [0, 0.5) yields 1 to 833
    // (int(833.5)), and [0.5, 1) yields 834 to 1667.
    const auto range = [&](int count, const std::function<void(int)> &add) {
        for (int i = int(count * from) + 1; i <= int(count * to); ++i)
            add(i);
    };
    // Every row shares one timestamp, so the timings don't depend on the LastModified values.
    const QString stamp = QStringLiteral("2024-03-01T10:20:30.000");
    // Data source keys cycle through ds0 to ds4, so the "ds1" filter used later matches a fifth of
    // the rows. Ids 1 to 3 take spot instance -1 and every other id uses its own id as its spot
    // instance, so the queries for 4 to 803 each find one own row plus the three shared ones.
    range(ViewResults, [&](int id) {
        zub.addViewResult(box, id, QStringLiteral("ds%1").arg(id % 5), id <= 3 ? -1 : id,
                          QStringLiteral("display %1").arg(id % 50), guid(id), QStringLiteral("p%1").arg(id % 50), stamp);
    });
    // Categories 1 to 10 get parent 0; a higher id gets its id divided by ten as parent, for
    // example 457 gets parent 45.
    range(Categories, [&](int id) {
        zub.addCategory(box, id, QStringLiteral("c%1").arg(id), QStringLiteral("category %1").arg(id), stamp,
                        id > 10 ? id / 10 : 0);
    });
    // Each element gets ten values and one category link, category id % 1000 + 1. Element 1000
    // therefore links to category 1.
    range(Elements, [&](int id) {
        zub.addElement(box, guid(id), QStringLiteral("e%1").arg(id), QStringLiteral("element %1").arg(id), stamp);
        for (int v = 0; v < ValuesPerElement; ++v)
            zub.addElementValue(box, uint((id - 1) * ValuesPerElement + v + 1), QStringLiteral("name%1").arg(v),
                                QStringLiteral("value %1 of %2").arg(v).arg(id), guid(id));
        zub.connectCategoriesWithElement(box, {id % Categories + 1}, guid(id));
    });
    // Odd ids tie the file to an element guid, and even ids tie it to a category. Half of the
    // media files therefore take each lookup path: by element guid and by category id.
    range(MediaFiles, [&](int id) {
        if (id % 2)
            zub.addMediaFile(box, id, QStringLiteral("file%1").arg(id), QStringLiteral("png"), id, 1000 + id,
                             QStringLiteral("https://example.invalid/%1").arg(id), QStringLiteral("media\\%1").arg(id % 7),
                             stamp, guid(id % Elements + 1));
        else
            zub.addMediaFile(box, id, QStringLiteral("file%1").arg(id), QStringLiteral("mp4"), id, 1000 + id,
                             QStringLiteral("https://example.invalid/%1").arg(id), QStringLiteral("media\\%1").arg(id % 7),
                             stamp, id % Categories + 1);
    });
    // The view-result links run after the categories and elements of this window exist. Each view
    // result gets two category ids, which coincide when 6 * id is a multiple of 1000 (id 500 gives
    // 501 twice), and four consecutive element guids that wrap at Elements.
    range(ViewResults, [&](int id) {
        zub.connectCategoriesWithViewResult(box, {id % Categories + 1, (id * 7) % Categories + 1}, id);
        QStringList elements;
        for (int k = 0; k < 4; ++k)
            elements << guid((id * 4 + k) % Elements + 1);
        zub.connectElementsWithViewResult(box, elements, id);
    });
}

// Opens a transaction on the store's connection before the writes of all three boxes and commits
// once at the end; the figure printed after the call covers this whole fill.
void fill(ZubHandler &zub, double from, double to)
{
    QSqlDatabase db = zub.getConnection();
    db.transaction();
    for (const QString &box : Boxes)
        fillBox(zub, box, from, to);
    db.commit();
}

// ---- The bare C API side -----------------------------------------------------------------

struct Bare
{
    // The raw handle is used both by the comparison statements and by the EXPLAIN output at the
    // end.
    sqlite3 *db = nullptr;
    explicit Bare(const QString &path)
    {
        // The file is opened read-write without SQLITE_OPEN_CREATE, so the open fails unless the
        // file already exists. That is why main constructs this only after the store has
        // connected.
        sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
        // Waits up to five seconds when the store's connection holds a lock, instead of returning
        // SQLITE_BUSY at once.
        sqlite3_busy_timeout(db, 5000);
    }
    ~Bare() { sqlite3_close_v2(db); }
    // Result codes and error messages are dropped; this is used only for BEGIN, COMMIT, SAVEPOINT
    // and RELEASE.
    void exec(const char *sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
};

// Thin RAII wrapper over one prepared statement: prepared in the constructor, finalized in the
// destructor. The bind methods return the object so calls can be chained.
class Stmt
{
public:
    Stmt(sqlite3 *db, const std::string &sql) { sqlite3_prepare_v2(db, sql.c_str(), int(sql.size()), &m_stmt, nullptr); }
    ~Stmt() { sqlite3_finalize(m_stmt); }
    Stmt &text(int i, const std::string &value)
    {
        // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because callers pass
        // temporaries that die before the step.
        sqlite3_bind_text(m_stmt, i, value.c_str(), int(value.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Stmt &integer(int i, sqlite3_int64 value)
    {
        sqlite3_bind_int64(m_stmt, i, value);
        return *this;
    }
    // Returns true only for SQLITE_ROW, so SQLITE_DONE and every error both end a read loop the
    // same way.
    bool step() { return sqlite3_step(m_stmt) == SQLITE_ROW; }
    // sqlite3_reset rewinds the statement for reuse but keeps the current bindings, so a rebind is
    // needed only for values that change.
    void reset() { sqlite3_reset(m_stmt); }
    std::string column(int i) const
    {
        // A NULL column comes back as a null pointer and is turned into an empty string.
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, i));
        return text ? std::string(text) : std::string();
    }
    sqlite3_int64 number(int i) const { return sqlite3_column_int64(m_stmt, i); }
    sqlite3_stmt *get() const { return m_stmt; }

private:
    sqlite3_stmt *m_stmt = nullptr;
};

// The field order is the order readMedia's brace initialiser fills: the four integers first, then
// the six strings.
struct MediaRow
{
    sqlite3_int64 id, crc, size, category;
    std::string name, ext, url, dir, guid, modified;
};

// Column indexes in readMedia follow this order: 0 Id, 3 Crc, 4 SizeBytes and 7 ZubCategoryId are
// read as integers, the rest as text.
const std::string MediaColumns =
        "Id, Name, Extension, Crc, SizeBytes, DownloadUrl, Directory, ZubCategoryId, ZubElementGuid, LastModified";

// Copies every row into a MediaRow so the bare side pays the same materialising cost as the store.
// It then resets the statement, leaving it reusable with its bindings.
std::vector<MediaRow> readMedia(Stmt &stmt)
{
    std::vector<MediaRow> rows;
    while (stmt.step()) {
        rows.push_back({stmt.number(0), stmt.number(3), stmt.number(4), stmt.number(7), stmt.column(1), stmt.column(2),
                        stmt.column(5), stmt.column(6), stmt.column(8), stmt.column(9)});
    }
    stmt.reset();
    return rows;
}

size_t bareMediaByCategory(sqlite3 *db, const std::string &box, int category)
{
    // Each call prepares, runs and finalizes its statement anew, so the nested callers pay a
    // prepare per lookup.
    Stmt stmt(db, "SELECT " + MediaColumns + " FROM ZubMediaFiles WHERE ZubCategoryId = ?1 AND boxid = ?2;");
    stmt.integer(1, category).text(2, box);
    return readMedia(stmt).size();
}

size_t bareMediaByElement(sqlite3 *db, const std::string &box, const std::string &element)
{
    Stmt stmt(db, "SELECT " + MediaColumns + " FROM ZubMediaFiles WHERE ZubElementGuid = ?1 AND boxid = ?2;");
    stmt.text(1, element).text(2, box);
    return readMedia(stmt).size();
}

// ?1 is used for the box in all three places, so a single binding covers the outer query and both
// EXISTS subqueries. A file qualifies only when it is not downloaded and its element or its
// category appears in some view-result link of the box.
const std::string MediaToDownload =
        "SELECT m.Id, m.Name, m.Extension, m.Crc, m.SizeBytes, m.DownloadUrl, m.Directory, m.ZubCategoryId, "
        "m.ZubElementGuid, m.LastModified FROM ZubMediaFiles m WHERE m.IsDownloaded = 0 AND m.boxid = ?1 AND (EXISTS "
        "(SELECT 1 FROM ZubViewResultZubElement e WHERE e.ZubElements_Guid = m.ZubElementGuid AND e.boxid = ?1) OR "
        "EXISTS (SELECT 1 FROM ZubViewResultZubCategory c WHERE c.ZubCategories_Id = m.ZubCategoryId AND c.boxid = ?1));";

// Returns the number of qualifying files in the box.
size_t bareMediaToDownload(sqlite3 *db, const std::string &box)
{
    Stmt stmt(db, MediaToDownload);
    stmt.text(1, box);
    return readMedia(stmt).size();
}

// The statement is left open-ended, without a semicolon, so callers can append the data source
// filter or the EXPLAIN step can use it as is. Spot instance -1 rows are always included alongside
// ?1.
const std::string CategoriesBySiid =
        "SELECT ZubCategories.Id, ZubCategories.ExternalId, ZubCategories.Name, ZubCategories.LastModified, "
        "ZubCategories.ParentCategoryId FROM ZubViewResults CROSS JOIN ZubViewResultZubCategory ON "
        "ZubViewResultZubCategory.ZubViewResults_Id = ZubViewResults.Id AND ZubViewResultZubCategory.boxid = ?2 "
        "CROSS JOIN ZubCategories ON ZubViewResultZubCategory.ZubCategories_Id = ZubCategories.Id AND "
        "ZubCategories.boxid = ?2 WHERE ZubViewResults.SpotInstanceId IN (?1, -1) AND ZubViewResults.boxid = ?2";

// The result counts each category row plus every media file of that category, which mirrors the
// nested data the store's call returns. The concatenated strings only make the text columns be
// read.
size_t bareCategoriesBySiid(sqlite3 *db, const std::string &box, int siid, const std::string &dataSourceKey)
{
    // An empty key means no data source filter, and then ?3 is never bound.
    Stmt stmt(db, CategoriesBySiid + (dataSourceKey.empty() ? ";" : " AND ZubViewResults.DataSourceKey = ?3;"));
    stmt.integer(1, siid).text(2, box);
    if (!dataSourceKey.empty())
        stmt.text(3, dataSourceKey);
    std::vector<std::pair<sqlite3_int64, std::string>> categories;
    while (stmt.step())
        categories.emplace_back(stmt.number(0), stmt.column(2) + stmt.column(1) + stmt.column(3));
    stmt.reset();
    size_t rows = categories.size();
    for (const auto &category : categories)
        rows += bareMediaByCategory(db, box, int(category.first));
    return rows;
}

// Reads the view results of the spot instance, then runs a second query for their data source
// keys. For each key it runs the full nested category lookup, so a spot instance with four rows
// triggers four category queries, each with its own media queries.
size_t bareViewResultsBySiid(sqlite3 *db, const std::string &box, int siid)
{
    Stmt stmt(db, "SELECT Id, DataSourceKey, PluginContainerGuid, PluginInstanceDisplayName, PluginContainerShortName, "
                  "LastModified FROM ZubViewResults WHERE SpotInstanceId IN (?1, -1) AND boxid = ?2;");
    stmt.integer(1, siid).text(2, box);
    std::vector<std::string> keys;
    while (stmt.step())
        keys.push_back(stmt.column(1) + stmt.column(2) + stmt.column(3) + stmt.column(4) + stmt.column(5));
    stmt.reset();
    size_t rows = keys.size();
    Stmt key(db, "SELECT DataSourceKey FROM ZubViewResults WHERE SpotInstanceId IN (?1, -1) AND boxid = ?2;");
    key.integer(1, siid).text(2, box);
    // The key statement stays open while the nested calls prepare and run their own statements on
    // the same connection.
    while (key.step())
        rows += bareCategoriesBySiid(db, box, siid, key.column(0));
    return rows;
}

// Collects the guids of the distinct linked elements in name order, then adds the media files of
// each element to the row count.
size_t bareElementsForViewResult(sqlite3 *db, const std::string &box, int viewResult)
{
    Stmt stmt(db, "SELECT DISTINCT ZubElements.Guid, ZubElements.ExternalId, ZubElements.Name, ZubElements.LastModified "
                  "FROM ZubElements JOIN ZubViewResultZubElement ON ZubViewResultZubElement.ZubElements_Guid = "
                  "ZubElements.Guid AND ZubViewResultZubElement.boxid = ?2 JOIN ZubViewResults ON "
                  "ZubViewResultZubElement.ZubViewResults_Id = ZubViewResults.Id WHERE "
                  "ZubViewResultZubElement.ZubViewResults_Id = ?1 AND ZubElements.boxid = ?2 ORDER BY ZubElements.Name ASC;");
    stmt.integer(1, viewResult).text(2, box);
    std::vector<std::string> guids;
    while (stmt.step())
        guids.push_back(stmt.column(0));
    stmt.reset();
    size_t rows = guids.size();
    for (const std::string &element : guids)
        rows += bareMediaByElement(db, box, element);
    return rows;
}

// ?1 is the box, ?2 the external id and ?3 the data source key, the order the bench binds them in.
const char *const ElementByExternalId =
        "SELECT ZubElements.Guid, ZubElements.ExternalId, ZubElements.Name, ZubElements.LastModified FROM ZubElements "
        "CROSS JOIN ZubViewResultZubElement ON ZubViewResultZubElement.ZubElements_Guid = ZubElements.Guid AND "
        "ZubViewResultZubElement.boxid = ?1 CROSS JOIN ZubViewResults ON ZubViewResultZubElement.ZubViewResults_Id = "
        "ZubViewResults.Id AND ZubElements.boxid = ?1 WHERE ZubElements.ExternalId = ?2 AND "
        "ZubViewResults.DataSourceKey = ?3 AND ZubViewResults.boxid = ?1;";

// Binds the box as ?1 and, only when given, a key as ?2. It reads column 0 of each row and returns
// the row count.
size_t bareColumn(sqlite3 *db, const std::string &sql, const std::string &box, const std::string &key = {})
{
    Stmt stmt(db, sql);
    stmt.text(1, box);
    if (!key.empty())
        stmt.text(2, key);
    size_t rows = 0;
    while (stmt.step()) {
        (void)stmt.column(0);
        ++rows;
    }
    return rows;
}

// ---- Timing --------------------------------------------------------------------------------

double median(std::vector<double> values)
{
    // Sorts a copy and takes the element at size / 2, the true median for an odd count and the
    // upper middle one for an even count. rounds is at least 1, so the vector is never empty.
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

// Median microseconds of one call of each side over the rounds; the two sides take
// turns, so that load on the machine meets both alike.
std::pair<double, double> timePair(int rounds, const std::function<void(int)> &store,
                                   const std::function<void(int)> &bare)
{
    // In each round the store call runs first and the bare call right after it; the nanosecond
    // counts are stored as microseconds.
    std::vector<double> storeTimes, bareTimes;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        store(round);
        storeTimes.push_back(double(timer.nsecsElapsed()) / 1000.0);
        timer.restart();
        bare(round);
        bareTimes.push_back(double(timer.nsecsElapsed()) / 1000.0);
    }
    return {median(storeTimes), median(bareTimes)};
}

// One benchmark line: a label plus the two callables, each taking the round number, which they use
// to vary the ids they ask for.
struct Query
{
    const char *name;
    std::function<void(int)> store;
    std::function<void(int)> bare;
};

// The ratio is store divided by bare; it prints as 0 when the bare side measured zero.
void printRow(const char *name, double store, double bare, const char *goal)
{
    std::printf("  %-44s %10.1f %10.1f %7.2fx   %s\n", name, store, bare, bare > 0 ? store / bare : 0.0, goal);
}

// Prefixes the statement with EXPLAIN QUERY PLAN and binds "box-1" to the first three parameters.
// It prints column 3 of each plan row, the step's detail text, on its own indented line.
void explain(sqlite3 *db, const char *name, const std::string &sql)
{
    Stmt stmt(db, "EXPLAIN QUERY PLAN " + sql);
    stmt.text(1, "box-1").text(2, "box-1").text(3, "box-1");
    std::string plan;
    while (stmt.step())
        plan += "\n      " + stmt.column(3);
    std::printf("    %s:%s\n", name, plan.c_str());
}

} // namespace

// Sets up a throwaway data root, opens the store and a bare connection to the same file, and then
// runs these stages in order: queries at half and full size, the pending-download case, batch
// writers, clean-up and query plans.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Defaults to 51 rounds; any argument below 1, or not a number, becomes 1.
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 51;
    // Turns off the store's debug and info logging so log output is not part of the timed calls.
    QLoggingCategory::setFilterRules(QStringLiteral("zubhandler.debug=false\nsqliteDb.debug=false\nsqliteDb.info=false"));

    QTemporaryDir root;
    QDir().mkpath(root.path() + QStringLiteral("/db"));
    // The data root is set before the store connects, and the bare side opens root/db/zub.db, the
    // db directory created just above.
    qputenv("VQ_DATA_ROOT", root.path().toUtf8());
    const QString path = root.path() + QStringLiteral("/db/zub.db");

    ZubHandler zub;
    zub.connectToDatabase();
    if (!zub.isWritable()) {
        std::fprintf(stderr, "bench_stores: the store could not be opened\n");
        return 1;
    }
    // Constructed after the store has connected, because the bare open will not create the file.
    Bare bare(path);
    // Every timed query works on box-2; the clean-up stage later deletes from box-1 and box-3
    // only, so box-2 keeps its rows throughout.
    const std::string box = "box-2";
    const QString qbox = QString::fromStdString(box);

    // Spot instances r % 800 + 4 stay within 4 to 803, which already exist after the half fill
    // (ids 1 to 833). Element and category numbers wrap with the same constants the fill used, so
    // each lookup hits existing ids.
    std::vector<Query> queries = {
        {"view results of a spot instance, nested",
         [&](int r) { zub.getViewResultsBySIID(qbox, r % 800 + 4); },
         [&](int r) { bareViewResultsBySiid(bare.db, box, r % 800 + 4); }},
        {"elements of a view result, by name, nested",
         [&](int r) { zub.getElementsForViewResult(qbox, r % ViewResults + 1, {}, {}, QStringLiteral("Name"), 0); },
         [&](int r) { bareElementsForViewResult(bare.db, box, r % ViewResults + 1); }},
        {"missing category ids",
         [&](int) { zub.getMissingCategoryIDs(qbox); },
         [&](int) {
             bareColumn(bare.db,
                        "SELECT ZubCategories_Id FROM ZubViewResultZubCategory  WHERE ZubCategories_Id NOT IN (SELECT Id "
                        "FROM ZubCategories WHERE boxid = ?1) AND boxid = ?1;",
                        box);
         }},
        {"existing view result ids",
         [&](int) { zub.getExistingViewResultIDs(qbox); },
         [&](int) { bareColumn(bare.db, "SELECT Id FROM ZubViewResults WHERE boxid = ?1;", box); }},
        {"category ids of an element",
         [&](int r) { zub.getCategoryIDsForElement(qbox, guid(r % Elements + 1)); },
         [&](int r) {
             bareColumn(bare.db, "SELECT      ZubCategories_Id FROM ZubElementZubCategory WHERE boxid = ?1 AND ZubElements_Guid = ?2;",
                        box, guid(r % Elements + 1).toStdString());
         }},
        {"missing element guids",
         [&](int) { zub.getMissingElementGUIDs(qbox); },
         [&](int) {
             bareColumn(bare.db,
                        "SELECT ZubElements_Guid FROM ZubViewResultZubElement WHERE ZubElements_Guid NOT IN (SELECT Guid "
                        "FROM ZubElements WHERE boxid = ?1) AND boxid = ?1;",
                        box);
         }},
        {"media files of an element",
         [&](int r) { zub.getMediaFilesByElementGUID(qbox, guid(r % Elements + 1)); },
         [&](int r) { bareMediaByElement(bare.db, box, guid(r % Elements + 1).toStdString()); }},
        {"media files of a category",
         [&](int r) { zub.getMediaFilesByCategory(qbox, r % Categories + 1); },
         [&](int r) { bareMediaByCategory(bare.db, box, r % Categories + 1); }},
        {"media files to download (whole box)",
         [&](int) { zub.getMediaFilesToDownload(qbox); },
         [&](int) { bareMediaToDownload(bare.db, box); }},
        {"categories of a spot instance, nested",
         [&](int r) { zub.getCategoriesBySIID(qbox, r % 800 + 4, QStringLiteral("ds1")); },
         [&](int r) { bareCategoriesBySiid(bare.db, box, r % 800 + 4, "ds1"); }},
        {"spot instance exists",
         [&](int r) { zub.spotInstanceIdExists(qbox, r % 800 + 4); },
         [&](int r) {
             // The existence check reads only the first row, which is enough to know whether one
             // exists.
             Stmt stmt(bare.db, "SELECT SpotInstanceId FROM ZubViewResults WHERE SpotInstanceId = ?1 AND boxid = ?2;");
             stmt.integer(1, r % 800 + 4).text(2, box);
             stmt.step();
         }},
        {"element by external id (map)",
         [&](int r) { zub.getElementByExternalIDVariantMap(qbox, QStringLiteral("e%1").arg(r % Elements + 1), QStringLiteral("ds1")); },
         [&](int r) {
             Stmt stmt(bare.db,
                       ElementByExternalId);
             stmt.text(1, box).text(2, "e" + std::to_string(r % Elements + 1)).text(3, "ds1");
             stmt.step();
         }},
    };

    // Times are medians over all rounds for each call, in microseconds.
    std::printf("ZUB store benchmark (%d rounds, median microseconds per call)\n", rounds);

    // ---- Fill, half then full, timing the queries at each size ------------------------------
    std::vector<double> half(queries.size()), halfBare(queries.size());
    // Stage 0 fills the window [0, 0.5) and stage 1 fills [0.5, 1), so the second stage adds the
    // other half on top of the first and the queries then see double the rows.
    for (int stage = 0; stage < 2; ++stage) {
        QElapsedTimer timer;
        timer.start();
        fill(zub, stage * 0.5, (stage + 1) * 0.5);
        std::printf("\nfill to %s size through the store's writers, one transaction: %.0f ms\n",
                    stage ? "full" : "half", double(timer.elapsed()));
        // Counts rows across all boxes of a table through the store's own connection.
        const auto count = [&](const char *table) {
            QSqlQuery query(zub.getConnection());
            query.exec(QStringLiteral("SELECT count(*) FROM %1").arg(QLatin1String(table)));
            query.next();
            return query.value(0).toLongLong();
        };
        std::printf("  rows: %lld element values, %lld media files, %lld view results, %lld elements, %lld categories\n",
                    count("ZubElementValues"), count("ZubMediaFiles"), count("ZubViewResults"), count("ZubElements"),
                    count("ZubCategories"));
        std::printf("  %-44s %10s %10s %8s   %s\n", "query", "store", "bare", "ratio",
                    stage ? "goal: < 20000 us; vs half size" : "goal: < 20000 us");
        for (size_t i = 0; i < queries.size(); ++i) {
            // At stage 0 the results are kept so stage 1 can print how much each side grew when
            // the rows doubled. A factor well above 2 marks cost growing faster than the data.
            const auto [store, plain] = timePair(rounds, queries[i].store, queries[i].bare);
            if (stage == 0) {
                half[i] = store;
                halfBare[i] = plain;
                printRow(queries[i].name, store, plain, "");
            } else {
                char growth[64];
                std::snprintf(growth, sizeof growth, "x%.2f rows -> store x%.2f, bare x%.2f", 2.0, store / half[i],
                              plain / halfBare[i]);
                printRow(queries[i].name, store, plain, growth);
            }
        }
    }

    // Most files downloaded: the list then holds what is still pending.
    {
        QSqlQuery mark(zub.getConnection());
        // Runs across every box: ids not divisible by ten are marked downloaded, so roughly one
        // file in ten stays pending; in box-2 only the qualifying ones among them are returned.
        mark.exec(QStringLiteral("UPDATE ZubMediaFiles SET IsDownloaded = 1 WHERE Id % 10 <> 0"));
        const auto [store, plain] = timePair(rounds, [&](int) { zub.getMediaFilesToDownload(qbox); },
                                             [&](int) { bareMediaToDownload(bare.db, box); });
        printRow("media files to download, a tenth pending", store, plain, "");
    }

    // ---- Batch writers --------------------------------------------------------------------
    std::printf("\nbatch writers (one call, ms, median of 5), against a bare prepared-statement loop in one "
                "transaction\n");
    std::printf("  %-44s %10s %10s %8s   %s\n", "writer", "store", "bare", "ratio", "goal: within 2x");
    {
        // Ids 100001 to 120000 and their guids lie above every id the fill used, so these links
        // don't collide with existing rows.
        constexpr int links = 20000;
        QList<int> ids;
        QStringList guids;
        for (int i = 1; i <= links; ++i) {
            ids << 100000 + i;
            guids << guid(100000 + i);
        }
        // Each round writes rows of a box of its own, so every insert is new.
        const auto batchBox = [](const char *side, int round) { return QStringLiteral("%1-%2").arg(QLatin1String(side)).arg(round); };
        // Runs one prepared statement count times inside BEGIN and COMMIT. It binds the round's
        // own box as ?1 and lets the callback bind the rest, then steps and resets each time. The
        // inner scope finalizes the statement before COMMIT.
        const auto bareLoop = [&](const char *sql, int round, const std::function<void(Stmt &, int)> &bind, int count) {
            bare.exec("BEGIN");
            {
                Stmt stmt(bare.db, sql);
                const std::string side = batchBox("bare", round).toStdString();
                for (int i = 0; i < count; ++i) {
                    stmt.text(1, side);
                    bind(stmt, i);
                    sqlite3_step(stmt.get());
                    stmt.reset();
                }
            }
            bare.exec("COMMIT");
        };
        // Five rounds give an odd count, so the median is the middle run. timePair reports
        // microseconds, which the rows below divide by 1000 to print milliseconds.
        constexpr int batchRounds = 5;
        auto [store, plain] = timePair(
                batchRounds, [&](int r) { zub.connectCategoriesWithViewResult(batchBox("store", r), ids, 1); },
                [&](int r) {
                    bareLoop("INSERT OR REPLACE INTO ZubViewResultZubCategory (boxid, ZubCategories_Id, ZubViewResults_Id) "
                             "VALUES (?, ?, ?);",
                             r, [&](Stmt &stmt, int i) { stmt.integer(2, ids.at(i)).integer(3, 1); }, links);
                });
        printRow("connectCategoriesWithViewResult, 20000 ids", store / 1000, plain / 1000, "");

        std::tie(store, plain) = timePair(
                batchRounds, [&](int r) { zub.connectElementsWithViewResult(batchBox("store", r), guids, 1); },
                [&](int r) {
                    bareLoop("INSERT OR REPLACE INTO ZubViewResultZubElement (boxid, ZubElements_Guid, ZubViewResults_Id) "
                             "VALUES (?, ?, ?);",
                             r, [&](Stmt &stmt, int i) { stmt.text(2, guids.at(i).toStdString()).integer(3, 1); }, links);
                });
        printRow("connectElementsWithViewResult, 20000 guids", store / 1000, plain / 1000, "");

        // Element values: two statements a value, in the caller's transaction.
        constexpr int values = 5000;
        std::tie(store, plain) = timePair(
                batchRounds,
                [&](int r) {
                    QSqlDatabase db = zub.getConnection();
                    db.transaction();
                    for (int i = 1; i <= values; ++i)
                        zub.addElementValue(batchBox("store", r), uint(i), QStringLiteral("n%1").arg(i % 10),
                                            QStringLiteral("v"), guid(i / 10));
                    db.commit();
                },
                [&](int r) {
                    const std::string side = batchBox("bare", r).toStdString();
                    bare.exec("BEGIN");
                    {
                        // Parameter order here is element, name, box, while the insert takes the
                        // box first; the binds below follow each statement's own numbering.
                        Stmt remove(bare.db, "DELETE FROM ZubElementValues WHERE ZubElementGuid=?1 AND name =?2 AND boxid = ?3;");
                        Stmt insert(bare.db, "INSERT OR REPLACE INTO ZubElementValues (boxid, Id, Name, Value, ZubElementGuid) "
                                             "VALUES (?1, ?2, ?3, ?4, ?5);");
                        for (int i = 1; i <= values; ++i) {
                            const std::string element = guid(i / 10).toStdString();
                            const std::string name = "n" + std::to_string(i % 10);
                            remove.text(1, element).text(2, name).text(3, side);
                            sqlite3_step(remove.get());
                            remove.reset();
                            insert.text(1, side).integer(2, i).text(3, name).text(4, "v").text(5, element);
                            sqlite3_step(insert.get());
                            insert.reset();
                        }
                    }
                    bare.exec("COMMIT");
                });
        printRow("addElementValue x5000, caller's transaction", store / 1000, plain / 1000, "");
    }

    // ---- One full clean-up ----------------------------------------------------------------
    std::printf("\nclean-up of one box after removing two thirds of its view results (ms)\n");
    {
        // Keeps only view results whose id is a multiple of three: 555 of 1667 stay and 1112 go.
        // The same deletes run in box-1 for the store and box-3 for the bare side, so both
        // clean-ups start from equal data.
        for (int id = 1; id <= ViewResults; ++id) {
            if (id % 3 == 0)
                continue;
            zub.deleteViewResult(QStringLiteral("box-1"), id);
            zub.deleteViewResult(QStringLiteral("box-3"), id);
        }
        QElapsedTimer timer;
        timer.start();
        // The returned list is taken as the media files the store removed, and its size is
        // compared with the bare count below.
        const int removed = int(zub.cleanupViewResults(QStringLiteral("box-1")).size());
        const double store = double(timer.nsecsElapsed()) / 1e6;
        // The steps run in dependency order: links of the deleted view results go first, then
        // unlinked categories and elements, then values of the removed elements. Their media files
        // are listed, then deleted, and last come the element-category links that point at removed
        // rows.
        const char *const cleanup[] = {
            "DELETE FROM ZubViewResultZubCategory WHERE ZubViewResults_id NOT IN (SELECT id FROM ZubViewResults WHERE boxid = ?1) AND boxid = ?1;",
            "DELETE FROM ZubViewResultZubElement WHERE ZubViewResults_id NOT IN (SELECT id FROM ZubViewResults WHERE boxid = ?1) AND boxid = ?1;",
            "DELETE FROM ZubCategories WHERE id NOT IN (SELECT ZubCategories_Id FROM ZubViewResultZubCategory WHERE boxid = ?1) AND boxid = ?1;",
            "DELETE FROM ZubElements WHERE Guid NOT IN (SELECT ZubElements_Guid FROM ZubViewResultZubElement WHERE boxid = ?1) AND boxid = ?1;",
            "DELETE FROM ZubElementValues WHERE ZubElementGuid NOT IN (SELECT Guid FROM ZubElements WHERE boxid = ?1) AND boxid = ?1;",
            "SELECT Id, Name, Extension, Crc, SizeBytes, DownloadUrl, Directory, ZubCategoryId, ZubElementGuid, LastModified FROM ZubMediaFiles WHERE ZubElementGuid IS NOT NULL AND ZubElementGuid NOT IN (SELECT Guid FROM ZubElements WHERE boxid = ?1) AND boxid = ?1;",
            "DELETE FROM ZubMediaFiles WHERE ZubElementGuid IS NOT NULL AND ZubElementGuid NOT IN (SELECT Guid FROM ZubElements WHERE boxid = ?1) AND boxid = ?1;",
            "DELETE FROM ZubElementZubCategory WHERE ZubCategories_Id NOT IN (SELECT id FROM ZubCategories WHERE boxid = ?1) AND boxid = ?1;",
            "DELETE FROM ZubElementZubCategory WHERE ZubElements_Guid NOT IN (SELECT Guid FROM ZubElements WHERE boxid = ?1) AND boxid = ?1;",
        };
        timer.restart();
        // A savepoint at top level acts as a transaction, so the bare clean-up commits as one unit
        // at RELEASE.
        bare.exec("SAVEPOINT bare");
        int bareRemoved = 0;
        for (const char *sql : cleanup) {
            Stmt stmt(bare.db, sql);
            stmt.text(1, "box-3");
            // A statement starting with SELECT is the media listing, whose rows are counted; each
            // DELETE completes in a single step.
            if (std::string(sql).rfind("SELECT", 0) == 0)
                bareRemoved = int(readMedia(stmt).size());
            else
                sqlite3_step(stmt.get());
        }
        bare.exec("RELEASE bare");
        std::printf("  %-44s %10s %10s %8s\n", "", "store", "bare", "ratio");
        // The bare time runs from the restart through RELEASE and includes the prepare of every
        // statement.
        printRow("cleanupViewResults", store, double(timer.nsecsElapsed()) / 1e6, "");
        std::printf("  media files removed: store %d, bare %d\n", removed, bareRemoved);
    }

    // ---- Query plans of the hot statements ------------------------------------------------
    std::printf("\nquery plans (box-1):\n");
    // The plans are for the statements timed above, run on the bare connection after all the data
    // changes.
    explain(bare.db, "view results of a spot instance",
            "SELECT Id FROM ZubViewResults WHERE SpotInstanceId IN (?1, -1) AND boxid = ?2");
    explain(bare.db, "categories of a spot instance", CategoriesBySiid + " AND ZubViewResults.DataSourceKey = ?3");
    explain(bare.db, "media files of an element", "SELECT Id FROM ZubMediaFiles WHERE ZubElementGuid = ?1 AND boxid = ?2");
    explain(bare.db, "media files of a category", "SELECT Id FROM ZubMediaFiles WHERE ZubCategoryId = ?1 AND boxid = ?2");
    explain(bare.db, "category ids of an element",
            "SELECT ZubCategories_Id FROM ZubElementZubCategory WHERE ZubElements_Guid = ?1 AND boxid = ?2");
    explain(bare.db, "element values of an element",
            "SELECT Id, Name, Value FROM ZubElementValues WHERE ZubElementGuid = ?1 AND boxid = ?2");
    explain(bare.db, "elements of a view result",
            "SELECT DISTINCT ZubElements.Guid, ZubElements.Name FROM ZubElements JOIN ZubViewResultZubElement ON "
            "ZubViewResultZubElement.ZubElements_Guid = ZubElements.Guid AND ZubViewResultZubElement.boxid = ?2 JOIN "
            "ZubViewResults ON ZubViewResultZubElement.ZubViewResults_Id = ZubViewResults.Id WHERE "
            "ZubViewResultZubElement.ZubViewResults_Id = ?1 AND ZubElements.boxid = ?2 ORDER BY ZubElements.Name ASC");
    explain(bare.db, "media files to download", MediaToDownload);
    explain(bare.db, "element by external id", ElementByExternalId);

    // Closes the store's connection before the bare connection and the temporary directory are
    // destroyed in reverse order of construction.
    zub.closeConnection();
    return 0;
}
