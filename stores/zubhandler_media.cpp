// ZubHandler: media-file and category queries.

#include "stores/zubhandler.h"
#include "stores/zubhandler_p.h"

#include <QSqlError>
#include <QSqlQuery>

using namespace ZubHandlerPrivate;

// Runs a media-file select scoped to boxId and maps each row with readMediaFile, which reads by
// position, so the statement must start with MediaFileColumns or MediaFileColumnsOfM. placeholder
// may be null, as getMediaFilesToDownload passes, and then only the box values are bound. On
// failure the list is empty and error is set, so callers tell a failed query from one with no rows
// by error.isValid(), not by the list.
QList<ZubMediaFile> ZubHandler::readMediaFiles(const QString &statement, const QString &boxId,
                                               const char *placeholder, const QVariant &key, QSqlError &error) const
{
    QList<ZubMediaFile> files;
    QSqlQuery query(getConnection());
    Binds binds;
    if (placeholder)
        binds.append({QLatin1String(placeholder), key});
    if (!select(query, statement, withBox(binds, boxId))) {
        error = query.lastError();
        // If select fails without the query holding an error, an UnknownError with the text
        // "unknown error" takes its place, so error.isValid() is true on every failure path.
        if (!error.isValid())
            error = QSqlError(QString(), QStringLiteral("unknown error"), QSqlError::UnknownError);
        return files;
    }
    while (query.next())
        files.append(readMediaFile(query));
    return files;
}

// Looks up the media files linked to one element in the given box. On failure it logs the error
// text at debug level and a critical line, then returns the empty list from readMediaFiles.
QList<ZubMediaFile> ZubHandler::getMediaFilesByElementGUID(const QString &boxId, const QString &elementGuid) const
{
    QSqlError error;
    const QList<ZubMediaFile> files = readMediaFiles(
            QStringLiteral("SELECT ") + MediaFileColumns
                    + QStringLiteral(" FROM ZubMediaFiles WHERE ZubElementGuid = :guid AND ") + boxIs(boxId)
                    + QLatin1Char(';'),
            boxId, ":guid", elementGuid, error);
    if (error.isValid()) {
        qCDebug(lc, "getMediaFilesByElementGUID FAILED %s", qUtf8Printable(vq::stores::errorText(error)));
        qCCritical(lc, "getMediaFilesByElementGUID: Couldn't execute SQL query.");
    }
    return files;
}

// Same lookup in the master box, whose id getMasterBoxId gives.
QList<ZubMediaFile> ZubHandler::getMediaFilesByElementGUID(const QString &elementGuid) const
{
    return getMediaFilesByElementGUID(getMasterBoxId(), elementGuid);
}

// Looks up the media files of one category in the given box; getCategoriesBySIID calls it once for
// every category it reads. A failure is logged critically and through warnFailure with this
// signature, and yields an empty list.
QList<ZubMediaFile> ZubHandler::getMediaFilesByCategory(const QString &boxId, int categoryId) const
{
    QSqlError error;
    const QList<ZubMediaFile> files = readMediaFiles(
            QStringLiteral("SELECT ") + MediaFileColumns
                    + QStringLiteral(" FROM ZubMediaFiles WHERE ZubCategoryId = :cid AND ") + boxIs(boxId)
                    + QLatin1Char(';'),
            boxId, ":cid", categoryId, error);
    if (error.isValid()) {
        qCCritical(lc, "getMediaFilesByCategory: Couldn't execute SQL query.");
        warnFailure(lc(), "QList<ZubMediaFile> ZubHandler::getMediaFilesByCategory(const QString&, int) const", error);
    }
    return files;
}

