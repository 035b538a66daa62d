// ZubHandler: view-result and element queries.

#include "stores/zubhandler.h"
#include "stores/zubhandler_p.h"

#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>

using namespace ZubHandlerPrivate;

namespace {

// Logs a failed view-result select twice at debug level and once through warnFailure, which is
// given the caller's signature text.
void logViewResultFailure(const char *signature, const QSqlError &error)
{
    qCDebug(lc, "Query not successfull");
    qCDebug(lc, "%s", qUtf8Printable(vq::stores::errorText(error)));
    warnFailure(lc(), signature, error);
}

// Gives the SELECT list for ZubViewResults. With withSpotAndBox it adds SpotInstanceId and BoxId;
// readViewResult must get the same flag as the statement, because it reads those two columns by
// name only when the flag is set.
QString viewResultColumns(bool withSpotAndBox)
{
    return withSpotAndBox ? QStringLiteral("Id, DataSourceKey, SpotInstanceId, PluginContainerGuid, "
                                           "PluginInstanceDisplayName, PluginContainerShortName, LastModified, BoxId")
                          : QStringLiteral("Id, DataSourceKey, PluginContainerGuid, PluginInstanceDisplayName, "
                                           "PluginContainerShortName, LastModified");
}

// Fills a ZubViewResult from the current row by column name, so the column order of
// viewResultColumns does not matter. Without withSpotAndBox, spotInstanceId and boxId keep the
// values of a default-constructed ZubViewResult.
ZubViewResult readViewResult(const QSqlQuery &query, bool withSpotAndBox)
{
    ZubViewResult result;
    result.id = query.value(QStringLiteral("Id")).toInt();
    result.dataSourceKey = query.value(QStringLiteral("DataSourceKey")).toString();
    result.pluginContainerGuid = query.value(QStringLiteral("PluginContainerGuid")).toString();
    result.pluginInstanceDisplayName = query.value(QStringLiteral("PluginInstanceDisplayName")).toString();
    result.pluginContainerShortName = query.value(QStringLiteral("PluginContainerShortName")).toString();
    result.lastModifiedUtc = readDateTime(query.value(QStringLiteral("LastModified")));
    if (withSpotAndBox) {
        result.spotInstanceId = query.value(QStringLiteral("SpotInstanceId")).toInt();
        const QVariant box = query.value(QStringLiteral("BoxId"));
        result.boxId = box.isNull() ? QString() : box.toString();
    }
    return result;
}

} // namespace

// Shared reader behind the list queries: it puts condition into the WHERE clause as given, binds
// key to placeholder plus the box values, and maps every row with readViewResult. All rows are
// read before complete runs, once per result in row order, so the queries it starts do not
// interleave with this select. complete must not be empty; an empty std::function throws
// std::bad_function_call on the first result.
QList<ZubViewResult> ZubHandler::readViewResults(const QString &boxId, const QString &condition,
                                                 const char *placeholder, const QVariant &key, bool withSpotAndBox,
                                                 const char *signature,
                                                 const std::function<void(ZubViewResult &)> &complete) const
{
    QList<ZubViewResult> results;
    QSqlQuery query(getConnection());
    const QString statement = QStringLiteral("SELECT ") + viewResultColumns(withSpotAndBox)
            + QStringLiteral(" FROM ZubViewResults WHERE ") + condition + QStringLiteral(" AND ") + boxIs(boxId)
            + QLatin1Char(';');
    // Only one named value besides the box is bound, so condition may use just that placeholder.
    if (!select(query, statement, withBox({{QLatin1String(placeholder), key}}, boxId))) {
        logViewResultFailure(signature, query.lastError());
        // A failed select returns an empty list, as does one with no rows; only the logs differ.
        return results;
    }
    while (query.next()) {
        qCDebug(lc, "new ZubViewResult");
        results.append(readViewResult(query, withSpotAndBox));
    }
    // finish releases the forward-only result before complete issues its own queries on the same
    // connection.
    query.finish();
    for (ZubViewResult &result : results)
        complete(result);
    return results;
}

