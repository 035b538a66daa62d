/*
 * Implements the shared base of the local SQLite stores. Each thread gets its own named QSQLITE
 * connection per database kind, and each instance keeps per-thread flags for writability and
 * failed opens. connectToDatabase() tests writability once per thread, opens the connection and
 * adjusts the file's owner and mode. It then has updateDatabase() run the numbered update steps
 * from the stored version up to getCurrentDbVersion() in one transaction. getConnection() connects
 * lazily, and deinit() also resets the thread's flags.
 */
#include "config/vqsqldatabase.h"

#include "config/filemode.h"
#include "config/pathbuilder.h"
#include "system/systemspecifics.h"

#include <QFileInfo>
#include <QHash>
#include <QMutexLocker>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

#include <atomic>
#include <unordered_map>
#include <sys/stat.h>

Q_LOGGING_CATEGORY(lcSqliteDb, "sqliteDb")

namespace {

// Per thread: database kind to the name of the thread's connection.
thread_local QHash<QString, QString> connectionNames;

// Per thread: instance to its state on that thread. Freed when the thread ends; a
// store destroyed later (a process-wide one at exit) finds the table already gone.
// A node-based map: connectToDatabase() holds a reference to its entry while the open
// and update run, and other stores opening on the same thread meanwhile add entries;
// those insertions must not move the entry.
thread_local bool threadStatesGone = false;
// The map is wrapped so its destructor can raise threadStatesGone. That flag is a separate
// trivially destroyed thread_local, so a VqSqlDatabase destructor running later can still read it.
struct ThreadStates
{
    std::unordered_map<quint64, VqSqlDatabase::SqlThreadState> states;
    ~ThreadStates() { threadStatesGone = true; }
};
thread_local ThreadStates threadStates;

// fetch_add hands out ids from 1 upward across all threads, so two live instances never share a
// key.
std::atomic<quint64> nextInstanceId{1};

// Doubles each single quote and wraps the result in quotes, e.g. O'Neil becomes 'O''Neil'.
QString sqlStringLiteral(const QString &text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + escaped + QLatin1Char('\'');
}

} // namespace

VqSqlDatabase::VqSqlDatabase()
    : mutex(new QRecursiveMutex)
    , instanceId(nextInstanceId.fetch_add(1))
{
    // Steps are keyed by the schema version they reach, so step 1 runs for a file at version 0.
    updateSteps.insert(1, [this] { return createInitialTables(); });
}

VqSqlDatabase::~VqSqlDatabase()
{
    // Only the destroying thread's entry is erased; entries this instance left on other threads
    // stay until those threads end.
    if (!threadStatesGone)
        threadStates.states.erase(instanceId);
    delete mutex;
}

void VqSqlDatabase::doPreOpenWork() {}

void VqSqlDatabase::doPostUpdateWork() {}

bool VqSqlDatabase::tableExists(const QSqlDatabase &database, const QString &name) const
{
    return database.tables(QSql::Tables).contains(name, Qt::CaseSensitive);
}

VqSqlDatabase::SqlThreadState &VqSqlDatabase::threadLocalState()
{
    // operator[] creates a default state, with every flag false, on this thread's first use.
    return threadStates.states[instanceId];
}

VqSqlDatabase::SqlThreadState *VqSqlDatabase::existingThreadState() const
{
    const auto it = threadStates.states.find(instanceId);
    // Unlike threadLocalState(), this never inserts, so const queries leave the table unchanged.
    return it == threadStates.states.end() ? nullptr : &it->second;
}

QString VqSqlDatabase::databasePath() const
{
    return QString::fromUtf8(PathBuilder::getDatabase(getDbFileName().toStdString()).c_str());
}

QString VqSqlDatabase::getConnectionName() const
{
    // The name is made once per thread and kind, as the kind plus '_' plus a braced random UUID.
    // Threads therefore never share an entry in Qt's process-wide connection registry, while
    // instances of the same kind on one thread share one connection.
    QHash<QString, QString> &names = connectionNames;
    const QString kind = getDbTypeName();
    auto it = names.find(kind);
    if (it == names.end())
        it = names.insert(kind, kind + QLatin1Char('_') + QUuid::createUuid().toString(QUuid::WithBraces));
    return it.value();
}