// Returns the media files of the box still marked IsDownloaded = 0. The table is aliased m, so the
// columns come from MediaFileColumnsOfM, and boxIs gets the alias-qualified column for the outer
// query and for each EXISTS subquery.
QList<ZubMediaFile> ZubHandler::getMediaFilesToDownload(const QString &boxId) const
{
    qCDebug(lc, "QList<ZubMediaFile> ZubHandler::getMediaFilesToDownload(const QString&) const");
    // Media files linked to a view result of the box through their element or their
    // category, each once: the rows the union of the two joins gives, without joining
    // every link row first.
    const QString statement = QStringLiteral("SELECT ") + MediaFileColumnsOfM
            + QStringLiteral(" FROM ZubMediaFiles m WHERE m.IsDownloaded = 0 AND ") + boxIs(boxId, QStringLiteral("m.boxid"))
            + QStringLiteral(" AND (EXISTS (SELECT 1 FROM ZubViewResultZubElement e WHERE e.ZubElements_Guid = "
                             "m.ZubElementGuid AND ")
            + boxIs(boxId, QStringLiteral("e.boxid"))
            + QStringLiteral(") OR EXISTS (SELECT 1 FROM ZubViewResultZubCategory c WHERE c.ZubCategories_Id = "
                             "m.ZubCategoryId AND ")
            + boxIs(boxId, QStringLiteral("c.boxid")) + QStringLiteral("));");
    QSqlError error;
    // Only the box values are bound, since the statement has no other placeholder; a failure is
    // logged through warnFailure and returns an empty list.
    const QList<ZubMediaFile> files = readMediaFiles(statement, boxId, nullptr, QVariant(), error);
    if (error.isValid())
        warnFailure(lc(), "QList<ZubMediaFile> ZubHandler::getMediaFilesToDownload(const QString&) const", error);
    return files;
}

// Reads the categories linked to the view results of a spot instance in the box, then fills each
// with its media files. A view result stored with SpotInstanceId -1 matches every siid. There is
// no DISTINCT, so a category linked to two matching view results comes back twice, each copy with
// its own media list.
QList<ZubCategory> ZubHandler::getCategoriesBySIID(const QString &boxId, int siid, const QString &dataSourceKey) const
{
    QList<ZubCategory> categories;
    // Every joined row lies in the box, which makes the joins box-matched. CROSS JOIN
    // keeps SQLite's join order: from the few view results of the spot instance to their
    // links, not from all links of the box.
    QString statement = QStringLiteral(
            "SELECT ZubCategories.Id, ZubCategories.ExternalId, ZubCategories.Name, ZubCategories.LastModified, "
            "ZubCategories.ParentCategoryId FROM ZubViewResults CROSS JOIN ZubViewResultZubCategory ON "
            "ZubViewResultZubCategory.ZubViewResults_Id = ZubViewResults.Id AND ")
            + boxIs(boxId, QStringLiteral("ZubViewResultZubCategory.boxid"))
            + QStringLiteral(" CROSS JOIN ZubCategories ON ZubViewResultZubCategory.ZubCategories_Id = ZubCategories.Id AND ")
            + boxIs(boxId, QStringLiteral("ZubCategories.boxid"))
            + QStringLiteral(" WHERE ZubViewResults.SpotInstanceId IN (:siid, -1) AND ")
            + boxIs(boxId, QStringLiteral("ZubViewResults.boxid"));
    Binds binds = {{QStringLiteral(":siid"), siid}};
    // An empty dataSourceKey adds no filter, so categories of all data sources of the spot
    // instance are returned; a non-empty one keeps only view results with that exact key.
    if (!dataSourceKey.isEmpty()) {
        statement += QStringLiteral(" AND ZubViewResults.DataSourceKey = :dsk");
        binds.append({QStringLiteral(":dsk"), dataSourceKey});
    }
    statement += QLatin1Char(';');

    QSqlQuery query(getConnection());
    // On failure the list is empty, the same as when nothing matches; only the critical log line
    // tells the two apart.
    if (!select(query, statement, withBox(binds, boxId))) {
        qCCritical(lc, "getCategoriesBySIID: Couldn't execute SQL query.");
        return categories;
    }
    while (query.next()) {
        ZubCategory category;
        // Values are read by position, so reordering the SELECT list above shifts every field.
        category.id = query.value(0).toInt();
        category.externalId = query.value(1).toString();
        category.name = query.value(2).toString();
        category.lastModified = readDateTime(query.value(3));
        // ParentCategoryId may be NULL in the schema; a null value reads as 0 through toInt.
        category.parentCategoryId = query.value(4).toInt();
        categories.append(category);
    }
    // The select is finished before the per-category media queries run on the same connection, so
    // the forward-only result set is released first; this costs one extra query per category.
    query.finish();
    for (ZubCategory &category : categories)
        category.mediaFiles = getMediaFilesByCategory(boxId, category.id);
    return categories;
}

