// Throughput of hkserver with a virtual key (no report timing): one client
// through the network library, and the aggregate of 32 and of 256 clients at
// once speaking the records directly, beside a raw TCP ping-pong of the same
// record sizes in the same run; and the server's memory per connected
// client.  Prints a table; it is a measurement, not a test.  Linux only.
// With STATUS_PORT the server also serves its status page there, and a
// poller loads the page, status.json and the metrics in turn, 20 times a
// second (far more often than a browser or a scraper would), all through
// the run.
//
//   server_bench HKSERVER HKVKEY LIBRARY [ADDRESS [STATUS_PORT]]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>

#include "arguments.h"
#include "documents.h"
#include "hk_library.h"
#include "host_file.h"
#include "raw_records.h"

namespace {

using hkbench::Connect;
using hkbench::Exchange;
using hkbench::kReply;
using hkbench::kRequest;
using hkbench::Record;
using Clock = std::chrono::steady_clock;

// One run's throughput, plus its median and 99th-percentile round trip in microseconds.
struct Result {
    double ops_per_s = 0;
    double p50_us = 0, p99_us = 0;
};

// Sorts the caller's vector in place. Throughput is sample count over wall time; the percentiles
// index the sorted list, so 1000 samples use indexes 500 and 990. An empty list gives 0 for both
// percentiles.
Result Summarise(std::vector<double>& us, double seconds) {
    std::sort(us.begin(), us.end());
    Result r;
    r.ops_per_s = us.size() / seconds;
    r.p50_us = us.empty() ? 0 : us[us.size() / 2];
    r.p99_us = us.empty() ? 0 : us[us.size() * 99 / 100];
    return r;
}

// `clients` connections at once, each logged in and asking for the counter
// as fast as its answers come, for `seconds`.
Result Aggregate(const std::string& host, int clients, double seconds) {
    // Every connection logs in before any thread starts, so setup stays outside the timed window;
    // a single failed login ends the program.
    std::vector<int> sockets;
    // Command codes 1 and 20 are login and get_count in the operation table.
    const std::vector<char> login = Record(1), get_count = Record(20);
    char reply[kReply];
    for (int i = 0; i < clients; ++i) {
        const int s = Connect(host, 5656);
        if (s < 0 || !Exchange(s, login.data(), reply)) {
            std::fprintf(stderr, "client %d could not log in\n", i);
            std::exit(1);
        }
        sockets.push_back(s);
    }
    // Threads spin on go so they all start together. Each writes only its own latencies slot, so
    // no lock is needed while they run.
    std::atomic<bool> go{false}, stop{false};
    std::vector<std::vector<double>> latencies(clients);
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&, i] {
            char answer[kReply];
            while (!go)
                std::this_thread::yield();
            while (!stop) {
                const auto t = Clock::now();
                // A failed exchange ends this thread early; the samples it already took still
                // count.
                if (!Exchange(sockets[i], get_count.data(), answer))
                    return;
                latencies[i].push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
            }
        });
    }
    // Elapsed runs from releasing go until every thread has joined, so it includes each thread's
    // last exchange that finishes after stop.
    const auto start = Clock::now();
    go = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (std::thread& t : threads)
        t.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<double> all;
    for (auto& l : latencies)
        all.insert(all.end(), l.begin(), l.end());
    for (int s : sockets)
        close(s);
    return Summarise(all, elapsed);
}

// Raw ping-pong of the same record sizes against a minimal answering server.
Result RawPingPong(const std::string& host, double seconds) {
    // A one-connection answering server on port 5657 in its own thread. It reads whole
    // kRequest-byte records and answers each with the same fixed kReply-byte record, so the client
    // measures only TCP and loop costs.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    // SO_REUSEADDR lets the port be bound again soon after an earlier run.
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(5657);
    inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 1) != 0) {
        std::fprintf(stderr, "cannot listen for the raw ping-pong\n");
        std::exit(1);
    }
    std::thread server([listener] {
        const int c = accept(listener, nullptr, nullptr);
        int yes = 1;
        // TCP_NODELAY keeps Nagle's algorithm from holding back the small replies.
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        char request[kRequest], reply[kReply] = {};
        reply[4] = 1;
        for (;;) {
            size_t at = 0;
            // recv may return part of a record, so bytes are gathered until a whole request is in.
            while (at < kRequest) {
                const ssize_t n = recv(c, request + at, kRequest - at, 0);
                // A peer close or an error ends the thread; the client's close below is what lets
                // server.join() return.
                if (n <= 0) {
                    close(c);
                    return;
                }
                at += static_cast<size_t>(n);
            }
            if (send(c, reply, kReply, MSG_NOSIGNAL) != static_cast<ssize_t>(kReply)) {
                close(c);
                return;
            }
        }
    });
    const int s = Connect(host, 5657);
    const std::vector<char> request = Record(20);
    char reply[kReply];
    std::vector<double> us;
    const auto start = Clock::now();
    while (std::chrono::duration<double>(Clock::now() - start).count() < seconds) {
        const auto t = Clock::now();
        // The result is not checked; every round trip adds a sample.
        Exchange(s, request.data(), reply);
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    // Closing the client first makes the server thread's recv return 0, so the join can finish.
    close(s);
    server.join();
    close(listener);
    return Summarise(us, elapsed);
}

