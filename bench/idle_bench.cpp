// hkserver holding many idle clients with its default limits (no options
// beyond the address and the virtual key; started, as a service is, with a
// soft open-files limit of 1024 below a higher hard limit): the server's
// memory per logged-in idle connection, and how long a new client waits for
// the answer to its login, at each step up to COUNT (default 10 000).
// Prints a table; it is a measurement, not a test.  Linux only.
//
//   idle_bench HKSERVER HKVKEY [ADDRESS [COUNT]]
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "arguments.h"

namespace {

constexpr size_t kRequest = 565, kReply = 533;
using Clock = std::chrono::steady_clock;

int Connect(const std::string& host) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A client the server does not accept waits in its backlog; on loopback an
    // answer that takes seconds is a failure.
    const timeval wait{3, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(5656);
    inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// One login request and its reply's result; a value below -100 when none came.
int Login(int s) {
    char request[kRequest] = {}, reply[kReply];
    request[4] = 1;  // the login command (offset 4, little-endian)
    for (size_t at = 0; at < kRequest;) {
        const ssize_t n = send(s, request + at, kRequest - at, MSG_NOSIGNAL);
        if (n <= 0)
            return -101;
        at += static_cast<size_t>(n);
    }
    for (size_t at = 0; at < kReply;) {
        const ssize_t n = recv(s, reply + at, kReply - at, 0);
        if (n <= 0)
            return -102;
        at += static_cast<size_t>(n);
    }
    int32_t result;
    std::memcpy(&result, reply + 4, sizeof result);
    return result;
}

long RssKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

size_t OpenFiles(pid_t pid) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        ++n;
    return n;
}

struct FirstAnswer {
    double p50_ms = 0, max_ms = 0;
    int refused = 0;  // answered other than 1
};

// New clients, one after another: connect, log in, close.
FirstAnswer NewClients(const std::string& host, int count) {
    std::vector<double> ms;
    FirstAnswer f;
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        const int s = Connect(host);
        const int result = s < 0 ? -100 : Login(s);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (result != 1)
            ++f.refused;
        if (s >= 0)
            close(s);
    }
    std::sort(ms.begin(), ms.end());
    f.p50_ms = ms[ms.size() / 2];
    f.max_ms = ms.back();
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: idle_bench HKSERVER HKVKEY [ADDRESS [COUNT]]\n");
        return 2;
    }
    const std::string server = argv[1], hkvkey = argv[2];
    const std::string host = argc > 3 ? argv[3] : "127.0.0.58";
    int count = 0;
    if (!hkbench::OptionalNumber(argc, argv, 4, "COUNT", 1, 1000000, 10000, &count))
        return 2;
    if (host.rfind("127.", 0) != 0) {
        std::fprintf(stderr, "the benchmark only talks to loopback addresses\n");
        return 2;
    }
    // This process holds one descriptor per client too.
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_max < static_cast<rlim_t>(count) + 300) {
        std::fprintf(stderr, "the hard open-files limit (%lu) is too low for %d clients\n",
                     static_cast<unsigned long>(files.rlim_max), count);
        return 1;
    }
    const rlim_t hard = files.rlim_max;
    files.rlim_cur = hard;
    setrlimit(RLIMIT_NOFILE, &files);

    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("hk-idle-bench-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    const std::string image = (dir / "key.img").string();
    const std::string log = (dir / "hkserver.log").string();
    if (std::system((hkvkey + " create " + image + " --pid 9181 --mode configured").c_str()) != 0)
        return 1;

    const pid_t pid = fork();
    if (pid == 0) {
        if (!freopen(log.c_str(), "w", stderr))
            _exit(127);
        // A service's start: the usual soft limit, the hard one above it.
        const rlimit service{std::min<rlim_t>(1024, hard), hard};
        setrlimit(RLIMIT_NOFILE, &service);
        execl(server.c_str(), server.c_str(), "--listen", host.c_str(), "--virtual-key", image.c_str(), nullptr);
        _exit(127);
    }
    int probe = -1;
    for (int i = 0; i < 200 && probe < 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        probe = Connect(host);
    }
    if (probe < 0) {
        std::fprintf(stderr, "hkserver does not accept on %s\n", host.c_str());
        kill(pid, SIGTERM);
        return 1;
    }
    close(probe);
    std::string start_line;
    {
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);)
            if (line.find("open files:") != std::string::npos)
                start_line = line;
    }

    struct Row {
        size_t held;
        long rss_kib;
        size_t open_files;
        FirstAnswer first;
        double open_s;  // time to connect and log in this step's clients
    };
    std::vector<Row> rows;
    std::vector<int> held;
    int failed = 0, failed_in_a_row = 0;
    constexpr int kGiveUp = 10;  // failures in a row: the server takes no more
    std::vector<int> steps = {0, 1000, 5000, count};
    steps.erase(std::remove_if(steps.begin(), steps.end(), [count](int n) { return n > count; }), steps.end());
    steps.erase(std::unique(steps.begin(), steps.end()), steps.end());
    for (const int step : steps) {
        const auto start = Clock::now();
        while (static_cast<int>(held.size()) + failed < step && failed_in_a_row < kGiveUp) {
            const int s = Connect(host);
            if (s >= 0 && Login(s) == 1) {
                held.push_back(s);
                failed_in_a_row = 0;
            } else {
                ++failed;
                ++failed_in_a_row;
                if (s >= 0)
                    close(s);
            }
        }
        const double open_s = std::chrono::duration<double>(Clock::now() - start).count();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        rows.push_back({held.size(), RssKiB(pid), OpenFiles(pid), NewClients(host, 50), open_s});
    }

    for (int s : held)
        close(s);
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    fs::remove_all(dir);

    std::printf("%s\n", start_line.c_str());
    std::printf("new: 50 new clients at each step, each timed from connect() to its login's answer\n");
    std::printf("%-12s %12s %12s %14s %12s %14s %14s\n", "idle clients", "server KiB", "KiB/client", "server fds",
                "open s", "new p50 ms", "new max ms");
    for (const Row& r : rows) {
        const double per = r.held == 0 ? 0.0 : double(r.rss_kib - rows.front().rss_kib) / r.held;
        std::printf("%-12zu %12ld %12.2f %14zu %12.2f %14.2f %14.2f%s\n", r.held, r.rss_kib, per, r.open_files,
                    r.open_s, r.first.p50_ms, r.first.max_ms,
                    r.first.refused ? (" (" + std::to_string(r.first.refused) + " of 50 not logged in)").c_str() : "");
    }
    if (failed > 0)
        std::printf("%d clients could not connect and log in%s\n", failed,
                    failed_in_a_row >= kGiveUp ? "; stopped adding clients after 10 failures in a row" : "");
    return 0;
}
