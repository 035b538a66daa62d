#pragma once
// Test-only seam of the logger core. Production code never includes this file.

namespace LoggerCoreTesting {
// Runs on a writing thread that found the logger not yet initialised, before it takes the
// lock of the queue of early lines; nullptr removes it.
void setBeforeQueueing(void (*hook)());
}