// Reads every view result of the spot instance in the box, including those stored with
// SpotInstanceId -1, then fills each with its categories. The spot and box columns are not
// selected, so the callback sets boxId from the argument and asks for categories with the
// requested siid, not the row's own value; a -1 row thus gets the categories of siid.
QList<ZubViewResult> ZubHandler::getViewResultsBySIID(const QString &boxId, int siid) const
{
    return readViewResults(boxId, QStringLiteral("SpotInstanceId IN (:siid, -1)"), ":siid", siid,
                           false, "QList<ZubViewResult> ZubHandler::getViewResultsBySIID(const QString&, int) const",
                           [&](ZubViewResult &result) {
                               result.boxId = boxId;
                               result.categories = getCategoriesBySIID(boxId, siid, result.dataSourceKey);
                           });
}

// Same lookup in the master box.
QList<ZubViewResult> ZubHandler::getViewResultsBySIID(int siid) const
{
    return getViewResultsBySIID(getMasterBoxId(), siid);
}

// Returns the first view result of the spot instance, or of SpotInstanceId -1, with this data
// source key, allocated with new; the caller owns it and must delete it. It returns nullptr both
// when the select fails and when no row matches. Unlike the list readers, it converts
// lastModifiedUtc to UTC.
ZubViewResult *ZubHandler::getViewResultBySIID(const QString &boxId, int siid, const QString &dataSourceKey) const
{
    QSqlQuery query(getConnection());
    const QString statement = QStringLiteral("SELECT ") + viewResultColumns(false)
            + QStringLiteral(" FROM ZubViewResults WHERE SpotInstanceId IN (:siid, -1) AND "
                             "DataSourceKey = :dsk AND ")
            + boxIs(boxId) + QLatin1Char(';');
    if (!select(query, statement,
                withBox({{QStringLiteral(":siid"), siid}, {QStringLiteral(":dsk"), dataSourceKey}}, boxId))) {
        qCDebug(lc, "Query not successfull");
        warnFailure(lc(), "ZubViewResult* ZubHandler::getViewResultBySIID(const QString&, int, const QString&) const",
                    query.lastError());
        return nullptr;
    }
    if (!query.next())
        return nullptr;
    // Only the first row is used; further matching rows are ignored.
    auto *result = new ZubViewResult(readViewResult(query, false));
    query.finish();
    result->boxId = boxId;
    result->lastModifiedUtc = result->lastModifiedUtc.toUTC();
    // Categories use the requested siid and dataSourceKey and are read after the select is
    // finished.
    result->categories = getCategoriesBySIID(boxId, siid, dataSourceKey);
    return result;
}

ZubViewResult *ZubHandler::getViewResultBySIID(int siid, const QString &dataSourceKey) const
{
    return getViewResultBySIID(getMasterBoxId(), siid, dataSourceKey);
}

// Returns the view results whose PluginContainerShortName equals pluginShortName in the box. With
// the spot and box columns selected, each result's categories are read with its own SpotInstanceId
// and data source key in the same box.
QList<ZubViewResult> ZubHandler::getViewResultByPluginName(const QString &boxId, const QString &pluginShortName) const
{
    return readViewResults(boxId, QStringLiteral("PluginContainerShortName = :plugin"), ":plugin", pluginShortName,
                           true,
                           "QList<ZubViewResult> ZubHandler::getViewResultByPluginName(const QString&, const "
                           "QString&) const",
                           [&](ZubViewResult &result) {
                               result.boxId = boxId;
                               result.categories =
                                       getCategoriesBySIID(boxId, result.spotInstanceId, result.dataSourceKey);
                           });
}

QList<ZubViewResult> ZubHandler::getViewResultByPluginName(const QString &pluginShortName) const
{
    return getViewResultByPluginName(getMasterBoxId(), pluginShortName);
}

