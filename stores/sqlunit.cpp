#include "stores/sqlunit.h"

namespace vq::stores {

namespace {
const QString Begin = QStringLiteral("SAVEPOINT vq_store_unit");
const QString Release = QStringLiteral("RELEASE vq_store_unit");
const QString RollbackTo = QStringLiteral("ROLLBACK TO vq_store_unit");
const QString Rollback = QStringLiteral("ROLLBACK");

bool run(const QSqlDatabase &db, const QString &statement, QSqlError &error)
{
    QSqlQuery query(db);
    if (query.exec(statement))
        return true;
    error = query.lastError();
    return false;
}
} // namespace

QString errorText(const QSqlError &error)
{
    const QString text = error.text().trimmed();
    return text.isEmpty() ? QStringLiteral("the database is not open") : text;
}

void warnFailure(const QLoggingCategory &category, const char *signature, const QSqlError &error)
{
    qCWarning(category, "%s", signature);
    qCWarning(category, "%s", qUtf8Printable(errorText(error)));
}

namespace detail {

bool beginUnit(const QSqlDatabase &db, QSqlError &error)
{
    return run(db, Begin, error);
}

bool releaseUnit(const QSqlDatabase &db, QSqlError &error)
{
    return run(db, Release, error);
}

void rollbackUnit(const QSqlDatabase &db, bool releaseFailed)
{
    QSqlError ignored;
    // Without the savepoint there is nothing left to undo: the database has already
    // rolled the whole transaction back by itself.
    if (!run(db, RollbackTo, ignored))
        return;
    // Dropping the savepoint ends the transaction it began, if any; only then is the
    // release a commit, and a commit can fail (another connection holding its read lock
    // past the busy time-out). A release inside a caller's transaction only drops the
    // name. So a failed release was the unit's own commit: the connection would stay in
    // the transaction, holding its lock, and take this thread's later writes into it
    // (reported done, lost when the connection closes). End that transaction instead.
    if (releaseFailed || !run(db, Release, ignored))
        run(db, Rollback, ignored);
}

} // namespace detail
} // namespace vq::stores
