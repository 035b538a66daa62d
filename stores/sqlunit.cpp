#include "stores/sqlunit.h"

namespace vq::stores {

namespace {
const QString Begin = QStringLiteral("SAVEPOINT vq_store_unit");
const QString Release = QStringLiteral("RELEASE vq_store_unit");
const QString RollbackTo = QStringLiteral("ROLLBACK TO vq_store_unit");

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

void rollbackUnit(const QSqlDatabase &db)
{
    QSqlError ignored;
    // Back to the savepoint, then drop it (which ends the transaction it began, if any).
    run(db, RollbackTo, ignored);
    run(db, Release, ignored);
}

} // namespace detail
} // namespace vq::stores