// Matches view results on PluginInstanceDisplayName in the given box; boxId stays as read from the
// row.
QList<ZubViewResult> ZubHandler::getViewResultByPluginInstanceDisplayName(
        const QString &boxId, const QString &pluginIntanceDisplayName) const
{
    return readViewResults(boxId, QStringLiteral("PluginInstanceDisplayName = :plugin"), ":plugin",
                           pluginIntanceDisplayName, true,
                           "QList<ZubViewResult> ZubHandler::getViewResultByPluginInstanceDisplayName(const QString&, "
                           "const QString&) const",
                           [&](ZubViewResult &result) {
                               // Categories come from the master box, whatever box was asked for.
                               result.categories = getCategoriesBySIID(result.spotInstanceId, result.dataSourceKey);
                           });
}

QList<ZubViewResult> ZubHandler::getViewResultByPluginInstanceDisplayName(const QString &pluginIntanceDisplayName) const
{
    return getViewResultByPluginInstanceDisplayName(getMasterBoxId(), pluginIntanceDisplayName);
}

// Matches view results on DataSourceKey in the given box; boxId comes from the row, as with the
// display-name lookup.
QList<ZubViewResult> ZubHandler::getViewResultsByDataSourceKey(const QString &boxId,
                                                               const QString &dataSourceKey) const
{
    return readViewResults(boxId, QStringLiteral("DataSourceKey = :datasource"), ":datasource", dataSourceKey, true,
                           "QList<ZubViewResult> ZubHandler::getViewResultsByDataSourceKey(const QString&, const "
                           "QString&) const",
                           [&](ZubViewResult &result) {
                               // Categories come from the master box, whatever box was asked for.
                               result.categories = getCategoriesBySIID(result.spotInstanceId, result.dataSourceKey);
                           });
}

QList<ZubViewResult> ZubHandler::getViewResultsByDataSourceKey(const QString &dataSourceKey) const
{
    return getViewResultsByDataSourceKey(getMasterBoxId(), dataSourceKey);
}

