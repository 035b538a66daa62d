/*
 * Implements the report store on top of VqSqlDatabase: it names the database file and its version,
 * creates the reports table, and inserts, lists, marks and deletes report rows with prepared
 * statements. Each operation opens a QSqlQuery on getConnection() and logs a failure in the
 * reportstorage category with the operation's signature text and the database's error text. The
 * read methods return the entry numbers that updateReportSendStatus takes, and cleanupReports
 * removes a row once it is marked sent or has grown old.
 */
#include "stores/reportstorage.h"

#include "stores/sqlunit.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

namespace {

Q_LOGGING_CATEGORY(lc, "reportstorage")

using vq::stores::warnFailure;

// Prepares, binds and executes; a statement that does not prepare keeps its own error.
bool run(QSqlQuery &query, const QString &statement, const QVariantMap &values)
{
    if (!query.prepare(statement))
        return false;
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        query.bindValue(it.key(), it.value());
    return query.exec();
}

// A null QString binds as SQL NULL, which "boxId = :boxId" never matches; storing and looking up
// the empty text instead keeps rows without a box findable.
QString storedBoxId(const QString &boxId)
{
    return boxId.isNull() ? QStringLiteral("") : boxId;
}

} // namespace

ReportStorage::ReportStorage(QObject *parent)
    : QObject(parent)
{
}

ReportStorage::~ReportStorage() = default;

// The function-local static is initialised exactly once under C++ rules, even when several threads
// make the first call together.
ReportStorage *ReportStorage::getInstance()
{
    // Created once, also when the first calls come from several threads at once.
    static ReportStorage *const instance = new ReportStorage(nullptr);
    // Runs on every call, not only on the first one.
    instance->connectToDatabase();
    return instance;
}

QString ReportStorage::getDbTypeName() const
{
    return QStringLiteral("reports");
}

QString ReportStorage::getDbFileName() const
{
    return QStringLiteral("reports");
}

int ReportStorage::getCurrentDbVersion() const
{
    // Version 1 of the schema, the only version this store has.
    return 1;
}

bool ReportStorage::createInitialTables()
{
    QSqlDatabase db = getConnection();
    // An existing table is accepted as it stands; its columns are not checked.
    if (tableExists(db, QStringLiteral("reports")))
        return true;
    QSqlQuery query(db);
    // AUTOINCREMENT supplies the reportEntry numbers that the read methods hand out; sent holds a
    // SendStatus value.
    if (query.exec(QStringLiteral("CREATE TABLE if not exists reports (reportEntry INTEGER PRIMARY KEY AUTOINCREMENT, "
                                  "pluginGuid TEXT, reportID TEXT, boxID TEXT, timestamp TEXT, data TEXT, "
                                  "reportLevel INTEGER, sent INTEGER)")))
        return true;
    qCCritical(lc, "Failed to create table 'reports'.");
    return false;
}

bool ReportStorage::addReport(const QString &pluginGuid, const QString &reportId, const QString &boxId,
                              const QJsonObject &data, ReportLevel level)
{
    // An unparsable GUID text also yields the null UUID, so it is rejected too and nothing is
    // written.
    if (QUuid::fromString(pluginGuid).isNull())
        return false;
    QSqlQuery query(getConnection());
    // Read once, so the timestamp text and its offset come from the same moment.
    const QDateTime now = QDateTime::currentDateTime();
    if (run(query,
            QStringLiteral("INSERT INTO reports (pluginGuid, reportId, boxId, timestamp, data, reportLevel, sent)  "
                           "VALUES (:pluginGuid, :reportId, :boxId, :timestamp, :data, :reportLevel, :sent)"),
            {{QStringLiteral(":pluginGuid"), pluginGuid},
             {QStringLiteral(":reportId"), reportId},
             {QStringLiteral(":boxId"), storedBoxId(boxId)},
             {QStringLiteral(":timestamp"), now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODateWithMs)},
             {QStringLiteral(":data"), QJsonDocument(data).toJson(QJsonDocument::Compact)},
             {QStringLiteral(":reportLevel"), int(level)},
             {QStringLiteral(":sent"), int(NotSent)}}))
        return true;
    qCWarning(lc, "%s: %s",
              "bool ReportStorage::addReport(const QString&, const QString&, const QString&, const QJsonObject&, "
              "ReportLevel)",
              qUtf8Printable(vq::stores::errorText(query.lastError())));
    return false;
}

