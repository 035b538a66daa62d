#pragma once

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QtTest>

#include <functional>

// Runs the probe helper in a fresh process and returns its results.
struct ProbeRun
{
    QJsonArray results;
    QString log;      // what the process wrote to stderr (its log lines)
    int exitCode = -1;

    QJsonObject at(int i) const { return results.at(i).toObject(); }
    // The first result of the given operation name.
    QJsonObject find(const QString &op) const
    {
        for (const QJsonValue &v : results) {
            if (v.toObject().value(QStringLiteral("op")).toString() == op)
                return v.toObject();
        }
        return QJsonObject();
    }
};

inline ProbeRun runProbe(const QStringList &args, const QProcessEnvironment &env,
                         const std::function<void()> &childSetup = {})
{
    ProbeRun run;
    QProcess process;
    process.setProcessEnvironment(env);
    if (childSetup)
        process.setChildProcessModifier(childSetup);
    process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/vqconfigprobe"), args);
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.exitCode = process.exitCode();
    run.log = QString::fromUtf8(process.readAllStandardError());
    const QByteArray out = process.readAllStandardOutput().trimmed();
    const QList<QByteArray> lines = out.split('\n');
    run.results = QJsonDocument::fromJson(lines.isEmpty() ? QByteArray() : lines.last()).array();
    return run;
}