// Returns the elements linked to one view result in the box, each with its media files.
// externalGUIDs and externalIDs narrow by Guid and ExternalId, a positive categoryId requires the
// view result to be linked to that category, and orderBy sorts by one known column; empty lists,
// an empty orderBy and a categoryId of 0 or less add nothing. DISTINCT keeps each element once
// however many join rows reach it.
QList<ZubElement> ZubHandler::getElementsForViewResult(const QString &boxId, int viewResultId,
                                                       const QStringList &externalIDs,
                                                       const QStringList &externalGUIDs, const QString &orderBy,
                                                       int categoryId) const
{
    QList<ZubElement> elements;
    QString statement = QStringLiteral(
            "SELECT DISTINCT ZubElements.Guid, ZubElements.ExternalId, ZubElements.Name, ZubElements.LastModified "
            "FROM ZubElements JOIN ZubViewResultZubElement ON ZubViewResultZubElement.ZubElements_Guid = "
            "ZubElements.Guid AND ")
            + boxIs(boxId, QStringLiteral("ZubViewResultZubElement.boxid"))
            + QStringLiteral(" JOIN ZubViewResults ON ZubViewResultZubElement.ZubViewResults_Id = ZubViewResults.Id");
    // The ZubViewResults join carries no box condition of its own; ZubViewResultZubCategory.boxid
    // IS ZubViewResults.boxid ties the category link to the view result's box, and IS lets two
    // NULLs match.
    if (categoryId > 0) {
        // The view result's link to the category decides; the category row's own box is not tested.
        statement += QStringLiteral(" JOIN ZubViewResultZubCategory ON ZubViewResultZubCategory.ZubViewResults_Id = "
                                    "ZubViewResults.Id AND ZubViewResultZubCategory.boxid IS ZubViewResults.boxid "
                                    "JOIN ZubCategories ON ZubViewResultZubCategory.ZubCategories_Id = ZubCategories.Id "
                                    "AND ")
                + boxIs(boxId, QStringLiteral("ZubViewResultZubCategory.boxid"));
    }
    statement += QStringLiteral(" WHERE ZubViewResultZubElement.ZubViewResults_Id = :id AND ")
            + boxIs(boxId, QStringLiteral("ZubElements.boxid"));
    Binds binds = {{QStringLiteral(":id"), viewResultId}};
    // Adds one bound value per list entry under prefix plus its index and returns the names joined
    // by commas. Example: externalIDs {a, b} appends :eid0 = a and :eid1 = b and yields
    // :eid0,:eid1. The values never enter the SQL text.
    const auto inList = [&binds](const QString &prefix, const QStringList &values) {
        QStringList names;
        for (int i = 0; i < values.size(); ++i) {
            const QString name = prefix + QString::number(i);
            names.append(name);
            binds.append({name, values.at(i)});
        }
        return names.join(QLatin1Char(','));
    };
    // An empty list adds no condition, so it means no filter, not a match of nothing.
    if (!externalGUIDs.isEmpty())
        statement += QStringLiteral(" AND ZubElements.Guid IN (") + inList(QStringLiteral(":guid"), externalGUIDs)
                + QLatin1Char(')');
    if (!externalIDs.isEmpty())
        statement += QStringLiteral(" AND ZubElements.ExternalId IN (") + inList(QStringLiteral(":eid"), externalIDs)
                + QLatin1Char(')');
    if (categoryId > 0) {
        statement += QStringLiteral(" AND ZubCategories.Id = :cid");
        binds.append({QStringLiteral(":cid"), categoryId});
    }
    // orderBy is checked against the four element columns, case-insensitively and with an optional
    // ZubElements. prefix; only a known name reaches the SQL, spelled as in orderColumns. Example:
    // zubelements.name becomes ORDER BY ZubElements.Name ASC, while Name DESC or an unknown column
    // adds no ORDER BY, leaving the row order to SQLite.
    if (!orderBy.isEmpty()) {
        static const QStringList orderColumns = {QStringLiteral("Guid"), QStringLiteral("ExternalId"),
                                                 QStringLiteral("Name"), QStringLiteral("LastModified")};
        QString column = orderBy;
        // qstrlen gives the prefix length, 12, so mid keeps what follows the dot.
        if (column.startsWith(QLatin1String("ZubElements."), Qt::CaseInsensitive))
            column = column.mid(int(qstrlen("ZubElements.")));
        const auto known = std::find_if(orderColumns.cbegin(), orderColumns.cend(), [&column](const QString &name) {
            return name.compare(column, Qt::CaseInsensitive) == 0;
        });
        if (known != orderColumns.cend())
            statement += QStringLiteral(" ORDER BY ZubElements.") + *known + QStringLiteral(" ASC");
    }
    statement += QLatin1Char(';');
    qCDebug(lc, "%s", qUtf8Printable(statement));

    QSqlQuery query(getConnection());
    // A failed select returns an empty list; the statement itself was already logged above.
    if (!select(query, statement, withBox(binds, boxId))) {
        qCDebug(lc, "getElementsForViewResult FAILED %s", qUtf8Printable(vq::stores::errorText(query.lastError())));
        return elements;
    }
    while (query.next()) {
        ZubElement element;
        element.guid = query.value(QStringLiteral("Guid")).toString();
        element.externalId = query.value(QStringLiteral("ExternalId")).toString();
        element.name = query.value(QStringLiteral("Name")).toString();
        element.lastModified = readDateTime(query.value(QStringLiteral("LastModified")));
        elements.append(element);
    }
    // The select is finished before one media query per element runs on the same connection.
    query.finish();
    for (ZubElement &element : elements)
        element.mediaFiles = getMediaFilesByElementGUID(boxId, element.guid);
    return elements;
}

QList<ZubElement> ZubHandler::getElementsForViewResult(int viewResultId, const QStringList &externalIDs,
                                                       const QStringList &externalGUIDs, const QString &orderBy,
                                                       int categoryId) const
{
    return getElementsForViewResult(getMasterBoxId(), viewResultId, externalIDs, externalGUIDs, orderBy, categoryId);
}