QSqlDatabase VqSqlDatabase::createOrReuseConnection() const
{
    const QString name = getConnectionName();
    // false: the registered connection is returned as it is, without opening it.
    if (QSqlDatabase::contains(name))
        return QSqlDatabase::database(name, false);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(databasePath());
    return db;
}

void VqSqlDatabase::connectToDatabase()
{
    // The mutex is recursive, so a nested call on the same thread does not block itself.
    QMutexLocker locker(mutex);
    QSqlDatabase db = createOrReuseConnection();
    SqlThreadState &state = threadLocalState();

    // The test runs once per thread. A file that does not exist yet counts as writable.
    if (!state.accessTested) {
        state.accessTested = true;
        const QFileInfo file(db.databaseName());
        if (file.exists() && !file.isWritable()) {
            qCWarning(lcSqliteDb, "%s.db is not writable", qUtf8Printable(getDbFileName()));
            state.writable = false;
            if (!keepWhenReadOnly) {
                // The local handle is dropped before removal so that no copy of the connection is
                // still in use here when Qt removes it.
                db = QSqlDatabase();
                closeConnection();
                return;
            }
        } else {
            state.writable = true;
        }
    }

    if (db.isOpen())
        return;
    // With retryOpen false, a thread whose open failed stays closed until deinit() clears
    // openFailed.
    if (!retryOpen && state.openFailed)
        return;

    const bool existed = QFileInfo::exists(databasePath());
    // Permissions are adjusted before the open for an existing file, and after it for a file the
    // open has just created.
    if (existed)
        updateFilePermissions();
    const bool ok = openConnection();
    if (!ok && !keepWhenReadOnly) {
        db = QSqlDatabase();
        closeConnection();
    }
    if (!existed)
        updateFilePermissions();

    // Copies of a QSqlDatabase share one connection, so this sees the open done in
    // openConnection(). After the reset above, db is invalid and reads as closed.
    if (!db.isOpen()) {
        qCWarning(lcSqliteDb, "%s.db is not readable", qUtf8Printable(getDbFileName()));
        state.writable = false;
        state.openFailed = true;
    }
}

QSqlDatabase VqSqlDatabase::getConnection()
{
    // Only registration is checked. A connection that is registered but closed, as after a failed
    // open with keepWhenReadOnly, is returned without a new attempt.
    if (!QSqlDatabase::contains(getConnectionName()))
        connectToDatabase();
    return createOrReuseConnection();
}

QSqlDatabase VqSqlDatabase::getConnection() const
{
    // May register a connection for this thread but never opens it.
    return createOrReuseConnection();
}

bool VqSqlDatabase::isOpen() const
{
    // Calls the const overload, so asking never opens the database.
    return getConnection().isOpen();
}

bool VqSqlDatabase::isReadable() const
{
    return isOpen();
}

bool VqSqlDatabase::isWritable() const
{
    const SqlThreadState *state = existingThreadState();
    // False on a thread that has not yet run connectToDatabase() or deinit().
    return state && isReadable() && state->writable;
}

bool VqSqlDatabase::isOpenError() const
{
    return getConnection().isOpenError();
}

bool VqSqlDatabase::transaction()
{
    return getConnection().transaction();
}

bool VqSqlDatabase::commit()
{
    return getConnection().commit();
}

bool VqSqlDatabase::rollback()
{
    return getConnection().rollback();
}

void VqSqlDatabase::closeConnection()
{
    const QString name = getConnectionName();
    // The name stays in connectionNames, so a later connect on this thread registers under the
    // same name.
    if (QSqlDatabase::contains(name))
        QSqlDatabase::removeDatabase(name);
}

