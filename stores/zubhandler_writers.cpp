// ZubHandler: the writers.

#include "stores/zubhandler.h"
#include "stores/zubhandler_p.h"

#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>

using namespace ZubHandlerPrivate;

namespace {

QString nonNull(const QString &text)
{
    // Turns a null QString into an empty, non-null one, so a missing name or value is stored as
    // empty text rather than bound as a null string.
    return text.isNull() ? QStringLiteral("") : text;
}

// Columns that a column update may set, as the tables spell them.
const QStringList MediaFileTableColumns = {
    QStringLiteral("boxid"),        QStringLiteral("Id"),            QStringLiteral("Name"),
    QStringLiteral("Extension"),    QStringLiteral("Crc"),           QStringLiteral("SizeBytes"),
    QStringLiteral("DownloadUrl"),  QStringLiteral("Directory"),     QStringLiteral("ZubCategoryId"),
    QStringLiteral("ZubElementGuid"), QStringLiteral("LastModified"), QStringLiteral("IsDownloaded"),
};
// Read by updateCategory through updateColumns: keys are matched against this list ignoring case,
// and the spelling kept here is what goes into the SQL.
const QStringList CategoryTableColumns = {
    QStringLiteral("boxid"), QStringLiteral("Id"),   QStringLiteral("ParentCategoryId"),
    QStringLiteral("ExternalId"), QStringLiteral("Name"), QStringLiteral("LastModified"),
};

} // namespace

// Copies the map into Binds in the map's key order, then prepares and runs the statement on the
// handler's connection. On failure it logs the caller's signature text with the query's last error
// and returns false, so each public writer passes its own full signature to name itself in the
// log.
bool ZubHandler::runSingle(const char *signature, const QString &statement, const QVariantMap &values)
{
    QSqlQuery query(getConnection());
    Binds binds;
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        binds.append({it.key(), it.value()});
    if (prepareAndExec(query, statement, binds))
        return true;
    warnFailure(lc(), signature, query.lastError());
    return false;
}

bool ZubHandler::addCategory(const QString &boxId, int id, const QString &externalId, const QString &name,
                             const QString &lastModified, int parentCategoryId)
{
    // A null or empty ExternalId is rejected before any query runs.
    if (externalId.isEmpty()) {
        qCDebug(lc, "ZubHandler::addCategory: Invalid ExternalId received");
        return false;
    }
    // A parentCategoryId of 0 binds an invalid QVariant, which Qt binds as SQL NULL, meaning no
    // parent; any other id is bound as its decimal text, so 12 becomes "12". Because the statement
    // is INSERT OR REPLACE, a row that clashes with an existing one on the table's unique keys
    // replaces it.
    return runSingle("bool ZubHandler::addCategory(const QString&, int, const QString&, const QString&, const "
                     "QString&, int)",
                     QStringLiteral("INSERT OR REPLACE INTO ZubCategories (boxid, Id, ExternalId, Name, LastModified, "
                                    "ParentCategoryId) VALUES (:boxid, :id, :eid, :name, :lastmod, :parentId);"),
                     {{BoxIdName, boxId},
                      {QStringLiteral(":id"), id},
                      {QStringLiteral(":eid"), externalId},
                      {QStringLiteral(":name"), nonNull(name)},
                      {QStringLiteral(":lastmod"), lastModified},
                      {QStringLiteral(":parentId"),
                       parentCategoryId == 0 ? QVariant() : QVariant(QString::number(parentCategoryId))}});
}

bool ZubHandler::addElement(const QString &boxId, const QString &guid, const QString &externalId,
                            const QString &name, const QString &lastModified)
{
    // Unlike addCategory, this does not check externalId, so an empty one is written as given.
    // Name goes through nonNull, and the other texts are bound unchanged.
    return runSingle("bool ZubHandler::addElement(const QString&, const QString&, const QString&, const QString&, "
                     "const QString&)",
                     QStringLiteral("INSERT OR REPLACE INTO ZubElements (boxid, Guid, ExternalId, Name, LastModified) "
                                    "VALUES (:boxid, :guid, :extid, :name, :lastmod);"),
                     {{BoxIdName, boxId},
                      {QStringLiteral(":guid"), guid},
                      {QStringLiteral(":extid"), externalId},
                      {QStringLiteral(":name"), nonNull(name)},
                      {QStringLiteral(":lastmod"), lastModified}});
}

