// Test flavour only: the one way tests put the local key path back into the
// state of a freshly loaded library.
#pragma once

namespace hk {

// Restores KeyConfig as the library was loaded and the device state of
// LocalKey, and detaches every virtual key.
void ResetLocalStateForTest();

}  // namespace hk
