// ZubHandler: existence, counts, last changes and id lists.

#include "stores/zubhandler.h"
#include "stores/zubhandler_p.h"

#include <QSqlError>
#include <QSqlQuery>

using namespace ZubHandlerPrivate;

// ---- Lookups --------------------------------------------------------------------------

bool ZubHandler::exists(const char *statement, const char *placeholder, const QVariant &key, const QString &boxId,
                        const char *signature, const char *duplicateFormat) const
{
    QSqlQuery query(getConnection());
    // The box condition is appended right after the statement's trailing AND, so every statement
    // passed in must end that way; the key and the box id are bound by name.
    if (!select(query, QLatin1String(statement) + boxIs(boxId) + QLatin1Char(';'),
                withBox({{QLatin1String(placeholder), key}}, boxId))) {
        // A failed query is logged and reported as absent, so callers cannot tell an error from a
        // missing row.
        warnFailure(lc(), signature, query.lastError());
        return false;
    }
    if (!query.next())
        return false;
    // Only a second row is looked for: it logs the duplicate warning, but the answer stays true.
    if (duplicateFormat && query.next())
        qCWarning(lc, "%s", qUtf8Printable(QString::fromLatin1(duplicateFormat).arg(key.toString())));
    return true;
}

bool ZubHandler::categoryExists(const QString &boxid, int Id) const
{
    return exists("SELECT Id FROM ZubCategories WHERE Id = :id AND ", ":id", Id, boxid,
                  "bool ZubHandler::categoryExists(const QString&, int) const",
                  "Multiple ZubCategories with the same ID %1 !!!!");
}

bool ZubHandler::elementExists(const QString &boxid, const QString &guid) const
{
    return exists("SELECT Guid FROM ZubElements WHERE Guid = :guid AND ", ":guid", guid, boxid,
                  "bool ZubHandler::elementExists(const QString&, const QString&) const",
                  "Multiple ZubElements with the same GUID %1 !!!!");
}

bool ZubHandler::mediaFileExists(const QString &boxid, int Id) const
{
    return exists("SELECT Id from ZubMediaFiles WHERE Id = :id AND ", ":id", Id, boxid,
                  "bool ZubHandler::mediaFileExists(const QString&, int) const",
                  "Multiple ZubMediaFiles with the same ID %1 !!!!");
}

bool ZubHandler::viewResultExists(const QString &boxid, int Id) const
{
    return exists("SELECT Id FROM ZubViewResults WHERE Id = :id AND ", ":id", Id, boxid,
                  "bool ZubHandler::viewResultExists(const QString&, int) const",
                  "Multiple ZubViewResults with the same ID %1 !!!!");
}

bool ZubHandler::spotInstanceIdExists(const QString &boxid, int Id) const
{
    // No duplicate format is passed, so several view results sharing one spot instance id raise no
    // warning.
    return exists("SELECT SpotInstanceId FROM ZubViewResults WHERE SpotInstanceId = :id AND ", ":id", Id, boxid,
                  "bool ZubHandler::spotInstanceIdExists(const QString&, int) const", nullptr);
}

int ZubHandler::countLinks(const char *statement, const QString &boxId, int viewResultId) const
{
    QSqlQuery query(getConnection());
    // A failed query or an empty result gives 0 without any warning, the same answer as for a view
    // result with no links.
    if (!select(query, QLatin1String(statement) + boxIs(boxId) + QLatin1Char(';'),
                withBox({{QStringLiteral(":id"), viewResultId}}, boxId))
        || !query.next())
        return 0;
    return query.value(0).toInt();
}

int ZubHandler::getCategoryCountForViewResult(const QString &boxid, int viewResultId) const
{
    // Counts link rows, so every stored link row adds one, including repeated links to the same
    // category.
    return countLinks("SELECT COUNT(*) FROM ZubViewResultZubCategory WHERE ZubViewResults_Id = :id AND ", boxid,
                      viewResultId);
}

int ZubHandler::getCategoryCountForViewResult(int viewResultId) const
{
    return getCategoryCountForViewResult(getMasterBoxId(), viewResultId);
}

int ZubHandler::getElementCountForViewResult(int viewResultId) const
{
    return getElementCountForViewResult(getMasterBoxId(), viewResultId);
}

int ZubHandler::getElementCountForViewResult(const QString &boxid, int viewResultId) const
{
    return countLinks("SELECT COUNT(*) FROM ZubViewResultZubElement WHERE ZubViewResults_Id = :id AND ", boxid,
                      viewResultId);
}

uint ZubHandler::getNextEventValueId(const QString &boxId) const
{
    QSqlQuery query(getConnection());
    if (!select(query, QStringLiteral("SELECT MAX(Id) FROM ZubElementValues WHERE ") + boxIs(boxId) + QLatin1Char(';'),
                withBox({}, boxId))) {
        warnFailure(lc(), "uint ZubHandler::getNextEventValueId(const QString&) const", query.lastError());
        return 0;
    }
    // On a box without element values, MAX yields one row holding NULL, which converts to 0.
    return query.next() ? query.value(0).toUInt() : 0;
}

QString ZubHandler::getMediaFileDirectoryByElementGUID(const QString &elementGuid) const
{
    return getMediaFileDirectoryByElementGUID(getMasterBoxId(), elementGuid);
}