bool ZubHandler::addElementValue(const QString &boxId, uint id, const QString &name, const QString &value,
                                 const QString &elementGuid)
{
    // Clears any earlier value with the same name for this element in this box before inserting,
    // so an element keeps one value per name even when the new row's Id differs from the old one.
    const QString remove = QStringLiteral("DELETE FROM ZubElementValues WHERE ZubElementGuid=:guid AND name =:name AND ")
            + boxIs(boxId) + QLatin1Char(';');
    const QString insert = QStringLiteral("INSERT OR REPLACE INTO ZubElementValues (boxid, Id, Name, Value, "
                                          "ZubElementGuid) VALUES (:boxid, :id, :name, :value, :guid);");
    // Both statements run inside a single runUnit call on one query object.
    return runUnit(getConnection(), lc(),
                   "bool ZubHandler::addElementValue(const QString&, uint, const QString&, const QString&, const "
                   "QString&)",
                   [&](QSqlQuery &query) {
                       // The && chain means the insert is never attempted if the delete fails; the
                       // lambda's result is the whole outcome.
                       return prepareAndExec(query, remove,
                                             withBox({{QStringLiteral(":guid"), elementGuid},
                                                      {QStringLiteral(":name"), name}},
                                                     boxId))
                               && prepareAndExec(query, insert,
                                                 {{BoxIdName, boxId},
                                                  {QStringLiteral(":id"), id},
                                                  {QStringLiteral(":name"), name},
                                                  {QStringLiteral(":value"), nonNull(value)},
                                                  {QStringLiteral(":guid"), elementGuid}});
                   });
}

// Shared by the three addMediaFile overloads. ZubCategoryId and ZubElementGuid are added to the
// column and value lists only when their QVariant is valid: with categoryId QVariant(7), the lists
// end in "LastModified, ZubCategoryId" and ":lastmod, :cid". With neither set, both columns are
// left out of the statement.
bool ZubHandler::addMediaFileRow(const QString &boxId, int id, const QString &name, const QString &extension,
                                 qint64 crc, qint64 sizeBytes, const QString &downloadUrl, const QString &directory,
                                 const QString &lastModified, const QVariant &categoryId,
                                 const QVariant &elementGuid, const char *signature)
{
    QString columns = QStringLiteral("boxid, Id, Name, Extension, Crc, SizeBytes, DownloadUrl, Directory, LastModified");
    QString values = QStringLiteral(":boxid, :id, :name, :ext, :crc, :size, :url, :dir, :lastmod");
    QVariantMap binds = {
        {BoxIdName, boxId},
        {QStringLiteral(":id"), id},
        {QStringLiteral(":name"), name},
        {QStringLiteral(":ext"), extension},
        {QStringLiteral(":crc"), crc},
        {QStringLiteral(":size"), sizeBytes},
        {QStringLiteral(":url"), downloadUrl},
        {QStringLiteral(":dir"), directory},
        {QStringLiteral(":lastmod"), lastModified},
    };
    if (categoryId.isValid()) {
        columns += QStringLiteral(", ZubCategoryId");
        values += QStringLiteral(", :cid");
        binds.insert(QStringLiteral(":cid"), categoryId);
    }
    if (elementGuid.isValid()) {
        columns += QStringLiteral(", ZubElementGuid");
        values += QStringLiteral(", :guid");
        binds.insert(QStringLiteral(":guid"), elementGuid);
    }
    // IsDownloaded is written as the literal 0, so re-adding a file that replaces an existing row
    // marks it as not downloaded again. arg(columns, values) fills %1 and %2 in a single pass.
    return runSingle(signature,
                     QStringLiteral("INSERT OR REPLACE INTO ZubMediaFiles (%1, IsDownloaded) VALUES (%2, 0);")
                             .arg(columns, values),
                     binds);
}

bool ZubHandler::addMediaFile(const QString &boxId, int id, const QString &name, const QString &extension,
                              qint64 crc, qint64 sizeBytes, const QString &downloadUrl, const QString &directory,
                              const QString &lastModified)
{
    // Two invalid QVariants leave out both the category and element columns.
    return addMediaFileRow(boxId, id, name, extension, crc, sizeBytes, downloadUrl, directory, lastModified,
                           QVariant(), QVariant(),
                           "bool ZubHandler::addMediaFile(const QString&, int, const QString&, const QString&, "
                           "qint64, qint64, const QString&, const QString&, const QString&)");
}

