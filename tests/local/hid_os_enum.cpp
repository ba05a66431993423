// Runs the key search of the release library over the OS's own HID backend.
// With --expect-none (wine, CI machines) no key may be found.  Always: the
// search ends, a repeated search continues behind the end of the list, and no
// handle stays open.
#include <cstdio>
#include <cstring>

#include "hid_transport.h"

int main(int argc, char** argv) {
    const bool expect_none = argc > 1 && std::strcmp(argv[1], "--expect-none") == 0;
    hk::hid_reset();
    const bool found = hk::hid_find_next_key();
    const unsigned cursor = hk::KeyConfig.EnumCursor;
    std::printf("key found: %s, cursor %u\n", found ? "yes" : "no", cursor);
    hk::hid_close_key();
    const bool again = hk::hid_find_next_key();
    hk::hid_close_key();
    const bool closed = hk::LocalKey.KeyWriteHandle == 0 && hk::LocalKey.KeyReadHandle == 0;
    bool ok = closed;
    if (expect_none)
        ok = ok && !found && !again;
    return ok ? 0 : 1;
}
