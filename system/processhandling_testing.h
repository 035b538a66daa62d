#pragma once
// Test-only seam of ProcessHandling. Production code never includes this file.

namespace ProcessHandlingTesting {
// While refused, setting the supplementary groups of a user fails with EPERM,
// both in dropPrivileges and in a child that runProgram starts under another user.
void setGroupSwitchRefused(bool refused);
}