QString ZubHandler::getMediaFileDirectoryByElementGUID(const QString &boxid, const QString &elementGuid) const
{
    QSqlQuery query(getConnection());
    // One element's media files may name different directories; sorting and keeping one row
    // returns the alphabetically first.
    if (!select(query,
                QStringLiteral("SELECT Directory FROM ZubMediaFiles WHERE ZubElementGuid = :guid AND ") + boxIs(boxid)
                        + QStringLiteral(" ORDER BY Directory ASC LIMIT 1;"),
                withBox({{QStringLiteral(":guid"), elementGuid}}, boxid))
        || !query.next())
        return QString();
    // Backslashes become forward slashes, so media\img is returned as media/img; no matching file
    // or a failed query gives an empty string without a warning.
    return query.value(0).toString().replace(QLatin1Char('\\'), QLatin1Char('/'));
}

QString ZubHandler::lastModified(const char *statement, const QString &boxId, const char *signature) const
{
    QSqlQuery query(getConnection());
    // A failure is only logged; the inactive query then skips the read below, and the fallback
    // date is returned.
    if (!select(query, QLatin1String(statement) + boxIs(boxId) + QLatin1Char(';'), withBox({}, boxId)))
        warnFailure(lc(), signature, query.lastError());
    QString text;
    if (query.isActive() && query.next())
        text = query.value(0).toDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
    return text.isEmpty() ? QStringLiteral("1900-01-01") : text;
}

QString ZubHandler::getLastModifiedCategory(const QString &boxId) const
{
    return lastModified("SELECT MAX(LastModified) FROM ZubCategories WHERE ", boxId,
                        "QString ZubHandler::getLastModifiedCategory(const QString&) const");
}

QString ZubHandler::getLastModifiedElement(const QString &boxId) const
{
    return lastModified("SELECT MAX(LastModified) FROM ZubElements WHERE ", boxId,
                        "QString ZubHandler::getLastModifiedElement(const QString&) const");
}

QString ZubHandler::getLastModifiedViewResult(const QString &boxId) const
{
    return lastModified("SELECT MAX(LastModified) FROM ZubViewResults WHERE ", boxId,
                        "QString ZubHandler::getLastModifiedViewResult(const QString&) const");
}

// ---- Id lists -------------------------------------------------------------------------

QList<int> ZubHandler::getMissingCategoryIDs(const QString &boxId) const
{
    QList<int> ids;
    QSqlQuery query(getConnection());
    const QString box = boxIs(boxId);
    // Lists the box's link rows whose category id has no category row in the same box; a category
    // linked from two view results appears twice, and the box condition is applied both inside the
    // subquery and to the link rows.
    if (!select(query,
                QStringLiteral("SELECT ZubCategories_Id FROM ZubViewResultZubCategory  WHERE ZubCategories_Id NOT IN "
                               "(SELECT Id FROM ZubCategories WHERE ")
                        + box + QStringLiteral(") AND ") + box + QLatin1Char(';'),
                withBox({}, boxId))) {
        warnFailure(lc(), "QList<int> ZubHandler::getMissingCategoryIDs(const QString&) const", query.lastError());
        return ids;
    }
    while (query.next())
        ids.append(query.value(0).toInt());
    return ids;
}

QVector<int> ZubHandler::getExistingViewResultIDs(const QString &boxId) const
{
    QVector<int> ids;
    QSqlQuery query(getConnection());
    // No ORDER BY is given, so the ids come in whatever order the database returns.
    if (!select(query, QStringLiteral("SELECT Id FROM ZubViewResults WHERE ") + boxIs(boxId) + QLatin1Char(';'),
                withBox({}, boxId))) {
        warnFailure(lc(), "QVector<int> ZubHandler::getExistingViewResultIDs(const QString&) const",
                    query.lastError());
        return ids;
    }
    while (query.next())
        ids.append(query.value(0).toInt());
    return ids;
}

QList<int> ZubHandler::getCategoryIDsForElement(const QString &elementGuid) const
{
    return getCategoryIDsForElement(getMasterBoxId(), elementGuid);
}

QList<int> ZubHandler::getCategoryIDsForElement(const QString &boxid, const QString &elementGuid) const
{
    QList<int> ids;
    QSqlQuery query(getConnection());
    if (!select(query,
                QStringLiteral("SELECT      ZubCategories_Id FROM ZubElementZubCategory WHERE ZubElements_Guid = :guid "
                               "AND ")
                        + boxIs(boxid) + QLatin1Char(';'),
                withBox({{QStringLiteral(":guid"), elementGuid}}, boxid))) {
        // Unlike the other lookups here, a failure is logged at debug level only and yields an
        // empty list.
        qCDebug(lc, "%s", qUtf8Printable(vq::stores::errorText(query.lastError())));
        return ids;
    }
    while (query.next())
        ids.append(query.value(0).toInt());
    return ids;
}

QList<QString> ZubHandler::getMissingElementGUIDs(const QString &boxId) const
{
    QList<QString> guids;
    QSqlQuery query(getConnection());
    const QString box = boxIs(boxId);
    // Same shape as getMissingCategoryIDs: element GUIDs that the box's view-result links name but
    // that have no element row in the box, listed once per link row.
    if (!select(query,
                QStringLiteral("SELECT ZubElements_Guid FROM ZubViewResultZubElement WHERE ZubElements_Guid NOT IN "
                               "(SELECT Guid FROM ZubElements WHERE ")
                        + box + QStringLiteral(") AND ") + box + QLatin1Char(';'),
                withBox({}, boxId))) {
        warnFailure(lc(), "QList<QString> ZubHandler::getMissingElementGUIDs(const QString&) const",
                    query.lastError());
        return guids;
    }
    while (query.next())
        guids.append(query.value(0).toString());
    return guids;
}
