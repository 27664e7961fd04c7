#pragma once

namespace vardel {

// Pause between two attempts of one request, 300 ms unless a test shortens
// it; returns the previous value.
int SetRetryPauseMsForTesting(int ms);

} // namespace vardel