void VqSqlDatabase::deinit()
{
    QMutexLocker locker(mutex);
    // Clearing accessTested makes the next connect test the file again.
    SqlThreadState &state = threadLocalState();
    state.accessTested = false;
    state.writable = false;
    state.openFailed = false;
    closeConnection();
}

bool VqSqlDatabase::openConnection()
{
    doPreOpenWork();
    const QByteArray fileName = getDbFileName().toUtf8();
    {
        QSqlDatabase db = createOrReuseConnection();
        if (!db.open()) {
            qCWarning(lcSqliteDb, "Could not open %s.db: %s", fileName.constData(),
                      qUtf8Printable(db.lastError().text()));
            return false;
        }
    }
    if (!updateDatabase()) {
        qCCritical(lcSqliteDb, "Error checking/updating database version of db: %s.", fileName.constData());
        // The connection stays open, but this thread now treats it as read-only.
        threadLocalState().writable = false;
        return false;
    }
    doPostUpdateWork();
    return true;
}

bool VqSqlDatabase::updateDatabase()
{
    QSqlDatabase db = getConnection();
    const QByteArray kind = getDbTypeName().toUtf8();

    if (!db.transaction()) {
        qCCritical(lcSqliteDb, "Unable to start transaction to update database");
        return false;
    }

    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("CREATE TABLE if not exists version (ver INTEGER)"))) {
        qCCritical(lcSqliteDb, "Could not create version table for db %s", kind.constData());
        query.finish();
        db.rollback();
        return false;
    }

    int stored = getDatabaseVersion(db);
    // -1 means no usable row. The DELETE also removes a row whose ver is NULL, so exactly one row
    // with 0 remains and the loop below starts at step 1.
    if (stored == -1) {
        qCDebug(lcSqliteDb, "Current %s database does not exist and will be created.", kind.constData());
        bool ok = query.exec(QStringLiteral("DELETE FROM version"));
        if (ok)
            ok = query.exec(QStringLiteral("INSERT INTO version (ver) VALUES (%1)").arg(0));
        if (!ok) {
            qCCritical(lcSqliteDb, "Could not create initial version entry for db %s", kind.constData());
            query.finish();
            db.rollback();
            return false;
        }
        stored = 0;
    }
    qCDebug(lcSqliteDb, "Current %s database version %d.", kind.constData(), stored);

    const int target = getCurrentDbVersion();
    // Nothing to update. The rollback discards a version table or row this transaction may have
    // created.
    if (stored >= target) {
        if (stored > target)
            qCCritical(lcSqliteDb,
                       "Existing database version %d is higher than expected (max: %d). This might lead to severe errors",
                       stored, target);
        query.finish();
        db.rollback();
        return true;
    }

    // reached records where the loop stopped. With stored 1, target 4 and step 3 failing, reached
    // is 3, but the rollback below keeps the stored version at 1.
    int reached = target;
    bool stepFailed = false;
    for (int version = stored + 1; version <= target; ++version) {
        const auto step = updateSteps.constFind(version);
        // A version without a step is skipped as if it had succeeded.
        if (step == updateSteps.constEnd())
            continue;
        if (!step.value()()) {
            qCWarning(lcSqliteDb, "Failed to update to version %d", version);
            reached = version;
            stepFailed = true;
            break;
        }
    }

    qCInfo(lcSqliteDb, "Updating %s database from version %d to %d.", kind.constData(), stored, target);

    const bool deleted = query.exec(QStringLiteral("DELETE FROM version"));
    const bool inserted = query.exec(QStringLiteral("INSERT INTO version (ver) VALUES (%1)").arg(reached));
    query.finish();

    // All steps and the version rewrite share this one transaction, so any failure leaves the file
    // as it was before the update.
    if (!stepFailed && deleted && inserted) {
        if (db.commit())
            return true;
        qCCritical(lcSqliteDb, "Unable to commit changes when updating database");
        db.rollback();
        return false;
    }

    // reached is below target only when a step before the last one failed.
    if (reached < target)
        qCCritical(lcSqliteDb, "Failed to update %s database to version %d", kind.constData(), target);
    db.rollback();
    return false;
}

