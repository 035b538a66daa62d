#pragma once
// Test-only seam of the bearer fetch. Production code never includes this file.

#include <functional>

namespace PlayerApiClientConfigTesting {
// Runs on the asking thread when its wait for the server's answer has run out, before the
// bearer thread is told to end; an empty function removes it.
void setAfterWaitTimedOut(std::function<void()> hook);
}
