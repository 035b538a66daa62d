#pragma once

#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace vq::stores {

// The database's error text; a statement on a connection that is not open has none.
QString errorText(const QSqlError &error);

// Logs a failed statement the stores' way: the operation's signature text, then the
// database's error text, each a warning of its own.
void warnFailure(const QLoggingCategory &category, const char *signature, const QSqlError &error);

// Runs work(query) as one unit inside a savepoint, so it nests in a caller's
// transaction and otherwise commits by itself. work returns false at its first failed
// statement; the unit is then rolled back and the failure logged with query's error.
// True only when every statement ran and the unit was released. When the unit began
// the transaction and cannot end it (another connection holds its read lock past the
// busy time-out), the whole transaction is rolled back: no lock and no open transaction
// stay behind on the connection.
template<typename Work>
bool runUnit(const QSqlDatabase &db, const QLoggingCategory &category, const char *signature, Work &&work);

namespace detail {
bool beginUnit(const QSqlDatabase &db, QSqlError &error);
bool releaseUnit(const QSqlDatabase &db, QSqlError &error);
// Undoes the unit; releaseFailed: its closing release was tried and failed.
void rollbackUnit(const QSqlDatabase &db, bool releaseFailed);
} // namespace detail

template<typename Work>
bool runUnit(const QSqlDatabase &db, const QLoggingCategory &category, const char *signature, Work &&work)
{
    QSqlError error;
    if (!detail::beginUnit(db, error)) {
        warnFailure(category, signature, error);
        return false;
    }
    bool ok = false;
    {
        QSqlQuery query(db);
        ok = work(query);
        if (!ok)
            error = query.lastError();
    }
    if (ok && detail::releaseUnit(db, error))
        return true;
    detail::rollbackUnit(db, ok);
    warnFailure(category, signature, error);
    return false;
}

} // namespace vq::stores
