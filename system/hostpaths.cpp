/*
 * Keeps one process-wide table holding a root folder and a program folder, guarded by a read-write
 * lock. Lookups take the read lock and the test setters take the write lock. An empty field means
 * no redirection, so lookups pass their input through until a test sets it.
 */
#include "system/hostpaths.h"
#include "system/hostpaths_testing.h"

#include <QFileInfo>
#include <QReadWriteLock>

namespace {
struct HostTable
{
    QReadWriteLock lock;
    QString root;
    QString binDir;
};

HostTable &table()
{
    // A function-local static is built on first use, thread-safely, so no caller sees an
    // unconstructed table.
    static HostTable t;
    return t;
}

QString joinBelow(const QString &base, const QString &fixed)
{
    // Example: base "/tmp/r/" and fixed "/proc/meminfo" give "/tmp/r/proc/meminfo"; a base of "/"
    // keeps its single slash.
    QString tail = fixed;
    while (tail.startsWith(QLatin1Char('/')))
        tail.remove(0, 1);
    QString head = base;
    while (head.size() > 1 && head.endsWith(QLatin1Char('/')))
        head.chop(1);
    return head + QLatin1Char('/') + tail;
}
} // namespace

QString HostPaths::path(const QString &fixedPath)
{
    HostTable &t = table();
    QReadLocker locker(&t.lock);
    if (t.root.isEmpty())
        return fixedPath;
    return joinBelow(t.root, fixedPath);
}

QString HostPaths::program(const QString &fixedProgram)
{
    HostTable &t = table();
    QReadLocker locker(&t.lock);
    if (t.binDir.isEmpty())
        return fixedProgram;
    // Only the base name counts, so "/sbin/reboot" and "reboot" both become <bin folder>/reboot.
    const QString name = QFileInfo(fixedProgram).fileName();
    // A name that cannot be a file of the fake folder resolves to a missing path.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return joinBelow(t.binDir, QStringLiteral(".missing-program"));
    return joinBelow(t.binDir, name);
}

bool HostPaths::redirected()
{
    HostTable &t = table();
    QReadLocker locker(&t.lock);
    return !t.root.isEmpty() || !t.binDir.isEmpty();
}

void HostPathsTesting::setRoot(const QString &root)
{
    HostTable &t = table();
    QWriteLocker locker(&t.lock);
    t.root = root;
}

void HostPathsTesting::setProgramDir(const QString &binDir)
{
    HostTable &t = table();
    QWriteLocker locker(&t.lock);
    t.binDir = binDir;
}

void HostPathsTesting::reset()
{
    HostTable &t = table();
    QWriteLocker locker(&t.lock);
    t.root.clear();
    t.binDir.clear();
}