bool ZubHandler::addMediaFile(const QString &boxId, int id, const QString &name, const QString &extension,
                              qint64 crc, qint64 sizeBytes, const QString &downloadUrl, const QString &directory,
                              const QString &lastModified, int categoryId)
{
    // Any int gives a valid QVariant, so 0 is written as ZubCategoryId 0 rather than left out.
    return addMediaFileRow(boxId, id, name, extension, crc, sizeBytes, downloadUrl, directory, lastModified,
                           QVariant(categoryId), QVariant(),
                           "bool ZubHandler::addMediaFile(const QString&, int, const QString&, const QString&, "
                           "qint64, qint64, const QString&, const QString&, const QString&, int)");
}

bool ZubHandler::addMediaFile(const QString &boxId, int id, const QString &name, const QString &extension,
                              qint64 crc, qint64 sizeBytes, const QString &downloadUrl, const QString &directory,
                              const QString &lastModified, const QString &elementGuid)
{
    // An empty guid still gives a valid QVariant, so the ZubElementGuid column is always written
    // by this overload.
    return addMediaFileRow(boxId, id, name, extension, crc, sizeBytes, downloadUrl, directory, lastModified,
                           QVariant(), QVariant(elementGuid),
                           "bool ZubHandler::addMediaFile(const QString&, int, const QString&, const QString&, "
                           "qint64, qint64, const QString&, const QString&, const QString&, const QString&)");
}

bool ZubHandler::addViewResult(const QString &boxId, int id, const QString &dataSourceKey, int spotInstanceId,
                               const QString &pluginInstanceDisplayName, const QString &pluginContainerGuid,
                               const QString &pluginContainerShortName, const QString &lastModified)
{
    // Rewrites the view result row, then removes all its category and element links in this box,
    // so links from an earlier write do not survive. The caller must re-link them afterwards with
    // the connect methods.
    const QString insert = QStringLiteral(
            "INSERT OR REPLACE INTO ZubViewResults (boxid, Id, DataSourceKey, SpotInstanceId, "
            "PluginInstanceDisplayName, PluginContainerGuid, PluginContainerShortName, LastModified) "
            "VALUES (:boxid, :id, :dsk, :siid, :pidn, :pcg, :pcsn, :lastmod);");
    const QString unlinkCategories = QStringLiteral("DELETE FROM ZubViewResultZubCategory WHERE ZubViewResults_id = :id AND ")
            + boxIs(boxId) + QLatin1Char(';');
    const QString unlinkElements = QStringLiteral("DELETE FROM ZubViewResultZubElement WHERE ZubViewResults_id = :id AND ")
            + boxIs(boxId) + QLatin1Char(';');
    // The unlink deletes only use :id and the box, so they share one bind set.
    const Binds idAndBox = withBox({{QStringLiteral(":id"), id}}, boxId);
    return runUnit(getConnection(), lc(),
                   "bool ZubHandler::addViewResult(const QString&, int, const QString&, int, const QString&, const "
                   "QString&, const QString&, const QString&)",
                   [&](QSqlQuery &query) {
                       // The insert runs first, and the unlinks run only if it succeeded.
                       return prepareAndExec(query, insert,
                                             {{BoxIdName, boxId},
                                              {QStringLiteral(":id"), id},
                                              {QStringLiteral(":dsk"), dataSourceKey},
                                              {QStringLiteral(":siid"), spotInstanceId},
                                              {QStringLiteral(":pidn"), pluginInstanceDisplayName},
                                              {QStringLiteral(":pcg"), pluginContainerGuid},
                                              {QStringLiteral(":pcsn"), pluginContainerShortName},
                                              {QStringLiteral(":lastmod"), lastModified}})
                               && prepareAndExec(query, unlinkCategories, idAndBox)
                               && prepareAndExec(query, unlinkElements, idAndBox);
                   });
}

bool ZubHandler::deleteViewResult(const QString &boxId, int id)
{
    // The row and both of its link tables, deleted in array order.
    const QString statements[] = {
        QStringLiteral("DELETE FROM ZubViewResults WHERE Id = :id AND ") + boxIs(boxId) + QLatin1Char(';'),
        QStringLiteral("DELETE FROM ZubViewResultZubCategory WHERE ZubViewResults_Id = :id AND ") + boxIs(boxId)
                + QLatin1Char(';'),
        QStringLiteral("DELETE FROM ZubViewResultZubElement WHERE ZubViewResults_Id = :id AND ") + boxIs(boxId)
                + QLatin1Char(';'),
    };
    const Binds idAndBox = withBox({{QStringLiteral(":id"), id}}, boxId);
    return runUnit(getConnection(), lc(), "bool ZubHandler::deleteViewResult(const QString&, int)",
                   [&](QSqlQuery &query) {
                       // Stops at the first failing statement and returns false, so later deletes
                       // are not attempted.
                       for (const QString &statement : statements) {
                           if (!prepareAndExec(query, statement, idAndBox))
                               return false;
                       }
                       return true;
                   });
}

