#pragma once
// Test-only seam of the host table. Production code never includes this file.

#include <QString>

namespace HostPathsTesting {
// Every fixed host path resolves below root ("" ends the redirection of paths).
void setRoot(const QString &root);
// Every program resolves to binDir/<base name> ("" ends the redirection of programs).
void setProgramDir(const QString &binDir);
// Both back to production behaviour.
void reset();
}
