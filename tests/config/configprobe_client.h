#pragma once

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QtTest>

#include "ordinaryuser.h"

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

// childSetup runs in the child before the probe starts. With ordinaryUserDir set, the probe
// runs as an ordinary user with that directory (open to everyone) as its working directory.
inline ProbeRun runProbe(const QStringList &args, const QProcessEnvironment &env,
                         const std::function<void()> &childSetup = {}, const QString &ordinaryUserDir = QString())
{
    ProbeRun run;
    QProcess process;
    process.setProcessEnvironment(env);
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/vqconfigprobe");
    if (ordinaryUserDir.isEmpty()) {
        if (childSetup)
            process.setChildProcessModifier(childSetup);
        process.start(program, args);
    } else if (!vqtest::startAsOrdinaryUser(process, program, args, ordinaryUserDir)) {
        return run;
    }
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
