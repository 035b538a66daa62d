/*
 * Builds a throwaway host for tests: a temporary directory with a root/ and a bin/ folder, to
 * which HostPaths is redirected while the object lives and which is reset on destruction. Each
 * fake program is a /bin/sh script written into bin/. It first appends its base name and arguments
 * to one shared calls file, then runs its own body. calls() reads that file back, so the record
 * keeps the order of calls across all programs.
 */
#include "fakehost.h"

#include "system/hostpaths.h"
#include "system/hostpaths_testing.h"

#include <QDir>
#include <QFile>

namespace vqtest {

namespace {
// Wraps bytes in single quotes for sh; each embedded quote closes, escapes and reopens the
// quoting, so it's becomes 'it'\''s'.
QString shellQuote(const QByteArray &bytes)
{
    QByteArray quoted = bytes;
    quoted.replace('\'', "'\\''");
    return QLatin1Char('\'') + QString::fromUtf8(quoted) + QLatin1Char('\'');
}
} // namespace

FakeHost::FakeHost()
{
    QDir(m_dir.path()).mkpath(QStringLiteral("root"));
    QDir(m_dir.path()).mkpath(QStringLiteral("bin"));
    HostPathsTesting::setRoot(m_dir.filePath(QStringLiteral("root")));
    HostPathsTesting::setProgramDir(m_dir.filePath(QStringLiteral("bin")));
}

FakeHost::~FakeHost()
{
    HostPathsTesting::reset();
}

bool FakeHost::isValid() const
{
    return m_dir.isValid() && HostPaths::redirected();
}

QString FakeHost::root() const
{
    return m_dir.filePath(QStringLiteral("root"));
}

QString FakeHost::path(const QString &fixedPath) const
{
    return HostPaths::path(fixedPath);
}

void FakeHost::addProgram(const QString &name, int exitCode, const QByteArray &output, int sleepSeconds)
{
    QString body;
    // printf with '%s' prints the output as given, so any % or backslash in it is not read as
    // format text.
    if (!output.isEmpty())
        body += QStringLiteral("printf '%s' %1\n").arg(shellQuote(output));
    if (sleepSeconds > 0)
        body += QStringLiteral("exec sleep %1\n").arg(sleepSeconds);
    body += QStringLiteral("exit %1\n").arg(exitCode);
    addScript(name, body.toUtf8());
}

void FakeHost::addScript(const QString &name, const QByteArray &body)
{
    const QString record = m_dir.filePath(QStringLiteral("calls"));
    const QString head = QStringLiteral("#!/bin/sh\n"
                                        "{ printf '%s' \"${0##*/}\"; for a in \"$@\"; do printf '\\037%s' \"$a\"; done;"
                                        " printf '\\n'; } >> %1\n")
                             .arg(shellQuote(record.toUtf8()));
    QFile file(m_dir.filePath(QStringLiteral("bin/") + name));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write fake program %s", qPrintable(name));
    file.write(head.toUtf8() + body);
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

void FakeHost::removeProgram(const QString &name)
{
    QFile::remove(m_dir.filePath(QStringLiteral("bin/") + name));
}

QList<QStringList> FakeHost::calls() const
{
    QList<QStringList> result;
    QFile file(m_dir.filePath(QStringLiteral("calls")));
    if (!file.open(QIODevice::ReadOnly))
        return result;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        // Skipping empty pieces drops the one after the final newline.
        if (!line.isEmpty())
            result.append(QString::fromUtf8(line).split(QChar(0x1f)));
    }
    return result;
}

void FakeHost::clearCalls()
{
    QFile::remove(m_dir.filePath(QStringLiteral("calls")));
}

} // namespace vqtest