bool ZubHandler::connectCategoryWithElement(const QString &boxId, int categoryId, const QString &elementGuid)
{
    // Writes one category–element link; repeating the same pair is absorbed by INSERT OR REPLACE
    // where the table's keys make it clash.
    return runSingle("bool ZubHandler::connectCategoryWithElement(const QString&, int, const QString&)",
                     QStringLiteral("INSERT OR REPLACE INTO ZubElementZubCategory (boxid, ZubCategories_Id, "
                                    "ZubElements_Guid) VALUES (:boxid, :id, :guid);"),
                     {{BoxIdName, boxId}, {QStringLiteral(":id"), categoryId}, {QStringLiteral(":guid"), elementGuid}});
}

bool ZubHandler::connectCategoryWithViewResult(const QString &boxId, int categoryId, int viewResultId)
{
    // Writes a single link; connectCategoriesWithViewResult writes many of them in one batch.
    return runSingle("bool ZubHandler::connectCategoryWithViewResult(const QString&, int, int)",
                     QStringLiteral("INSERT OR REPLACE INTO ZubViewResultZubCategory (boxid, ZubCategories_Id, "
                                    "ZubViewResults_Id) VALUES (:boxid, :catid, :vrid);"),
                     {{BoxIdName, boxId}, {QStringLiteral(":catid"), categoryId}, {QStringLiteral(":vrid"), viewResultId}});
}

bool ZubHandler::connectElementWithViewResult(const QString &boxId, const QString &elementGuid, int viewResultId)
{
    // Writes a single link; connectElementsWithViewResult writes many of them in one batch.
    return runSingle("bool ZubHandler::connectElementWithViewResult(const QString&, const QString&, int)",
                     QStringLiteral("INSERT OR REPLACE INTO ZubViewResultZubElement (boxid, ZubElements_Guid, "
                                    "ZubViewResults_Id) VALUES (:boxid, :guid, :vrid);"),
                     {{BoxIdName, boxId}, {QStringLiteral(":guid"), elementGuid}, {QStringLiteral(":vrid"), viewResultId}});
}

// The three lists are bound as columns, and row i takes first[i], second[i] and third[i], so the
// lists must be the same length; the callers build them from one count.
bool ZubHandler::runBatch(const char *signature, const QString &statement, const QVariantList &first,
                          const QVariantList &second, const QVariantList &third)
{
    // An empty id list means there are no rows, so it returns true without touching the database.
    if (second.isEmpty())
        return true;
    return runUnit(getConnection(), lc(), signature, [&](QSqlQuery &query) {
        if (!query.prepare(statement))
            return false;
        // Positional binding: the order of these calls must match the order of the three ? markers
        // in the statement.
        query.addBindValue(first);
        query.addBindValue(second);
        query.addBindValue(third);
        // ValuesAsRows executes the statement once per list index.
        return query.execBatch(QSqlQuery::ValuesAsRows);
    });
}

namespace {
// count copies of the same value, which fills the constant column of a batch.
template<typename T>
QVariantList repeated(const T &value, qsizetype count)
{
    return QVariantList(count, QVariant::fromValue(value));
}

// One QVariant per item, in list order, which fills the varying column of a batch.
template<typename T>
QVariantList variants(const QList<T> &values)
{
    QVariantList list;
    list.reserve(values.size());
    for (const T &value : values)
        list.append(QVariant::fromValue(value));
    return list;
}
} // namespace

bool ZubHandler::connectCategoriesWithViewResult(const QString &boxId, const QList<int> &categoryIds,
                                                 int viewResultId)
{
    // Category ids {3, 5} with view result 9 give the rows (box, 3, 9) and (box, 5, 9).
    return runBatch("bool ZubHandler::connectCategoriesWithViewResult(const QString&, const QList<int>&, int)",
                    QStringLiteral("INSERT OR REPLACE INTO ZubViewResultZubCategory (boxid, ZubCategories_Id, "
                                   "ZubViewResults_Id) VALUES (?, ?, ?);"),
                    repeated(boxId, categoryIds.size()), variants(categoryIds),
                    repeated(viewResultId, categoryIds.size()));
}

