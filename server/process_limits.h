// The descriptors the server may hold, and how many seats that leaves.
#pragma once

#include <cstdint>
#include <string>

namespace hk::server {

struct OpenFiles {
    uint64_t limit = 0;   // the soft limit now; 0 where the OS has none (Windows)
    uint64_t before = 0;  // the soft limit the process started with
};

// Raises the soft open-files limit to the hard one: every connection is a
// descriptor, and the soft limit a service starts with (often 1024) is far
// below what the hard limit allows.  Nothing to do on Windows.
OpenFiles RaiseOpenFilesLimit();

// Descriptors kept back from the seats for the server's own use: lingering
// refusals, the status page's connections, the key and its image file, the
// listening sockets and the event loop.
constexpr uint64_t kReservedDescriptors = 256;
// Seats without --max-clients where the OS sets no open-files limit.
constexpr int kDefaultSeatsWithoutLimit = 16384;
// The most seats --max-clients, or the default, gives.
constexpr int kMaxSeats = 100000;

// The seats given without --max-clients: as many as the open-files limit
// leaves after the reserve (at least half the limit), so that connections
// beyond them are refused with -6, which a client understands, rather than
// left unaccepted when the descriptors run out.
int DefaultSeats(const OpenFiles& files);

// Connections that have not logged in may hold a quarter of the open-files
// limit now in force (kWaitingWithoutLimit where the OS sets none, at least
// kWaitingAtLeast): the rest stays for the seats.
constexpr uint64_t kWaitingWithoutLimit = 4096;
constexpr uint64_t kWaitingAtLeast = 64;
uint64_t MaxWaitingConnections();

// "open files: 65536 (raised from 1024)", for the start-up log.
std::string Describe(const OpenFiles& files);

}  // namespace hk::server
