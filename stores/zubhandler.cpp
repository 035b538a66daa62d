// ZubHandler: the process-wide instance, the database's names, the helpers that its
// source files share and the map forms. The operations live in zubhandler_*.cpp.

#include "stores/zubhandler.h"
#include "stores/zubhandler_p.h"

#include <QGlobalStatic>

#include <memory>

namespace {
// Q_GLOBAL_STATIC creates the handler on first access, in a thread-safe way, and destroys it at
// program exit; after that destruction the accessor returns null.
Q_GLOBAL_STATIC(ZubHandler, zubHandlerInstance)
} // namespace

namespace ZubHandlerPrivate {

// The logging category the handler's source files share.
Q_LOGGING_CATEGORY(lc, "zubhandler")

const QString BoxIdName = QStringLiteral(":boxid");

// "= NULL" is never true in SQL, so a null box id needs IS NULL; for example, column "BoxId" gives
// "BoxId IS NULL" for a null id and "BoxId = :boxid" for any other id.
QString boxIs(const QString &boxId, const QString &column)
{
    return boxId.isNull() ? column + QStringLiteral(" IS NULL") : column + QStringLiteral(" = :boxid");
}

// Adds the :boxid binding only when boxIs put the placeholder into the statement, so the statement
// text and its bindings stay in step.
Binds withBox(Binds binds, const QString &boxId)
{
    if (!boxId.isNull())
        binds.append({BoxIdName, boxId});
    return binds;
}

// Binds by placeholder name after preparing; a failed prepare returns before any value is bound.
bool prepareAndExec(QSqlQuery &query, const QString &statement, const Binds &binds)
{
    if (!query.prepare(statement))
        return false;
    for (const auto &bind : binds)
        query.bindValue(bind.first, bind.second);
    return query.exec();
}

// Set before preparing so the driver can stream the rows instead of caching them; callers can then
// only step forward with next().
bool select(QSqlQuery &query, const QString &statement, const Binds &binds)
{
    query.setForwardOnly(true);
    return prepareAndExec(query, statement, binds);
}

// Stored dates are mostly ISO text without an offset, "yyyy-MM-ddTHH:mm:ss" with optional
// ".zzz": those are read directly (as local time, like Qt's own reading); anything else,
// and every text this reading does not take as valid, goes through QVariant's conversion.
QDateTime readDateTime(const QVariant &value)
{
    // Only a string value takes the fast path; dates already held in another type go straight to
    // the conversion at the end.
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString();
        const qsizetype size = text.size();
        // Returns -1 at the first non-digit, which makes the QDate or QTime below invalid and
        // sends the text to the fallback.
        const auto number = [&text](qsizetype from, qsizetype digits) {
            int result = 0;
            for (qsizetype i = from; i < from + digits; ++i) {
                const char16_t c = text.at(i).unicode();
                if (c < u'0' || c > u'9')
                    return -1;
                result = result * 10 + (c - u'0');
            }
            return result;
        };
        // Accepts exactly 19 characters with '-' at 4 and 7, 'T' at 10 and ':' at 13 and 16, or 23
        // characters that add '.' at 19 and three millisecond digits.
        if ((size == 19 || (size == 23 && text.at(19) == QLatin1Char('.'))) && text.at(4) == QLatin1Char('-')
            && text.at(7) == QLatin1Char('-') && text.at(10) == QLatin1Char('T') && text.at(13) == QLatin1Char(':')
            && text.at(16) == QLatin1Char(':')) {
            const QDate date(number(0, 4), number(5, 2), number(8, 2));
            const QTime time(number(11, 2), number(14, 2), number(17, 2), size == 23 ? number(20, 3) : 0);
            // An impossible date or time, such as month 13 or minute 61, is not returned here but
            // left to QVariant's conversion.
            if (date.isValid() && time.isValid())
                return QDateTime(date, time);
        }
    }
    // Yields an invalid QDateTime when QVariant cannot convert the value either.
    return value.toDateTime();
}

