#pragma once

#include <QLoggingCategory>
#include <QMap>
#include <QRecursiveMutex>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <functional>

Q_DECLARE_LOGGING_CATEGORY(lcSqliteDb)

// Base of every local SQLite database: one connection per thread and database kind,
// the file <data>/db/<file name>.db, a schema version in the table "version" and
// numbered update steps that run together in one transaction.
class VqSqlDatabase
{
public:
    struct SqlThreadState
    {
        bool accessTested = false; // writability of the file tested on this thread
        bool writable = false;     // this thread's connection may be written
        bool openFailed = false;   // an open of this thread's connection failed
    };

    VqSqlDatabase();
    virtual ~VqSqlDatabase();

    VqSqlDatabase(const VqSqlDatabase &) = delete;
    VqSqlDatabase &operator=(const VqSqlDatabase &) = delete;

    // Runs before every open attempt of a connection.
    virtual void doPreOpenWork();
    // Runs on the calling thread each time its connection was opened and its schema
    // brought up to date (not after a failed open or update).
    virtual void doPostUpdateWork();
    // Kind of database: prefix of connection names and word in the update log lines.
    virtual QString getDbTypeName() const = 0;
    // Base name of the file, without directory and ".db".
    virtual QString getDbFileName() const = 0;
    // Update step 1: the first schema. Must succeed on a file that already has it.
    virtual bool createInitialTables() = 0;
    // The newest schema version the code knows.
    virtual int getCurrentDbVersion() const = 0;
    virtual bool tableExists(const QSqlDatabase &database, const QString &name) const;

    // Makes the calling thread's connection ready.
    void connectToDatabase();
    // The calling thread's connection; connects first when none is registered.
    QSqlDatabase getConnection();
    // The calling thread's connection, registered but never opened here.
    QSqlDatabase getConnection() const;

    bool isOpen() const;
    bool isReadable() const;
    bool isWritable() const;
    bool isOpenError() const;

    bool transaction();
    bool commit();
    bool rollback();

    // Removes the calling thread's connection (the thread keeps its name and state).
    void closeConnection();
    // Forgets the calling thread's state, then removes its connection.
    void deinit();

    // "SELECT ver FROM version": the first row's value; -1 when there is none.
    static int getDatabaseVersion(const QSqlDatabase &database);
    // The box id that migrated rows receive (empty in this system).
    static QString getMasterBoxId();
    // Adds a boxid column to tableName and rebuilds the table with boxid first in its
    // primary key. Runs inside the caller's transaction and stops at the first failing
    // statement.
    static bool alterTableAddBoxId(QSqlDatabase &database, const QString &tableName,
                                   const QStringList &columns, const QStringList &types,
                                   const QString &primaryKey, const QString &constraints);

protected:
    QString getConnectionName() const;
    QSqlDatabase createOrReuseConnection() const;
    bool openConnection();
    bool updateDatabase();
    void updateFilePermissions();
    QString databasePath() const;

    // Schema version to the step that brings the schema from the version before to it.
    QMap<int, std::function<bool()>> updateSteps;
    // Keep the connection of a file that is not writable or whose open or update failed.
    bool keepWhenReadOnly = false;
    // A thread whose open failed tries again at its next connectToDatabase().
    bool retryOpen = true;
    // The file holds secrets: it gets the mode 0640 and nothing for others.
    bool privateFile = false;

private:
    SqlThreadState &threadLocalState();

    SqlThreadState *existingThreadState() const;

    QRecursiveMutex *mutex;
    // Key of this instance in the per-thread state tables (never reused).
    const quint64 instanceId;
};
