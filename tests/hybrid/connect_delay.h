// Holds the library's connect() back for a while after the connection is
// made, so that whatever the server sends on accepting is already there when
// the library first looks: the order "refusal, then login request" that a
// fast client on loopback almost never sees.  POSIX only: the test program
// defines connect() itself, and the library, loaded later, calls that one.
#pragma once

#include <chrono>

namespace hktest {

class ConnectDelay {
public:
    explicit ConnectDelay(std::chrono::milliseconds delay);
    ~ConnectDelay();
    ConnectDelay(const ConnectDelay&) = delete;
    ConnectDelay& operator=(const ConnectDelay&) = delete;

    // False where connect() cannot be held back (Windows).
    static bool Available();
};

}  // namespace hktest
