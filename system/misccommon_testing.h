#pragma once
// Test-only seam of MiscCommon. Production code never includes this file.

namespace MiscCommonTesting {
// Limits of execute and runCommand to start and to finish an outside program
// (30000 ms each unless a test shortens them; 0 or less restores them).
void setProgramTimeLimitMs(int limitMs);
}