void ReportStorage::cleanupReports()
{
    // Stored times carry their UTC offset; both sides are compared as instants.
    const QString limit = QDateTime::currentDateTimeUtc().addDays(-30).toString(Qt::ISODateWithMs);
    QSqlQuery query(getConnection());
    // Sent rows go whatever their age; unsent rows go only once they are older than the limit.
    if (!run(query, QStringLiteral("DELETE FROM reports WHERE sent = 1 OR julianday(timestamp) < julianday(:oldReportDate)"),
             {{QStringLiteral(":oldReportDate"), limit}}))
        qCWarning(lc, "%s: %s", "void ReportStorage::cleanupReports()", qUtf8Printable(vq::stores::errorText(query.lastError())));
}

void ReportStorage::updateReportSendStatus(const QList<int> &reportEntries, SendStatus status)
{
    // An empty list returns before any savepoint is opened.
    if (reportEntries.isEmpty())
        return;
    // One unit for all entries: if any update fails, the earlier ones are rolled back and every
    // entry keeps its old status.
    const bool ok = vq::stores::runUnit(
            getConnection(), lc(), "void ReportStorage::updateReportSendStatus(const QList<int>&, SendStatus)",
            [&](QSqlQuery &query) {
                // Prepared once and then re-bound and executed for each entry.
                if (!query.prepare(QStringLiteral("UPDATE reports SET sent = :sent WHERE reportEntry = :entry")))
                    return false;
                for (int entry : reportEntries) {
                    query.bindValue(QStringLiteral(":sent"), int(status));
                    query.bindValue(QStringLiteral(":entry"), entry);
                    if (!query.exec())
                        return false;
                }
                return true;
            });
    Q_UNUSED(ok) // a failure has been logged; the reports stay as they were
}

QStringList ReportStorage::getUnsentReportGuids(const QString &boxId) const
{
    QStringList guids;
    QSqlQuery query(getConnection());
    query.setForwardOnly(true);
    // GROUP BY returns each plugin GUID once, however many unsent reports it has.
    if (!run(query, QStringLiteral("SELECT pluginGuid from reports where sent = 0 AND boxId = :boxId GROUP BY pluginGuid"),
             {{QStringLiteral(":boxId"), storedBoxId(boxId)}})) {
        qCWarning(lc, "%s: %s", "QStringList ReportStorage::getUnsentReportGuids(const QString&) const",
                  qUtf8Printable(vq::stores::errorText(query.lastError())));
        return guids;
    }
    while (query.next())
        guids.append(query.value(0).toString());
    return guids;
}

QStringList ReportStorage::getUnsentReportBoxIds() const
{
    QStringList boxIds;
    QSqlQuery query(getConnection());
    query.setForwardOnly(true);
    // Reports stored without a box id show up here as the empty text.
    if (!query.exec(QStringLiteral("SELECT boxId from reports where sent = 0 GROUP BY boxId"))) {
        qCWarning(lc, "%s: %s", "QStringList ReportStorage::getUnsentReportBoxIds() const",
                  qUtf8Printable(vq::stores::errorText(query.lastError())));
        return boxIds;
    }
    while (query.next())
        boxIds.append(query.value(0).toString());
    return boxIds;
}

QJsonArray ReportStorage::getUnsentReports(const QString &pluginGuid, const QString &boxId, QList<int> &reportEntries,
                                           int limit) const
{
    // Cleared first so that, even on failure, the list matches the returned array, which is then
    // empty.
    reportEntries.clear();
    QJsonArray reports;
    QSqlQuery query(getConnection());
    query.setForwardOnly(true);
    // SQLite treats a negative LIMIT as no limit, which is how a negative limit returns all rows.
    if (!run(query,
             QStringLiteral("SELECT reportEntry, reportID, timestamp, data, reportLevel, sent FROM reports WHERE "
                            "pluginGuid = :guid AND boxId = :boxId AND sent = 0 LIMIT :limit"),
             {{QStringLiteral(":guid"), pluginGuid},
              {QStringLiteral(":boxId"), storedBoxId(boxId)},
              {QStringLiteral(":limit"), limit}})) {
        qCWarning(lc, "%s: %s",
                  "QJsonArray ReportStorage::getUnsentReports(const QString&, const QString&, QList<int>&, int) const",
                  qUtf8Printable(vq::stores::errorText(query.lastError())));
        return reports;
    }
    while (query.next()) {
        QJsonObject report;
        report.insert(QStringLiteral("reportId"), query.value(1).toString());
        report.insert(QStringLiteral("timestamp"), query.value(2).toString());
        // Data that does not parse to a JSON object comes back as an empty object instead of
        // dropping the report.
        const QJsonDocument document = QJsonDocument::fromJson(query.value(3).toByteArray());
        report.insert(QStringLiteral("data"), document.isObject() ? document.object() : QJsonObject());
        // Appended in the same loop as the report, so index i of reportEntries belongs to element
        // i of the array.
        reportEntries.append(query.value(0).toInt());
        reports.append(report);
    }
    return reports;
}