// Reads the name/value rows of one element in the box, by position in the order of the SELECT
// list. A failure is logged at debug level and returns an empty list.
QList<ZubElementValue> ZubHandler::getElementsValuesForElement(const QString &boxId, const QString &elementGuid) const
{
    QList<ZubElementValue> values;
    QSqlQuery query(getConnection());
    if (!select(query,
                QStringLiteral("SELECT Id, Name, Value FROM ZubElementValues WHERE ZubElementGuid = :guid AND ")
                        + boxIs(boxId) + QLatin1Char(';'),
                withBox({{QStringLiteral(":guid"), elementGuid}}, boxId))) {
        qCDebug(lc, "getElementsValuesForElement FAILED %s", qUtf8Printable(vq::stores::errorText(query.lastError())));
        return values;
    }
    while (query.next()) {
        ZubElementValue value;
        value.id = query.value(0).toInt();
        value.name = query.value(1).toString();
        value.value = query.value(2).toString();
        values.append(value);
    }
    return values;
}

QList<ZubElementValue> ZubHandler::getElementsValuesForElement(const QString &elementGuid) const
{
    return getElementsValuesForElement(getMasterBoxId(), elementGuid);
}

// Builds a variant map for the first element in the box with this external id that is linked to a
// view result with the given data source key: guid, externalId, name, lastModified, elementValues,
// mediaFiles and categoryExternalId. An empty map means the lookup failed or found nothing.
QVariantMap ZubHandler::getElementByExternalIDVariantMap(const QString &boxid, const QString &externalId,
                                                         const QString &dataSourceKey)
{
    QVariantMap map;
    const QSqlDatabase db = getConnection();
    QString guid;
    {
        QSqlQuery query(db);
        const QString statement =
                QStringLiteral("SELECT ZubElements.Guid, ZubElements.ExternalId, ZubElements.Name, "
                               "ZubElements.LastModified FROM ZubElements CROSS JOIN ZubViewResultZubElement ON "
                               "ZubViewResultZubElement.ZubElements_Guid = ZubElements.Guid AND ")
                + boxIs(boxid, QStringLiteral("ZubViewResultZubElement.boxid"))
                + QStringLiteral(" CROSS JOIN ZubViewResults ON ZubViewResultZubElement.ZubViewResults_Id = "
                                 "ZubViewResults.Id AND ")
                + boxIs(boxid, QStringLiteral("ZubElements.boxid"))
                + QStringLiteral(" WHERE ZubElements.ExternalId = :externalId AND ZubViewResults.DataSourceKey = :dsk "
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
        guid = query.value(0).toString();
        map.insert(QStringLiteral("guid"), guid);
        map.insert(QStringLiteral("externalId"), externalId);
        map.insert(QStringLiteral("name"), query.value(2).toString());
        // lastModified is the stored value as a string, not passed through readDateTime.
        map.insert(QStringLiteral("lastModified"), query.value(3).toString());
    }
    // The values are read in the master box's scope.
    map.insert(QStringLiteral("elementValues"), getElementsValuesForElementVariantMap(guid));
    // The media files, unlike the values, are read in the requested box.
    map.insert(QStringLiteral("mediaFiles"), getMediaFilesByElementGUIDVariantList(boxid, guid));

    // Categories are matched on the element's external id alone, without the data source key.
    QSqlQuery categories(db);
    const QString statement =
            QStringLiteral("SELECT ZubCategories.ExternalId FROM ZubElements CROSS JOIN ZubElementZubCategory ON "
                           "ZubElementZubCategory.ZubElements_Guid = ZubElements.Guid AND ")
            + boxIs(boxid, QStringLiteral("ZubElementZubCategory.boxid"))
            + QStringLiteral(" CROSS JOIN ZubCategories ON ZubElementZubCategory.ZubCategories_Id = ZubCategories.Id AND ")
            + boxIs(boxid, QStringLiteral("ZubCategories.boxid"))
            + QStringLiteral(" WHERE ZubElements.ExternalId = :externalId AND ")
            + boxIs(boxid, QStringLiteral("ZubElements.boxid")) + QLatin1Char(';');
    if (select(categories, statement, withBox({{QStringLiteral(":externalId"), externalId}}, boxid))) {
        while (categories.next())
            map.insert(QStringLiteral("categoryExternalId"), categories.value(0).toString());
    } else {
        qCDebug(lc, "Query not successfull");
        qCDebug(lc, "%s", qUtf8Printable(vq::stores::errorText(categories.lastError())));
    }
    return map;
}
