/*
 * Helpers for the host-layer tests. StderrCapture points this process's standard error at a
 * temporary file until restore(), so the test can read back messages from the process itself and
 * from children started meanwhile. runHostChild runs the child program vqhostchild with a time
 * limit and parses its RESULT report line into a ChildRun.
 */
#pragma once
// Small helpers shared by the host-layer tests.

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryFile>

#include <cstdio>
#include <unistd.h>

namespace hosttest {

// Points this process's standard error (and so that of every child started
// meanwhile) at a temporary file until release().
class StderrCapture
{
public:
    StderrCapture()
    {
        m_file.open();
        // Flushing before the switch sends text already buffered to the old standard error, not
        // into the capture file.
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        ::dup2(m_file.handle(), STDERR_FILENO);
    }
    ~StderrCapture() { restore(); }
    // Once m_saved is -1 this returns at once, so the destructor after an explicit restore() has
    // no effect.
    void restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }
    // Reopens the file by name and reads everything written so far; call restore() first so
    // stdio's buffered text has been flushed into it.
    QByteArray text()
    {
        QFile file(m_file.fileName());
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }

private:
    QTemporaryFile m_file;
    int m_saved = -1;
};

// The outcome of one run of the child program vqhostchild.
struct ChildRun
{
    int exitCode = -1;
    QByteArray output;
    QByteArray errors;
    int result = -1; // RESULT field, -1 when absent
    long uid = -1;
    long gid = -1;
    QString groups;
};

inline ChildRun runHostChild(const QStringList &arguments, const QProcessEnvironment &environment =
                                                                QProcessEnvironment::systemEnvironment())
{
    ChildRun run;
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(VQ_HOST_CHILD), arguments);
    // After 30 seconds the child is killed, and the run comes back with every field still at its
    // default (exitCode and result both -1).
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    // A child ended by a signal gets exitCode -1, so it cannot pass for a real exit code.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.output = process.readAllStandardOutput();
    run.errors = process.readAllStandardError();
    // Matches the report line of hostchild, and EUID is matched but not kept: "RESULT 1 UID 1000
    // GID 1000 EUID 1000 GROUPS 1000,27" gives result 1, uid 1000, gid 1000 and groups "1000,27".
    static const QRegularExpression line(
        QStringLiteral("RESULT (\\d) UID (\\d+) GID (\\d+) EUID \\d+ GROUPS ([0-9,]*)"));
    const QRegularExpressionMatch match = line.match(QString::fromUtf8(run.output));
    if (match.hasMatch()) {
        run.result = match.captured(1).toInt();
        run.uid = match.captured(2).toLong();
        run.gid = match.captured(3).toLong();
        run.groups = match.captured(4);
    }
    return run;
}

} // namespace hosttest
