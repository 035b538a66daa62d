// ZubHandler: the clean-up of what no view result reaches any more.

#include "stores/zubhandler.h"
#include "stores/zubhandler_p.h"

#include <QSqlQuery>

using namespace ZubHandlerPrivate;

QList<ZubMediaFile> ZubHandler::cleanupViewResults(const QString &boxId)
{
    const QString box = boxIs(boxId);
    // Closes the subquery that the prefix opens and applies the box condition both inside it and
    // to the outer row, so each row is only compared with rows of its own box.
    const auto statement = [&box](const char *prefix) {
        return QLatin1String(prefix) + box + QStringLiteral(") AND ") + box + QLatin1Char(';');
    };
    // Media files of a category only (no element) are not the element rule's to remove.
    const char *const mediaWithoutElement =
            "FROM ZubMediaFiles WHERE ZubElementGuid IS NOT NULL AND ZubElementGuid NOT IN "
            "(SELECT Guid FROM ZubElements WHERE ";
    // Order matters: the links to vanished view results go first, so the category and element
    // deletes see only the links that remain; element values go after the elements they belong to.
    const QString before[] = {
        statement("DELETE FROM ZubViewResultZubCategory WHERE ZubViewResults_id NOT IN (SELECT id FROM ZubViewResults "
                  "WHERE "),
        statement("DELETE FROM ZubViewResultZubElement WHERE ZubViewResults_id NOT IN (SELECT id FROM ZubViewResults "
                  "WHERE "),
        statement("DELETE FROM ZubCategories WHERE id NOT IN (SELECT ZubCategories_Id FROM ZubViewResultZubCategory "
                  "WHERE "),
        statement("DELETE FROM ZubElements WHERE Guid NOT IN (SELECT ZubElements_Guid FROM ZubViewResultZubElement "
                  "WHERE "),
        statement("DELETE FROM ZubElementValues WHERE ZubElementGuid NOT IN (SELECT Guid FROM ZubElements WHERE "),
    };
    // Reads the orphaned media files before they are deleted, using the same condition as the
    // delete that follows, so the returned list matches the rows removed.
    const QString readMedia = QStringLiteral("SELECT ") + MediaFileColumns + QLatin1Char(' ')
            + statement(mediaWithoutElement);
    // Element-category links are pruned only after categories and elements have been removed, so
    // both sides are judged on their final state.
    const QString after[] = {
        QStringLiteral("DELETE ") + statement(mediaWithoutElement),
        statement("DELETE FROM ZubElementZubCategory WHERE ZubCategories_Id NOT IN (SELECT id FROM ZubCategories "
                  "WHERE "),
        statement("DELETE FROM ZubElementZubCategory WHERE ZubElements_Guid NOT IN (SELECT Guid FROM ZubElements "
                  "WHERE "),
    };
    const Binds binds = withBox({}, boxId);

    QList<ZubMediaFile> removed;
    const bool ok = runUnit(getConnection(), lc(), "QList<ZubMediaFile> ZubHandler::cleanupViewResults(const QString&)",
                            [&](QSqlQuery &query) {
                                for (const QString &text : before) {
                                    if (!prepareAndExec(query, text, binds))
                                        return false;
                                }
                                if (!select(query, readMedia, binds))
                                    return false;
                                while (query.next())
                                    removed.append(readMediaFile(query));
                                // Releases the result set before the same query object is prepared
                                // for the deletes.
                                query.finish();
                                for (const QString &text : after) {
                                    if (!prepareAndExec(query, text, binds))
                                        return false;
                                }
                                return true;
                            });
    // A failed unit leaves the store unchanged, so no media file may be reported as removed.
    if (!ok)
        removed.clear();
    return removed;
}

QList<ZubMediaFile> ZubHandler::cleanupViewResults()
{
    return cleanupViewResults(getMasterBoxId());
}
