// Throughput and latency of the network library against a minimal key server
// on loopback, beside a raw TCP ping-pong of the same 565/533-byte records in
// the same run.  Prints a table; it is a measurement, not a test.
//
//   net_bench LIBRARY [ADDRESS] [COUNT]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>
using Sock = SOCKET;
// Winsock closes sockets with closesocket rather than close, so both builds call CloseSock.
static void CloseSock(Sock s) {
    closesocket(s);
}
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
using Sock = int;
static void CloseSock(Sock s) {
    close(s);
}
#endif

#include "arguments.h"
#include "documents.h"
#include "hk_library.h"
#include "host_file.h"
#include "measure.h"

namespace {

// ServeConnection reads exactly kRequest bytes per request and answers with exactly kReply bytes,
// so a client sending any other size would misalign every later record on that connection.
constexpr size_t kRequest = 565, kReply = 533;
// The listener binds this port; the library is given only the host through the host file, so it is
// answered only if it dials this same port.
constexpr uint16_t kPort = 5656;

// recv may return part of a record, so this loops until all n bytes arrive: a 533-byte reply
// arriving as 500 and 33 takes two passes. Returns false when the peer closes (0) or on error,
// leaving the bytes read so far in p.
bool RecvAll(Sock s, char* p, size_t n) {
    while (n > 0) {
        const int k = recv(s, p, static_cast<int>(n), 0);
        if (k <= 0)
            return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

// Loops like RecvAll because send may accept fewer bytes than asked.
bool SendAll(Sock s, const char* p, size_t n) {
    while (n > 0) {
        const int k = send(s, p, static_cast<int>(n), 0);
        if (k <= 0)
            return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

// Turns off Nagle's algorithm so each small record leaves at once instead of waiting for the
// peer's acknowledgement. The const char* cast matches Winsock's setsockopt signature.
void NoDelay(Sock s) {
    int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

// Used both to bind the listener and to connect the raw socket, so both sides meet on the same
// host and port.
sockaddr_in Address(const std::string& host) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kPort);
    inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    return a;
}

// Answers every request of one connection with a reply whose Result is 1.
void ServeConnection(Sock c) {
    // The request's contents are never looked at: every command, the login included, gets the same
    // reply.
    char request[kRequest];
    char reply[kReply] = {};
    // The Result field is a little-endian 32-bit value at offset 4 of the zeroed reply, so this
    // one byte makes it 1.
    reply[4] = 1;
    NoDelay(c);
    // Ends once the client closes or an exchange fails; only then is the connection closed and the
    // thread finished.
    while (RecvAll(c, request, kRequest) && SendAll(c, reply, kReply)) {
    }
    CloseSock(c);
}

// Measure prints `name` when `op` returns false and then ends the program.
struct Row {
    std::string name;
    std::function<bool()> op;
    hkbench::Samples<std::micro> samples;  // latency of every operation in µs
};

// Points the library at `host` through the host file, keeping any file the
// user had.
struct HostFile {
    std::string path, saved;
    bool had = false;
    // Copies any existing host file in 512-byte chunks before overwriting it, so the destructor
    // can put it back byte for byte.
    explicit HostFile(const std::string& host) : path(hktest::PrepareHostFileFolder()) {
        if (FILE* f = std::fopen(path.c_str(), "rb")) {
            had = true;
            char buf[512];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
                saved.append(buf, n);
            std::fclose(f);
        }
        hk::WriteHostFile(path, host);
    }
    ~HostFile() {
        if (had)
            Write(saved);
        else
            std::remove(path.c_str());
    }
    void Write(const std::string& s) {
        if (FILE* f = std::fopen(path.c_str(), "wb")) {
            std::fwrite(s.data(), 1, s.size(), f);
            std::fclose(f);
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: net_bench LIBRARY [ADDRESS] [COUNT]\n");
        return 2;
    }
    const std::string lib_path = argv[1];
    const std::string host = argc > 2 ? argv[2] : "127.0.0.50";
    int count = 0;
    // COUNT must lie in [1, 100000000]; it defaults to 20000.
    if (!hkbench::OptionalNumber(argc, argv, 3, "COUNT", 1, 100000000, 20000, &count))
        return 2;
#ifdef _WIN32
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
#endif
    const std::string loopback_prefix = "127.";
    if (host.compare(0, loopback_prefix.size(), loopback_prefix) != 0) {
        std::fprintf(stderr, "the benchmark only talks to loopback addresses\n");
        return 2;
    }

    Sock listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    int one = 1;
    // SO_REUSEADDR lets a run started straight after the previous one bind while that run's
    // connections are still in TIME_WAIT.
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&one), sizeof one);
    sockaddr_in addr = Address(host);
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 4) != 0) {
        std::fprintf(stderr, "cannot listen on %s:%d\n", host.c_str(), kPort);
        return 1;
    }
    std::vector<std::thread> served;
    // accept blocks, so it runs on its own thread while the main thread connects; each accepted
    // socket gets its own serving thread.
    auto accept_one = [&] { served.emplace_back(ServeConnection, accept(listener, nullptr, nullptr)); };

    // Raw ping-pong: a blocking socket sending the same record sizes.
    Sock raw = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    NoDelay(raw);
    // Joining before the library connects makes the first accepted connection the raw socket's and
    // the second the library's.
    std::thread accepting(accept_one);
    if (connect(raw, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return 1;
    accepting.join();

    HostFile host_file(host);
    hk::HkLibrary lib;
    std::string error;
    if (!lib.Load(lib_path, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // The login needs a served connection, so the second accept must already be running before
    // hk_login is called.
    accepting = std::thread(accept_one);
    if (lib.hk_login("bench") != 1) {
        std::fprintf(stderr, "login failed\n");
        return 1;
    }
    accepting.join();

    char request[kRequest] = {};
    char reply[kReply];
    unsigned char buffer[513];
    std::vector<Row> rows;
    // The raw row must stay first, because the ratios below divide by rows[0].
    rows.push_back(
        {"raw TCP ping-pong", [&] { return SendAll(raw, request, kRequest) && RecvAll(raw, reply, kReply); }, {}});
    rows.push_back({"hk_lock_ok", [&] { return lib.hk_lock_ok() == 1; }, {}});
    rows.push_back({"hk_read_block 100 bytes", [&] { return lib.hk_read_block(buffer, "pw", 1, 0, 100) == 1; }, {}});
    // Warm-up is count/10 calls of each row: with 20000 that means 2000 warm-up calls, then 10
    // rounds of 2000 timed calls.
    hkbench::Measure<std::micro>(rows, count, count / 10);

    // Logging out, unloading and closing raw end each client connection, so every server thread's
    // RecvAll fails and the joins below can return.
    lib.hk_logout();
    lib.Unload();
    CloseSock(raw);
    for (std::thread& t : served)
        t.join();
    CloseSock(listener);

    // Two ratios to the raw ping-pong: of the throughput, and of the median
    // call, which a few calls delayed by a busy machine do not move.
    for (Row& r : rows)
        std::sort(r.samples.latency.begin(), r.samples.latency.end());
    // Operations per second: for example, 20000 samples in 2 s gives 10000.
    const double raw_ops = rows[0].samples.latency.size() / rows[0].samples.seconds;
    const double raw_p50 = rows[0].samples.latency[rows[0].samples.latency.size() / 2];
    std::printf("%-26s %12s %10s %10s %14s %14s\n", "operation", "ops/s", "p50 us", "p99 us", "library/raw", "by p50");
    for (Row& r : rows) {
        const std::vector<double>& us = r.samples.latency;
        const double ops = us.size() / r.samples.seconds;
        // Percentiles are indexes into the sorted samples: with 20000, p50 is element 10000 and
        // p99 is element 19800.
        const double p50 = us[us.size() / 2];
        // Both ratios rise toward 1 as the library nears raw TCP: a raw p50 of 40 µs against a
        // library p50 of 50 µs gives 0.80. The raw row shows 1 in both columns.
        std::printf("%-26s %12.0f %10.1f %10.1f %14.2f %14.2f\n", r.name.c_str(), ops, p50, us[us.size() * 99 / 100],
                    ops / raw_ops, raw_p50 / p50);
    }
    std::printf("(%d operations each; a wait that polled every 10 ms would allow at most 100 ops/s)\n", count);
#ifdef _WIN32
    std::printf("aim: library/raw at least 0.80 under wine\n");
#else
    std::printf("aim: library/raw at least 0.90\n");
#endif
    return 0;
}
