// The key server carries both the OS's HID backend and the virtual key; this
// picks one, once, before the first key operation.  No other build has the
// choice: libraries link exactly one backend.
#pragma once

#include <string>

namespace hk::server {

// Serves the virtual key kept in `image` instead of the attached key.
void UseVirtualKey(const std::string& image);

// Unplugs or plugs back the virtual key (a no-op with the OS backend).  Runs
// on the thread that owns the key.
void SetVirtualKeyPlugged(bool plugged);

// Why the virtual key could not keep the bytes of the last write in its image
// file (the write was refused); empty once a save has worked, and always with
// the OS backend.  Runs on the thread that owns the key.
std::string KeyStoreProblem();

}  // namespace hk::server