// The order fixes the indexes that readMediaFile reads, 0 for Id up to 9 for LastModified.
const QString MediaFileColumns = QStringLiteral(
        "Id, Name, Extension, Crc, SizeBytes, DownloadUrl, Directory, ZubCategoryId, ZubElementGuid, LastModified");
// The same columns in the same order, qualified with the alias m for statements that join other
// tables.
const QString MediaFileColumnsOfM = QStringLiteral(
        "m.Id, m.Name, m.Extension, m.Crc, m.SizeBytes, m.DownloadUrl, m.Directory, m.ZubCategoryId, "
        "m.ZubElementGuid, m.LastModified");

// Expects the columns in MediaFileColumns order.
ZubMediaFile readMediaFile(const QSqlQuery &query)
{
    ZubMediaFile file;
    file.id = query.value(0).toInt();
    file.name = query.value(1).toString();
    file.extension = query.value(2).toString();
    // Keeps the low 32 bits of the stored number and reinterprets them as signed, so a stored
    // 4294967295 becomes -1.
    file.crc = static_cast<int>(static_cast<quint32>(query.value(3).toLongLong()));
    file.sizeBytes = query.value(4).toULongLong();
    file.downloadUrl = query.value(5).toString();
    file.directory = query.value(6).toString();
    file.zubCategoryId = query.value(7).toInt();
    const QVariant guid = query.value(8);
    // A NULL column becomes a null QString rather than an empty one, so callers can tell a missing
    // element GUID apart from an empty one.
    file.zubElementGuid = guid.isNull() ? QString() : guid.toString();
    file.lastModified = readDateTime(query.value(9));
    return file;
}

} // namespace ZubHandlerPrivate

using namespace ZubHandlerPrivate;

ZubHandler::ZubHandler(QObject *parent)
    : QObject(parent)
{
    // Registers the upgrade steps under the numbers 3 and 4; both capture this, so they run on
    // this handler.
    updateSteps.insert(3, [this] { return migrateToBoxIds(); });
    updateSteps.insert(4, [this] {
        // Fetched when the step runs, not when the handler is constructed.
        QSqlDatabase db = getConnection();
        return updateDB_fixInvalidEntries(db);
    });
}

ZubHandler::~ZubHandler() = default;

ZubHandler *ZubHandler::Instance()
{
    ZubHandler *handler = zubHandlerInstance();
    // Null only after the global instance has been destroyed at exit; the null is then returned
    // without connecting.
    if (handler)
        handler->connectToDatabase();
    return handler;
}

QString ZubHandler::getDbTypeName() const
{
    return QStringLiteral("zub");
}

QString ZubHandler::getDbFileName() const
{
    return QStringLiteral("zub");
}

int ZubHandler::getCurrentDbVersion() const
{
    // Matches the highest step number registered in the constructor.
    return 4;
}

// ---- Variant forms --------------------------------------------------------------------

QVariantMap ZubHandler::getZubMediaFileVariantMap(const ZubMediaFile &mediaFile) const
{
    return vq::zub::variantMap(mediaFile);
}

QVariantList ZubHandler::getZubMediaFileVariantMapList(const QList<ZubMediaFile> &mediaFiles) const
{
    return vq::zub::variantList(mediaFiles);
}

QVariantMap ZubHandler::getZubElementValueVariantMap(const ZubElementValue &elementValue) const
{
    return vq::zub::variantMap(elementValue);
}

QVariantMap ZubHandler::getZubElementValueVariantMapMap(const QList<ZubElementValue> &elementValues) const
{
    return vq::zub::variantMapByName(elementValues);
}

QVariantMap ZubHandler::getZubElementVariantMap(const ZubElement &element) const
{
    return vq::zub::variantMap(element);
}

QVariantList ZubHandler::getZubElementVariantMapList(const QList<ZubElement> &elements) const
{
    return vq::zub::variantList(elements);
}