QList<ZubCategory> ZubHandler::getCategoriesBySIID(int siid, const QString &dataSourceKey) const
{
    return getCategoriesBySIID(getMasterBoxId(), siid, dataSourceKey);
}

// Builds a variant map for the first category in the box with this external id that is linked to a
// view result with the given data source key: id, parentCategoryId, externalId, name,
// lastModified, mediaFiles and elementExternalIds. If the lookup fails or nothing matches, the map
// is empty, without even the list keys.
QVariantMap ZubHandler::getCategoryByExternalIDVariantMap(const QString &boxid, const QString &externalId,
                                                          const QString &dataSourceKey)
{
    QVariantMap map;
    const QSqlDatabase db = getConnection();
    int id = 0;
    {
        // The first query lives in this block so it is destroyed before the media and element
        // queries use the same connection.
        QSqlQuery query(db);
        const QString statement =
                QStringLiteral("SELECT ZubCategories.Id, ZubCategories.ExternalId, ZubCategories.Name, "
                               "ZubCategories.LastModified, ZubCategories.ParentCategoryId FROM ZubCategories "
                               "CROSS JOIN ZubViewResultZubCategory ON ZubViewResultZubCategory.ZubCategories_Id = "
                               "ZubCategories.Id AND ")
                + boxIs(boxid, QStringLiteral("ZubViewResultZubCategory.boxid"))
                + QStringLiteral(" CROSS JOIN ZubViewResults ON ZubViewResultZubCategory.ZubViewResults_Id = "
                                 "ZubViewResults.Id AND ")
                + boxIs(boxid, QStringLiteral("ZubCategories.boxid"))
                + QStringLiteral(" WHERE ZubCategories.ExternalId = :externalId AND ZubViewResults.DataSourceKey = :dsk "
                                 "AND ")
                + boxIs(boxid, QStringLiteral("ZubViewResults.boxid")) + QLatin1Char(';');
        if (!select(query, statement,
                    withBox({{QStringLiteral(":externalId"), externalId}, {QStringLiteral(":dsk"), dataSourceKey}},
                            boxid))) {
            qCDebug(lc, "Query not successfull");
            qCDebug(lc, "%s", qUtf8Printable(vq::stores::errorText(query.lastError())));
            return map;
        }
        if (!query.next())
            return map;
        id = query.value(0).toInt();
        map.insert(QStringLiteral("id"), id);
        map.insert(QStringLiteral("parentCategoryId"), query.value(4).toInt());
        map.insert(QStringLiteral("externalId"), externalId);
        map.insert(QStringLiteral("name"), query.value(2).toString());
        // lastModified is the stored value as a string, not passed through readDateTime as the
        // typed getters do.
        map.insert(QStringLiteral("lastModified"), query.value(3).toString());
    }
    map.insert(QStringLiteral("mediaFiles"), getMediaFilesByCategoryVariantList(boxid, id));

    QVariantList elementExternalIds;
    QSqlQuery elements(db);
    const QString statement =
            QStringLiteral("SELECT ZubElements.ExternalId FROM ZubCategories CROSS JOIN ZubElementZubCategory ON "
                           "ZubElementZubCategory.ZubCategories_Id = ZubCategories.Id AND ")
            + boxIs(boxid, QStringLiteral("ZubElementZubCategory.boxid"))
            + QStringLiteral(" CROSS JOIN ZubElements ON ZubElementZubCategory.ZubElements_Guid = ZubElements.Guid AND ")
            + boxIs(boxid, QStringLiteral("ZubElements.boxid"))
            + QStringLiteral(" WHERE ZubCategories.ExternalId = :externalId AND ")
            + boxIs(boxid, QStringLiteral("ZubCategories.boxid")) + QLatin1Char(';');
    // Elements are matched on the category's external id alone; the data source key plays no part
    // here. A failed query is logged and leaves elementExternalIds empty, and the empty list is
    // still inserted.
    if (select(elements, statement, withBox({{QStringLiteral(":externalId"), externalId}}, boxid))) {
        while (elements.next())
            elementExternalIds.append(elements.value(0));
    } else {
        qCDebug(lc, "Query not successfull");
        qCDebug(lc, "%s", qUtf8Printable(vq::stores::errorText(elements.lastError())));
    }
    map.insert(QStringLiteral("elementExternalIds"), elementExternalIds);
    return map;
}
