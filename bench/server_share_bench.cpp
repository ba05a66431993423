// How hkserver shares the key between clients: an honest client's hk_get_model
// latency while 1, 4, 10 and 20 busy clients write 76 bytes of flash over and over
// (about a second of key time each), with the virtual key's report timing on
// (1 ms per report).  Every client speaks the records directly.  Prints a
// table; it is a measurement, not a test.  Linux only.
//
//   server_share_bench HKSERVER HKVKEY [ADDRESS [SECONDS]]
//
// SECONDS (default 15) is how long the honest client measures per row, after
// every busy client has had the key once.  A request that gets no reply (the
// server drops it at its reply limit and closes the connection) is counted,
// a failed login as well, and its client connects and logs in again.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "arguments.h"
#include "raw_records.h"

namespace {

using Clock = std::chrono::steady_clock;
using hkbench::Connect;
using hkbench::Exchange;
using hkbench::kReply;
using hkbench::Record;

constexpr int32_t kLogin = 1, kGetModel = 2, kWriteFlash = 18;

// A connected and logged-in socket, or -1.
int LoggedIn(const std::string& host) {
    const int s = Connect(host, 5656);
    char reply[kReply];
    if (s >= 0 && Exchange(s, Record(kLogin).data(), reply) && hkbench::ResultOf(reply) == 1)
        return s;
    if (s >= 0)
        close(s);
    return -1;
}

struct Row {
    int busy = 0;
    std::vector<double> honest_ms;  // answered requests
    int honest_dropped = 0;
    int busy_writes = 0;
    int busy_dropped = 0;
    double seconds = 0;
};

pid_t StartServer(const std::string& server,
                  const std::string& host,
                  const std::string& image,
                  const std::string& log) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (!freopen(log.c_str(), "w", stderr))
            _exit(127);
        // The key's own timing: every report costs a 1 ms bus frame.
        setenv("HK_VKEY_FAULTS", "0:full-speed=1", 1);
        unsetenv("HK_VKEY_TRACE");
        execl(server.c_str(), server.c_str(), "--listen", host.c_str(), "--virtual-key", image.c_str(), nullptr);
        _exit(127);
    }
    for (int i = 0; i < 200; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        const int probe = Connect(host, 5656);
        if (probe >= 0) {
            close(probe);
            return pid;
        }
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return -1;
}

Row Measure(const std::string& server,
            const std::string& host,
            const std::string& image,
            const std::string& log,
            int busy,
            double seconds) {
    Row row;
    row.busy = busy;
    const pid_t pid = StartServer(server, host, image, log);
    if (pid < 0) {
        std::fprintf(stderr, "hkserver does not accept on %s\n", host.c_str());
        std::exit(1);
    }
    std::atomic<bool> stop{false};
    std::atomic<int> writes{0}, dropped{0};
    std::vector<std::thread> threads;
    const std::vector<char> write = Record(kWriteFlash, std::string(76, 'b'), 1, 76);
    for (int i = 0; i < busy; ++i) {
        threads.emplace_back([&] {
            char reply[kReply];
            while (!stop) {
                const int s = LoggedIn(host);
                if (s < 0)
                    return;
                while (!stop && Exchange(s, write.data(), reply) && hkbench::ResultOf(reply) == 1)
                    ++writes;
                if (!stop)
                    ++dropped;
                close(s);
            }
        });
    }
    // Every busy client has had the key once, and waits for it again.
    const Clock::time_point loaded = Clock::now() + std::chrono::seconds(60);
    while (writes < busy && Clock::now() < loaded)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int writes_before = writes, dropped_before = dropped;

    const std::vector<char> get_model = Record(kGetModel);
    const Clock::time_point start = Clock::now();
    int s = -1;
    while (std::chrono::duration<double>(Clock::now() - start).count() < seconds) {
        // A server that takes the login to the key may drop it too.
        if (s < 0 && (s = LoggedIn(host)) < 0) {
            ++row.honest_dropped;
            continue;
        }
        char reply[kReply];
        const Clock::time_point t = Clock::now();
        if (Exchange(s, get_model.data(), reply) && hkbench::ResultOf(reply) == 1) {
            row.honest_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
        } else {
            ++row.honest_dropped;
            close(s);
            s = -1;
        }
        // An application asks now and then, not in a tight loop.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (s >= 0)
        close(s);
    row.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    row.busy_writes = writes - writes_before;
    row.busy_dropped = dropped - dropped_before;
    stop = true;
    // Ending the server ends the busy clients' last waits.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    for (std::thread& t : threads)
        t.join();
    return row;
}

double Quantile(std::vector<double> v, double q) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(q * v.size()))];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: server_share_bench HKSERVER HKVKEY [ADDRESS [SECONDS]]\n");
        return 2;
    }
    const std::string server = argv[1], hkvkey = argv[2];
    const std::string host = argc > 3 ? argv[3] : "127.0.0.53";
    double seconds = 0;
    if (!hkbench::OptionalNumber(argc, argv, 4, "SECONDS", 0.1, 3600.0, 15.0, &seconds))
        return 2;
    if (host.rfind("127.", 0) != 0) {
        std::fprintf(stderr, "the benchmark only talks to loopback addresses\n");
        return 2;
    }
    namespace fs = std::filesystem;
    // The key saves its image after every stored report; on tmpfs that costs
    // next to nothing, on a disk it would be measured too.
    const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    const fs::path dir = base / ("hk-share-bench-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    const std::string image = (dir / "key.img").string();
    if (std::system((hkvkey + " create " + image + " --pid 9181 --mode configured >/dev/null").c_str()) != 0)
        return 1;

    std::vector<Row> rows;
    for (int busy : {1, 4, 10, 20})
        rows.push_back(Measure(server, host, image, (dir / "hkserver.log").string(), busy, seconds));
    fs::remove_all(dir);

    std::printf("%-6s %9s %9s %9s %9s %9s %13s %13s\n", "busy", "answered", "dropped", "p50 ms", "p90 ms", "max ms",
                "busy writes/s", "busy dropped");
    for (const Row& r : rows) {
        std::printf("%-6d %9zu %9d %9.0f %9.0f %9.0f %13.2f %13d\n", r.busy, r.honest_ms.size(), r.honest_dropped,
                    Quantile(r.honest_ms, 0.5), Quantile(r.honest_ms, 0.9), Quantile(r.honest_ms, 1.0),
                    r.busy_writes / r.seconds, r.busy_dropped);
    }
    std::printf(
        "(honest client: hk_get_model every 100 ms for %.0f s as a raw record client; busy clients: 76-byte\n"
        " write_flash in a loop.  Virtual key at 1 ms per report.  dropped: no reply within the server's limit;\n"
        " a round of more than about 7 busy writes is longer than that limit, so beyond 7 busy ones drops are due.)\n",
        seconds);
    return 0;
}