QVariantMap ZubHandler::getZubCategoryVariantMap(const ZubCategory &category) const
{
    return vq::zub::variantMap(category);
}

QVariantList ZubHandler::getZubCategoryVariantMapList(const QList<ZubCategory> &categories) const
{
    return vq::zub::variantList(categories);
}

QVariantMap ZubHandler::getZubViewResultVariantMap(const ZubViewResult &viewResult) const
{
    return vq::zub::variantMap(viewResult);
}

QVariantList ZubHandler::getZubViewResultVariantMapList(const QList<ZubViewResult> &viewResults) const
{
    return vq::zub::variantList(viewResults);
}

QVariantList ZubHandler::getViewResultsBySIIDVariantList(int siid)
{
    return getZubViewResultVariantMapList(getViewResultsBySIID(siid));
}

QVariantList ZubHandler::getViewResultsBySIIDVariantList(const QString &boxId, int siid)
{
    return getZubViewResultVariantMapList(getViewResultsBySIID(boxId, siid));
}

QVariantMap ZubHandler::getViewResultBySIIDVariantMap(int siid, const QString &dataSourceKey)
{
    // Uses the master box as the box id.
    return getViewResultBySIIDVariantMap(getMasterBoxId(), siid, dataSourceKey);
}

QVariantMap ZubHandler::getViewResultBySIIDVariantMap(const QString &boxid, int siid, const QString &dataSourceKey)
{
    // The unique_ptr deletes the result that getViewResultBySIID returns; a null result gives an
    // empty map.
    const std::unique_ptr<ZubViewResult> result(getViewResultBySIID(boxid, siid, dataSourceKey));
    return result ? getZubViewResultVariantMap(*result) : QVariantMap();
}

QVariantList ZubHandler::getViewResultByPluginNameVariantList(const QString &pluginShortName)
{
    return getZubViewResultVariantMapList(getViewResultByPluginName(pluginShortName));
}

QVariantList ZubHandler::getViewResultByPluginInstanceDisplayNameVariantList(const QString &pluginIntanceDisplayName)
{
    return getZubViewResultVariantMapList(getViewResultByPluginInstanceDisplayName(pluginIntanceDisplayName));
}

QVariantList ZubHandler::getViewResultsByDataSourceKeyVariantList(const QString &dataSourceKey)
{
    return getZubViewResultVariantMapList(getViewResultsByDataSourceKey(dataSourceKey));
}

QVariantList ZubHandler::getCategoriesBySIIDVariantList(const QString &boxid, int siid)
{
    // A null data source key is passed on to getCategoriesBySIID.
    return getZubCategoryVariantMapList(getCategoriesBySIID(boxid, siid, QString()));
}

QVariantList ZubHandler::getCategoriesBySIIDVariantList(const QString &boxid, int siid, const QString &dataSourceKey)
{
    return getZubCategoryVariantMapList(getCategoriesBySIID(boxid, siid, dataSourceKey));
}

QVariantList ZubHandler::getElementsForViewResultVariantList(int viewResultId, const QStringList &externalIDs,
                                                             const QStringList &externalGUIDs, const QString &orderBy,
                                                             int categoryId)
{
    return getZubElementVariantMapList(
            getElementsForViewResult(viewResultId, externalIDs, externalGUIDs, orderBy, categoryId));
}

QVariantMap ZubHandler::getElementsValuesForElementVariantMap(const QString &elementGuid)
{
    return getZubElementValueVariantMapMap(getElementsValuesForElement(elementGuid));
}

QVariantList ZubHandler::getMediaFilesByCategoryVariantList(const QString &boxid, int categoryId)
{
    return getZubMediaFileVariantMapList(getMediaFilesByCategory(boxid, categoryId));
}

QVariantList ZubHandler::getMediaFilesByElementGUIDVariantList(const QString &boxid, const QString &elementGuid)
{
    return getZubMediaFileVariantMapList(getMediaFilesByElementGUID(boxid, elementGuid));
}