bool ZubHandler::connectCategoriesWithElement(const QString &boxId, const QList<int> &categoryIds,
                                              const QString &elementGuid)
{
    // Category ids {3, 5} with guid g give the rows (box, 3, g) and (box, 5, g).
    return runBatch("bool ZubHandler::connectCategoriesWithElement(const QString&, const QList<int>&, const "
                    "QString&)",
                    QStringLiteral("INSERT OR REPLACE INTO ZubElementZubCategory (boxid, ZubCategories_Id, "
                                   "ZubElements_Guid) VALUES (?, ?, ?);"),
                    repeated(boxId, categoryIds.size()), variants(categoryIds),
                    repeated(elementGuid, categoryIds.size()));
}

bool ZubHandler::connectElementsWithViewResult(const QString &boxId, const QStringList &elementGuids,
                                               int viewResultId)
{
    // Each guid in elementGuids becomes one row, paired with the same box and view result id.
    return runBatch("bool ZubHandler::connectElementsWithViewResult(const QString&, const QStringList&, int)",
                    QStringLiteral("INSERT OR REPLACE INTO ZubViewResultZubElement (boxid, ZubElements_Guid, "
                                   "ZubViewResults_Id) VALUES (?, ?, ?);"),
                    repeated(boxId, elementGuids.size()), variants(elementGuids),
                    repeated(viewResultId, elementGuids.size()));
}

bool ZubHandler::markMediaFileDownloaded(const QString &boxId, int id)
{
    qCDebug(lc, "Marking MediaFile %d as downloaded", id);
    QVariantMap binds = {{QStringLiteral(":id"), id}};
    // The :boxid bind is added only for a non-null boxId; the box condition text itself comes from
    // boxIs(boxId).
    if (!boxId.isNull())
        binds.insert(BoxIdName, boxId);
    return runSingle("bool ZubHandler::markMediaFileDownloaded(const QString&, int)",
                     QStringLiteral("UPDATE ZubMediaFiles SET IsDownloaded = 1 WHERE Id = :id AND ") + boxIs(boxId)
                             + QLatin1Char(';'),
                     binds);
}

// Builds one UPDATE of the row with this Id in this box. It returns true without a query when the
// map is empty. Keys are checked against the table's allowed columns ignoring case, and the first
// unknown key makes it log and return false before any SQL runs, so a partly valid map changes
// nothing.
bool ZubHandler::updateColumns(const char *signature, const QString &table, const QStringList &columns,
                               const QString &boxId, int id, const QMap<QString, QString> &values)
{
    if (values.isEmpty())
        return true;
    QStringList assignments;
    QVariantMap binds = {{QStringLiteral(":id"), id}};
    if (!boxId.isNull())
        binds.insert(BoxIdName, boxId);
    int index = 0;
    // Placeholders are numbered in QMap key order: {"name": "A", "crc": "5"} on media files gives
    // "Crc = :value0, Name = :value1".
    for (auto it = values.cbegin(); it != values.cend(); ++it, ++index) {
        const auto column = std::find_if(columns.cbegin(), columns.cend(), [&it](const QString &name) {
            return name.compare(it.key(), Qt::CaseInsensitive) == 0;
        });
        if (column == columns.cend()) {
            // Only the table's own column names ever reach the statement.
            qCWarning(lc, "%s: no column %s in %s; nothing changed", signature, qUtf8Printable(it.key()),
                      qUtf8Printable(table));
            return false;
        }
        const QString placeholder = QStringLiteral(":value%1").arg(index);
        assignments.append(*column + QStringLiteral(" = ") + placeholder);
        // A null text binds as SQL NULL, while an empty non-null text stays empty. Every value is
        // bound as text.
        binds.insert(placeholder, it.value().isNull() ? QVariant() : QVariant(it.value()));
    }
    return runSingle(signature,
                     QStringLiteral("UPDATE %1 SET %2 WHERE Id = :id AND %3;")
                             .arg(table, assignments.join(QStringLiteral(", ")), boxIs(boxId)),
                     binds);
}

bool ZubHandler::updateCategory(const QString &boxId, int id, const QMap<QString, QString> &values)
{
    // Only names in CategoryTableColumns can be set.
    return updateColumns("bool ZubHandler::updateCategory(const QString&, int, const QMap<QString, QString>&)",
                         QStringLiteral("ZubCategories"), CategoryTableColumns, boxId, id, values);
}

bool ZubHandler::updateMediaFile(const QString &boxId, int id, const QMap<QString, QString> &values)
{
    // Only names in MediaFileTableColumns can be set, including IsDownloaded.
    return updateColumns("bool ZubHandler::updateMediaFile(const QString&, int, const QMap<QString, QString>&)",
                         QStringLiteral("ZubMediaFiles"), MediaFileTableColumns, boxId, id, values);
}
