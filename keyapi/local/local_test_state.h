// Test flavour only: the one way tests put the local key path back into the
// state of a freshly loaded library.
#pragma once

namespace hk {

// Restores KeyConfig as the library was loaded and the device state of
// LocalKey.  The virtual keys below the seam are the tests' own to detach
// (vhid::Reset).
void ResetLocalStateForTest();

}  // namespace hk