void VqSqlDatabase::updateFilePermissions()
{
    const QString path = databasePath();
    SystemSpecifics::chownToUser(path);
    if (!QFileInfo::exists(path))
        return;
    // Only the private file passes S_IRWXO, and only the shared one gets S_IROTH.
    if (privateFile)
        vq::filemode::adjust(path, S_IRUSR | S_IWUSR | S_IRGRP, S_IRWXO);
    else
        vq::filemode::adjust(path, S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH, 0);
}

int VqSqlDatabase::getDatabaseVersion(const QSqlDatabase &database)
{
    QSqlQuery query(database);
    if (!query.exec(QStringLiteral("SELECT ver FROM version")) || !query.next())
        return -1;
    const QVariant value = query.value(0);
    // A NULL ver also reads as -1, so updateDatabase() rewrites it to 0.
    if (value.isNull())
        return -1;
    return value.toInt();
}

QString VqSqlDatabase::getMasterBoxId()
{
    return QStringLiteral("");
}

bool VqSqlDatabase::alterTableAddBoxId(QSqlDatabase &database, const QString &tableName,
                                       const QStringList &columns, const QStringList &types,
                                       const QString &primaryKey, const QString &constraints)
{
    if (columns.size() != types.size()) {
        qCCritical(lcSqliteDb, "Failed to update table %s - invalid arguments given (columns: %lld, types: %lld)",
                   qUtf8Printable(tableName), static_cast<long long>(columns.size()),
                   static_cast<long long>(types.size()));
        return false;
    }

    const QString masterBoxId = getMasterBoxId();
    // Existing rows receive the master box id; the empty (non-null) id is a value too.
    const QString defaultClause = masterBoxId.isNull()
            ? QString()
            : QStringLiteral("DEFAULT ") + sqlStringLiteral(masterBoxId);
    const QString copyName = tableName + QStringLiteral("_copy");

    // Example: table items, columns {id,name}, types {INTEGER,TEXT}, key id gives "CREATE TABLE
    // items_copy (boxid TEXT NOT NULL, id INTEGER, name TEXT, PRIMARY KEY (boxid, id));". Each
    // column ends with a comma, so the key clause always follows one.
    QString create = QStringLiteral(" CREATE TABLE %1 (boxid TEXT NOT NULL, ").arg(copyName);
    for (int i = 0; i < columns.size(); ++i)
        create += columns.at(i) + QLatin1Char(' ') + types.at(i) + QStringLiteral(", \n");
    create += QStringLiteral(" PRIMARY KEY (boxid, %1)").arg(primaryKey);
    if (!constraints.isEmpty())
        create += QLatin1Char(',') + constraints;
    create += QStringLiteral(");");

    const QString columnList = columns.join(QLatin1Char(','));
    // The added column's default fills boxid in existing rows before they are copied into the NOT
    // NULL column. Then the copy replaces the original by drop and rename.
    const QStringList statements = {
        QStringLiteral(" ALTER TABLE %1 ADD COLUMN boxid TEXT %2;").arg(tableName, defaultClause),
        create,
        QStringLiteral("INSERT INTO %1 (boxid,%2) SELECT boxid,%3 FROM %4;")
                .arg(copyName, columnList, columnList, tableName),
        QStringLiteral("DROP TABLE %1;").arg(tableName),
        QStringLiteral("ALTER TABLE %1 RENAME TO %2;").arg(copyName, tableName),
    };

    // A failed statement ends the migration: nothing is dropped or renamed after a
    // copy that did not succeed. The caller's transaction undoes what ran before.
    QSqlQuery query(database);
    for (const QString &statement : statements) {
        if (!query.exec(statement)) {
            qCCritical(lcSqliteDb, "Query %s failed: %s", qUtf8Printable(statement),
                       qUtf8Printable(query.lastError().text()));
            return false;
        }
    }
    return true;
}
