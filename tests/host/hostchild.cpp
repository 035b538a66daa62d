// Child program for the host-layer tests: everything that changes the
// identity of a process, or whose fallback could reach a real host call,
// runs here and never in the test runner.
//
//   vqhostchild drop <uid> [refuse-groups]   ProcessHandling::dropPrivileges(uid)
//   vqhostchild dropbox [refuse-groups]      SystemSpecifics::dropPrivileges()
//   vqhostchild unprivileged dropbox         the same once the child runs as 65534
//   vqhostchild unprivileged settime <ms>    SystemSpecifics::setTime (<ms> "invalid": an invalid date-time)
//   vqhostchild unprivileged boxreset        SystemSpecifics::performBoxreset with a fake systemd-run
//
// "refuse-groups" makes setting the user's supplementary groups fail (EPERM).
// "unprivileged" first makes the child user 65534 without any capability and
// refuses (exit 3) to go on otherwise, so no host call can take effect.
// Prints "RESULT <0|1> UID <uid> GID <gid> GROUPS <g,...>" and ends with _exit
// (a child that changed its user cannot be inspected by the leak checker).

#include "system/hostpaths.h"
#include "system/hostpaths_testing.h"
#include "system/processhandling.h"
#include "system/processhandling_testing.h"
#include "system/systemspecifics.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <unistd.h>

namespace {

[[noreturn]] void finish(int code)
{
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(code);
}

void report(bool result)
{
    gid_t groups[64];
    const int count = ::getgroups(64, groups);
    std::printf("RESULT %d UID %u GID %u EUID %u GROUPS ", result ? 1 : 0, unsigned(::getuid()),
                unsigned(::getgid()), unsigned(::geteuid()));
    for (int i = 0; i < count; ++i)
        std::printf(i ? ",%u" : "%u", unsigned(groups[i]));
    std::printf("\n");
}

bool hasNoCapabilities()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("CapEff:"))
            return line.mid(7).trimmed().toULongLong(nullptr, 16) == 0;
    }
    return false;
}

void becomeUnprivileged()
{
    if ((::getuid() == 0 || ::geteuid() == 0) && !ProcessHandling::dropPrivileges(65534)) {
        std::printf("NOT-UNPRIVILEGED\n");
        finish(3);
    }
    if (::getuid() == 0 || ::geteuid() == 0 || !hasNoCapabilities()) {
        std::printf("NOT-UNPRIVILEGED\n");
        finish(3);
    }
}

// A fake systemd-run in a folder of this child's own; true when it was run.
bool boxresetRunsFake()
{
    QTemporaryDir dir;
    if (!dir.isValid())
        finish(4);
    const QString marker = dir.filePath(QStringLiteral("ran"));
    QFile script(dir.filePath(QStringLiteral("systemd-run")));
    script.open(QIODevice::WriteOnly);
    script.write("#!/bin/sh\n: > '" + QFile::encodeName(marker) + "'\nexit 0\n");
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    HostPathsTesting::setProgramDir(dir.path());
    const bool result = SystemSpecifics::performBoxreset();
    std::printf("FAKE-RAN %d\n", QFile::exists(marker) ? 1 : 0);
    return result;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 2)
        finish(2);
    const QByteArray mode = argv[1];
    const auto refuseGroupsAt = [argc, argv](int index) {
        ProcessHandlingTesting::setGroupSwitchRefused(argc > index && QByteArray(argv[index]) == "refuse-groups");
    };
    if (mode == "drop" && argc > 2) {
        refuseGroupsAt(3);
        report(ProcessHandling::dropPrivileges(std::atoi(argv[2])));
        finish(0);
    }
    if (mode == "dropbox") {
        refuseGroupsAt(2);
        QCoreApplication app(argc, argv);
        report(SystemSpecifics::dropPrivileges());
        finish(0);
    }
    if (mode != "unprivileged" || argc < 3)
        finish(2);
    // Nothing below may run with privileges: setTime falls back to the real clock.
    becomeUnprivileged();
    QCoreApplication app(argc, argv);
    const QByteArray action = argv[2];
    if (action == "dropbox") {
        report(SystemSpecifics::dropPrivileges());
        finish(0);
    }
    if (action == "settime" && argc > 3) {
        const QByteArray when = argv[3];
        report(SystemSpecifics::setTime(when == "invalid" ? QDateTime()
                                                          : QDateTime::fromMSecsSinceEpoch(when.toLongLong(), Qt::UTC)));
        finish(0);
    }
    if (action == "boxreset") {
        report(boxresetRunsFake());
        finish(0);
    }
    finish(2);
}