// Loads the status port's pages in turn until `stop`; counts the answers.
void PollStatus(const std::string& host, uint16_t port, const std::atomic<bool>& stop, std::atomic<int>* pages) {
    const char* paths[] = {"/", "/status.json", "/metrics"};
    // Cycles through the three paths by n % 3, one request per 50 ms plus the time the fetch
    // takes.
    for (int n = 0; !stop; ++n) {
        const int s = Connect(host, port);
        if (s >= 0) {
            // HTTP/1.0 asks for no keep-alive, so the server closes after answering and the read
            // loop below ends.
            const std::string request = std::string("GET ") + paths[n % 3] + " HTTP/1.0\r\n\r\n";
            send(s, request.data(), request.size(), MSG_NOSIGNAL);
            char buffer[4096], first[16] = {};
            size_t got = 0;
            // Reads until the server closes, keeping only the first 15 bytes in first; its last
            // byte stays NUL for strncmp.
            for (ssize_t r; (r = recv(s, buffer, sizeof buffer, 0)) > 0;) {
                if (got < sizeof first - 1)
                    std::memcpy(first + got, buffer, std::min<size_t>(r, sizeof first - 1 - got));
                got += static_cast<size_t>(r);
            }
            close(s);
            // Only a status line starting "HTTP/1.1 200" counts; failed connects and other
            // statuses are passed over silently.
            if (std::strncmp(first, "HTTP/1.1 200", 12) == 0)
                ++*pages;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// atol skips the spaces after "VmRSS:" and stops at " kB", so "VmRSS:   5120 kB" gives 5120.
// Returns 0 when the file or the line is missing.
long RssKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: server_bench HKSERVER HKVKEY LIBRARY [ADDRESS [STATUS_PORT]]\n");
        return 2;
    }
    const std::string server = argv[1], hkvkey = argv[2], library = argv[3];
    const std::string host = argc > 4 ? argv[4] : "127.0.0.52";
    int status_port = 0;
    // STATUS_PORT may be 0 to 65535; 0, the default, leaves the status page off.
    if (!hkbench::OptionalNumber(argc, argv, 5, "STATUS_PORT", 0, 65535, 0, &status_port))
        return 2;
    // Only the "127." prefix is checked.
    if (host.rfind("127.", 0) != 0) {
        std::fprintf(stderr, "the benchmark only talks to loopback addresses\n");
        return 2;
    }
    namespace fs = std::filesystem;
    // A random suffix keeps concurrent runs out of each other's directories.
    const fs::path dir = fs::temp_directory_path() / ("hk-server-bench-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    const std::string image = (dir / "key.img").string();
    if (std::system((hkvkey + " create " + image + " --pid 9181 --mode configured").c_str()) != 0)
        return 1;

    const pid_t pid = fork();
    if (pid == 0) {
        // One log line per connection would drown the table.
        const std::string log = (dir / "hkserver.log").string();
        // In the child, _exit avoids running the parent's atexit handlers or flushing its copied
        // stdio buffers.
        if (!freopen(log.c_str(), "w", stderr))
            _exit(127);
        const std::string status = host + ":" + std::to_string(status_port);
        // --max-clients 1000 is above the 256 connections the bench holds at once.
        std::vector<const char*> args = {server.c_str(), "--listen",      host.c_str(), "--virtual-key",
                                         image.c_str(),  "--max-clients", "1000"};
        if (status_port > 0) {
            args.push_back("--status");
            args.push_back(status.c_str());
        }
        // execv needs argv to end with a null pointer; status is still in scope here, so its c_str
        // stays valid until exec.
        args.push_back(nullptr);
        execv(server.c_str(), const_cast<char* const*>(args.data()));
        _exit(127);
    }
    int probe = -1;
    // Tries every 25 ms, at most 200 times (about 5 s), until the server accepts on 5656.
    for (int i = 0; i < 200 && probe < 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        probe = Connect(host, 5656);
    }
    if (probe < 0) {
        std::fprintf(stderr, "hkserver does not accept on %s\n", host.c_str());
        kill(pid, SIGTERM);
        return 1;
    }
    close(probe);

    std::atomic<bool> stop_polling{false};
    std::atomic<int> pages{0};
    std::thread poller;
    if (status_port > 0)
        poller = std::thread(PollStatus, host, static_cast<uint16_t>(status_port), std::cref(stop_polling), &pages);

    // Memory first, before the throughput runs have grown the heap: the server
    // idle, then with 256 clients logged in and idle.
    const long idle_kib = RssKiB(pid);
    // Failed connects or logins are skipped, so held.size() may be below 256; the per-client
    // figure divides by the real count.
    std::vector<int> held;
    char reply[kReply];
    const std::vector<char> login = Record(1);
    for (int i = 0; i < 256; ++i) {
        const int s = Connect(host, 5656);
        if (s >= 0 && Exchange(s, login.data(), reply))
            held.push_back(s);
    }
    // The 200 ms pause gives the server time to finish handling the logins before RSS is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const long busy_kib = RssKiB(pid);
    // The held clients are closed before the throughput runs so they do not load the server.
    for (int s : held)
        close(s);

    // One client through the library.
    hk::WriteHostFile(hktest::UseHostFileFolder(dir.string()), host);
    hk::HkLibrary lib;
    std::string error;
    if (!lib.Load(library, &error) || lib.hk_login("bench") != 1) {
        std::fprintf(stderr, "cannot log in through %s: %s\n", library.c_str(), error.c_str());
        kill(pid, SIGTERM);
        return 1;
    }
    std::vector<double> us;
    int count = 0;
    const auto start = Clock::now();
    // A 3 s loop; the first call that does not return 1 ends it early.
    while (std::chrono::duration<double>(Clock::now() - start).count() < 3.0) {
        const auto t = Clock::now();
        if (lib.hk_get_count(&count, "") != 1)
            break;
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
    }
    const Result one = Summarise(us, std::chrono::duration<double>(Clock::now() - start).count());
    lib.hk_logout();
    lib.Unload();

    // The runs go one after another, and the poller keeps loading pages through all of them.
    const Result raw = RawPingPong(host, 3.0);
    const Result c32 = Aggregate(host, 32, 3.0);
    const Result c256 = Aggregate(host, 256, 3.0);
    stop_polling = true;
    if (poller.joinable())
        poller.join();

    // SIGTERM, then waitpid reaps the child before the directory holding its image and log is
    // removed.
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    fs::remove_all(dir);

    if (status_port > 0)
        std::printf("status page on, polled 20 times a second: %d pages served during the run\n", pages.load());
    else
        std::printf("status page off\n");
    std::printf("%-34s %10s %10s %10s %12s %12s\n", "hkserver, virtual key, hk_get_count", "ops/s", "p50 us", "p99 us",
                "/raw", "/one client");
    // The last two columns are ratios, so the raw row reads 1.00 under /raw and the one-client row
    // 1.00 under /one client.
    auto row = [&](const char* name, const Result& r) {
        std::printf("%-34s %10.0f %10.1f %10.1f %12.2f %12.2f\n", name, r.ops_per_s, r.p50_us, r.p99_us,
                    r.ops_per_s / raw.ops_per_s, r.ops_per_s / one.ops_per_s);
    };
    row("raw TCP ping-pong (no server)", raw);
    row("one client, network library", one);
    row("32 clients, aggregate", c32);
    row("256 clients, aggregate", c256);
    // For example, 4000 KiB idle and 6560 KiB with 256 clients gives 2560 / 256 = 10.0 KiB per
    // client; with no client held it prints 0.0.
    std::printf("server memory: %ld KiB idle, %ld KiB with %zu clients logged in: %.1f KiB per client\n", idle_kib,
                busy_kib, held.size(), held.empty() ? 0.0 : double(busy_kib - idle_kib) / held.size());
    return 0;
}
