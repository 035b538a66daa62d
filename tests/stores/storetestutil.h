#pragma once
// Small helpers for the store tests: a fresh data root per test and statements run
// on a store file through a connection of the test's own.

#include <QDir>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QVariant>
#include <QtTest>

#include <functional>
#include <memory>

namespace storetest {

// Points VQ_DATA_ROOT at a new temporary directory with its db/ folder while it lives.
class DataRoot
{
public:
    DataRoot()
        : m_previous(qgetenv("VQ_DATA_ROOT"))
    {
        QDir().mkpath(m_dir.path() + QStringLiteral("/db"));
        qputenv("VQ_DATA_ROOT", m_dir.path().toUtf8());
    }
    ~DataRoot() { qputenv("VQ_DATA_ROOT", m_previous); }
    QString database(const QString &name) const { return m_dir.path() + QStringLiteral("/db/") + name + QStringLiteral(".db"); }

private:
    QByteArray m_previous;
    QTemporaryDir m_dir;
};

// Runs work on a connection of the test's own; options are Qt's SQLite connect options.
inline void onFile(const QString &path, const std::function<void(QSqlDatabase)> &work,
                   const QString &options = QString())
{
    const QString name = QStringLiteral("storetest-inspect");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        db.setConnectOptions(options);
        QVERIFY2(db.open(), qPrintable(db.lastError().text()));
        work(db);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

inline bool exec(QSqlDatabase db, const QString &statement)
{
    QSqlQuery query(db);
    const bool ok = query.exec(statement);
    if (!ok)
        qWarning("%s: %s", qPrintable(statement), qPrintable(query.lastError().text()));
    return ok;
}

// A store connection gives up waiting for another connection's lock after ms
// milliseconds (instead of the driver's five seconds), so that tests of a lock stay fast.
inline bool setBusyTimeout(QSqlDatabase db, int ms)
{
    return exec(db, QStringLiteral("PRAGMA busy_timeout = %1").arg(ms));
}

// Another connection that has read the file and keeps its read lock, inside an open
// transaction, until it is released: no other connection can commit a write meanwhile.
class ReadLock
{
public:
    explicit ReadLock(const QString &path)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), Name);
        db.setDatabaseName(path);
        m_held = db.open() && exec(db, QStringLiteral("BEGIN"))
                && exec(db, QStringLiteral("SELECT count(*) FROM sqlite_master"));
    }
    ~ReadLock() { release(); }
    ReadLock(const ReadLock &) = delete;
    ReadLock &operator=(const ReadLock &) = delete;

    bool isHeld() const { return m_held; }
    void release()
    {
        if (!QSqlDatabase::contains(Name))
            return;
        {
            QSqlDatabase db = QSqlDatabase::database(Name, false);
            exec(db, QStringLiteral("ROLLBACK"));
            db.close();
        }
        QSqlDatabase::removeDatabase(Name);
        m_held = false;
    }

private:
    static inline const QString Name = QStringLiteral("storetest-reader");
    bool m_held = false;
};

// Whether another connection could begin to write at once: no connection holds a write lock.
inline bool writeLockFree(const QString &path)
{
    bool canBegin = false;
    onFile(
            path,
            [&canBegin](QSqlDatabase db) {
                QSqlQuery query(db);
                canBegin = query.exec(QStringLiteral("BEGIN IMMEDIATE"));
                if (canBegin)
                    query.exec(QStringLiteral("ROLLBACK"));
            },
            QStringLiteral("QSQLITE_BUSY_TIMEOUT=1"));
    return canBegin;
}

// The rows of a statement, each as its values joined by "|" (NULL written as "~").
inline QStringList rows(const QString &path, const QString &statement)
{
    QStringList result;
    onFile(path, [&](QSqlDatabase db) {
        QSqlQuery query(db);
        QVERIFY2(query.exec(statement), qPrintable(query.lastError().text()));
        while (query.next()) {
            QStringList values;
            for (int i = 0; i < query.record().count(); ++i)
                values << (query.value(i).isNull() ? QStringLiteral("~") : query.value(i).toString());
            result << values.join(QLatin1Char('|'));
        }
    });
    return result;
}

} // namespace storetest
