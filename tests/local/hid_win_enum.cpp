// Runs the key search over the Windows HID backend of the release library.
// On a machine without a key (wine) it must walk every interface, find none,
// and leave no handle open.
#include <cstdio>

#include "hid_transport.h"

int main() {
    hk::hid_reset();
    const bool found = hk::hid_find_next_key();
    const bool closed = hk::LocalKey.KeyWriteHandle == 0 && hk::LocalKey.KeyReadHandle == 0;
    std::printf("key found: %s, cursor %u, handles %s\n", found ? "yes" : "no",
                static_cast<unsigned>(hk::KeyConfig.EnumCursor), closed ? "closed" : "open");
    // A second search continues behind the end of the list and must also fail.
    const bool again = hk::hid_find_next_key();
    hk::hid_close_key();
    return !found && !again && closed ? 0 : 1;
}
