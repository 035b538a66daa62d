#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

namespace vqtest {

// Starts a program of this build as an ordinary user (uid and gid 65534) when the test runs
// as root, for cases that root's privileges would hide (root may write any file). Without
// root the program just starts as this user.
//
// The checkout may lie in a directory that only root can enter (a 0700 home or temporary
// directory), so the child does not look the program up by its path once it has dropped its
// privileges: it executes a descriptor that this process opened. For the same reason a
// leak-suppressions file named in LSAN_OPTIONS is copied into readableDir, and the child
// works in readableDir, which must be open to everyone.
//
// The process's environment must be set before the call. Returns false when the program
// cannot be opened or started.
bool startAsOrdinaryUser(QProcess &process, const QString &program, const QStringList &arguments,
                         const QString &readableDir);

} // namespace vqtest
