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

inline void onFile(const QString &path, const std::function<void(QSqlDatabase)> &work)
{
    const QString name = QStringLiteral("storetest-inspect");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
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
