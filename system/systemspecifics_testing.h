#pragma once
// Test-only seam of SystemSpecifics. Production code never includes this file.

namespace SystemSpecificsTesting {
// Limit for each outside program that killProcessByName runs (30000 ms unless
// a test shortens it; 0 or less restores it).
void setKillStepTimeLimitMs(int limitMs);

// The call with which a file is renamed over the file it replaces (the
// rename of the C library unless a test injects a failure; nullptr restores it).
using RenameCall = int (*)(const char *from, const char *to);
void setRenameCall(RenameCall call);
}
