#pragma once

#include "config/vqsqldatabase.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QStringList>

// The report store (reports.db): plugins' reports per box, kept until they are sent.
class ReportStorage : public QObject, public VqSqlDatabase
{
    Q_OBJECT

public:
    // Chosen by the caller; the store keeps the number and never reads it.
    enum ReportLevel {
        Info = 0,
        Warning = 1,
        Error = 2,
    };
    Q_ENUM(ReportLevel)

    enum SendStatus {
        NotSent = 0,
        Sent = 1,
    };
    Q_ENUM(SendStatus)

    explicit ReportStorage(QObject *parent = nullptr);
    ~ReportStorage() override;

    // The process-wide store, created on first use and kept for the rest of the process;
    // connects the calling thread.
    static ReportStorage *getInstance();

    QString getDbTypeName() const override;
    QString getDbFileName() const override;
    bool createInitialTables() override;
    int getCurrentDbVersion() const override;

    // False for a plugin GUID that is no UUID (or the null UUID). A null box id is stored
    // as the empty text.
    bool addReport(const QString &pluginGuid, const QString &reportId, const QString &boxId, const QJsonObject &data,
                   ReportLevel level);
    // Removes the sent reports and those stored more than 30 days ago.
    void cleanupReports();
    void updateReportSendStatus(const QList<int> &reportEntries, SendStatus status);

    // Box ids are read as addReport stores them: a null box id means the empty text.
    QStringList getUnsentReportGuids(const QString &boxId) const;
    QStringList getUnsentReportBoxIds() const;
    // Unsent reports of a plugin and box, at most limit (all for a negative limit);
    // reportEntries receives their entry numbers in the same order.
    QJsonArray getUnsentReports(const QString &pluginGuid, const QString &boxId, QList<int> &reportEntries,
                                int limit) const;
};
