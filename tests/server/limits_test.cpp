// hkserver at its limits: out of open files, past 1024 descriptors with the
// status page, slow HTTP clients on the status port, who --allow admits,
// and a log that one connection cannot flood.  The server as a child
// process on addresses of its own on this build's loopback network.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"  // inside std::regex, see server/status_http.cpp
#endif
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hkapi.h"
#include "records.h"
#include "server_fixture.h"

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace hktest {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kLimitsHost = 70;  // the server
constexpr int kClientHost = 73;  // where --allow's clients come from

uint16_t LimitsStatusPort() {
    int a = 0, b = 0, c = 0;
    std::sscanf(HK_TEST_NET, "%d.%d.%d", &a, &b, &c);
    return static_cast<uint16_t>(21000 + 10 * b + c);
}

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

size_t Occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class LimitsTest : public ServerTest {
protected:
    std::string LimitsHost() const { return Host(kLimitsHost); }
    std::string StatusOption() const { return LimitsHost() + ":" + std::to_string(LimitsStatusPort()); }

    void StartAt(const std::string& listen,
                 std::vector<std::string> args,
                 const std::vector<std::string>& environment = {}) {
        args.insert(args.begin(), {"--listen", listen, "--virtual-key", image_});
        ASSERT_TRUE(server_.Start(args, environment)) << server_.Log();
    }

    // GET on the status port; the status code, or 0 when no answer came
    // within `timeout_s`.
    int Get(const std::string& path, int timeout_s, std::string* body = nullptr) {
        httplib::Client client(LimitsHost(), LimitsStatusPort());
        client.set_connection_timeout(timeout_s);
        client.set_read_timeout(timeout_s);
        const httplib::Result r = client.Get(path.c_str());
        if (!r)
            return 0;
        if (body != nullptr)
            *body = r->body;
        return r->status;
    }

    double Metric(const std::string& name) {
        std::string body;
        if (Get("/metrics", 10, &body) != 200)
            return -1;
        std::istringstream lines(body);
        std::string line;
        while (std::getline(lines, line))
            if (line.rfind(name + " ", 0) == 0)
                return std::stod(line.substr(name.size() + 1));
        return -1;
    }
};

#ifndef _WIN32
// The server's user and system time so far, in seconds (/proc/PID/stat).
double CpuSeconds(intptr_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));  // after the command name
    std::vector<std::string> f{std::istream_iterator<std::string>(fields), std::istream_iterator<std::string>()};
    if (f.size() < 13)
        return -1;
    // Fields 14 and 15 of the file; the list starts at field 3.
    return (std::stod(f[11]) + std::stod(f[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Raises this process's own soft open-files limit as far as it goes; the
// hard limit.
uint64_t RaiseOwnOpenFiles() {
    rlimit l{};
    getrlimit(RLIMIT_NOFILE, &l);
    l.rlim_cur = l.rlim_max;
    setrlimit(RLIMIT_NOFILE, &l);
    getrlimit(RLIMIT_NOFILE, &l);
    return l.rlim_cur;
}

// Clients take every descriptor a server with 64 open files has: it waits
// instead of retrying accept() at once, logs that once, and once the clients
// are gone a new one is served.
TEST_F(LimitsTest, OutOfOpenFilesTheServerWaitsQuietlyAndServesAgain) {
    // The release build: the sanitizers' own checks need descriptors (UBSan
    // probes memory through a pipe()), and would fail with none left.
    const char* release = std::getenv("HK_TEST_RELEASE_SERVER");
    if (release == nullptr)
        GTEST_SKIP() << "HK_TEST_RELEASE_SERVER is not set";
    server_.UseProgram(release);
    server_.SetOpenFilesLimit(64, 64);
    ASSERT_NO_FATAL_FAILURE(StartAt(LimitsHost(), {}));
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 150; ++i) {
        clients.push_back(std::make_unique<RawClient>());
        ASSERT_TRUE(clients.back()->Connect(LimitsHost())) << i;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double before = CpuSeconds(server_.Pid());
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double share = (CpuSeconds(server_.Pid()) - before) / SecondsSince(start);
    EXPECT_LT(share, 0.2) << "of one core, while out of descriptors";
    const std::string log = server_.Log();
    EXPECT_NE(log.find("open files: 64; seats: 32 (the default)"), std::string::npos) << log;
    EXPECT_NE(log.find("cannot accept: "), std::string::npos) << log;
    EXPECT_LE(Occurrences(log, "cannot accept: "), 3u) << "once per episode";

    clients.clear();
    const auto back = Clock::now();
    int32_t result = 0;
    while (result != HK_OK && SecondsSince(back) < 20) {
        RawClient c;
        if (c.Connect(LimitsHost()))
            result = Exchange(c, Request(hk::kCmdLogin));
        if (result != HK_OK)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_EQ(result, HK_OK) << server_.Log();
}

// A flood of clients beyond the seats: each gets its -6, and the refused
// connections kept open for their clients to read it are bounded.
TEST_F(LimitsTest, RefusedConnectionsLeftOpenAreBounded) {
    ASSERT_NO_FATAL_FAILURE(StartAt(LimitsHost(), {"--max-clients", "1"}));
    RawClient seated;
    ASSERT_TRUE(seated.Connect(LimitsHost()));
    ASSERT_EQ(Exchange(seated, Request(hk::kCmdLogin)), HK_OK);
    std::vector<std::unique_ptr<RawClient>> refused;
    for (int i = 0; i < 300; ++i) {
        refused.push_back(std::make_unique<RawClient>());
        ASSERT_TRUE(refused.back()->Connect(LimitsHost())) << i;
    }
    uint8_t reply[hk::kReplySize];
    ASSERT_TRUE(refused.back()->Receive(reply, sizeof reply));
    EXPECT_EQ(ResultOf(reply), HK_ERR_REFUSED);
    size_t descriptors = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(server_.Pid()) + "/fd")) {
        (void)e;
        ++descriptors;
    }
    EXPECT_LT(descriptors, 120u) << "descriptors of the server with 300 refused clients still connected";
}

// Started with the usual soft limit of 1024, the server raises it, and the
// status page (poll(), not select()) answers with more than 1024
// descriptors in use.
TEST_F(LimitsTest, MetricsAnswerWithMoreThan1024ConnectionsOpen) {
    constexpr int kClients = 1100;
    const uint64_t hard = RaiseOwnOpenFiles();
    if (hard < kClients + 300)
        GTEST_SKIP() << "the hard open-files limit (" << hard << ") is too low for " << kClients << " clients";
    server_.SetOpenFilesLimit(1024, hard);
    ASSERT_NO_FATAL_FAILURE(StartAt(LimitsHost(), {"--status", StatusOption()}));
    EXPECT_NE(server_.Log().find("(raised from 1024)"), std::string::npos) << server_.Log();
    std::vector<std::unique_ptr<RawClient>> clients;
    // Logged in: connections that have not logged in are bounded per address.
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<RawClient>());
        ASSERT_TRUE(clients.back()->Connect(LimitsHost())) << i;
        ASSERT_EQ(Exchange(*clients.back(), Request(hk::kCmdLogin)), HK_OK) << i;
    }
    double open = -1;
    for (const auto start = Clock::now(); open != kClients && SecondsSince(start) < 20;)
        open = Metric("hkserver_connections_open");
    EXPECT_EQ(open, kClients);
    RawClient last;
    ASSERT_TRUE(last.Connect(LimitsHost()));
    EXPECT_EQ(Exchange(last, Request(hk::kCmdLogin)), HK_OK);
    EXPECT_EQ(Get("/status.json", 10), 200);
}
#endif

// Clients on the status port that send their request slowly or not at all
// must leave the monitoring its answers.
struct SlowHttp {
    const char* name;
    int clients;
    bool trickle;  // one byte every 3 s; otherwise half the request, then nothing
};

TEST_F(LimitsTest, StatusPageAnswersBesideSlowAndStalledRequests) {
    ASSERT_NO_FATAL_FAILURE(StartAt(LimitsHost(), {"--status", StatusOption()}));
    const std::string request = "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n";
    const std::vector<SlowHttp> table = {
        {"4 clients trickling a header byte every 3 s", 4, true},
        {"30 half-sent headers", 30, false},
    };
    for (const SlowHttp& t : table) {
        std::vector<std::unique_ptr<RawClient>> slow;
        for (int i = 0; i < t.clients; ++i) {
            slow.push_back(std::make_unique<RawClient>());
            // From an address of their own: one address may hold only half the
            // page's threads, and monitoring comes from another.
            ASSERT_TRUE(slow.back()->Connect(LimitsHost(), LimitsStatusPort(), Host(kClientHost))) << t.name;
            ASSERT_TRUE(slow.back()->Send(request.data(), t.trickle ? 1 : request.size() - 2)) << t.name;
        }
        std::atomic<bool> done{false};
        std::thread trickler([&] {
            for (size_t at = 1; t.trickle && at < request.size() && !done; ++at) {
                for (int tenth = 0; tenth < 30 && !done; ++tenth)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                for (auto& c : slow)
                    c->Send(request.data() + at, 1);  // fails once the server has cut it off
            }
        });
        // At once, and again after a byte has trickled in.
        for (const int wait_ms : {300, 3500}) {
            std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
            const auto start = Clock::now();
            EXPECT_EQ(Get("/metrics", 5), 200) << t.name << ", after " << SecondsSince(start) << " s";
        }
        done = true;
        trickler.join();
    }
}

// What --allow accepts, and whom it admits on a server listening on an IPv6
// address (here the IPv4-mapped form of a loopback address, which takes
// IPv4 clients as ::ffff:a.b.c.d, as "::" does).
struct AllowCase {
    const char* name;
    std::vector<std::string> allow;
    enum { kRefusedAtStart, kAdmitted, kClosed } outcome;
    const char* message;  // kRefusedAtStart: what the refusal says
};

TEST_F(LimitsTest, AllowParsesStrictlyAndMatchesMappedClients) {
    const std::string client = Host(kClientHost);
    const std::string net = client.substr(0, client.rfind('.'));
    const std::vector<AllowCase> table = {
        {"space after the slash", {net + ".0/ 24"}, AllowCase::kRefusedAtStart, "without spaces"},
        {"sign before the bits", {net + ".0/+24"}, AllowCase::kRefusedAtStart, "without spaces"},
        {"space before the slash", {net + ".0 /24"}, AllowCase::kRefusedAtStart, "not an IP address"},
        {"too many bits", {net + ".0/33"}, AllowCase::kRefusedAtStart, "from 0 to 32"},
        {"no bits", {net + ".0/"}, AllowCase::kRefusedAtStart, "from 0 to 32"},
        {"every IPv6 address", {"::/0"}, AllowCase::kAdmitted, ""},
        {"the IPv4 network", {net + ".0/24"}, AllowCase::kAdmitted, ""},
        {"the IPv4 network, mapped", {"::ffff:" + net + ".0/120"}, AllowCase::kAdmitted, ""},
        {"IPv6 loopback only", {"::1/128"}, AllowCase::kClosed, ""},
        {"another IPv4 network", {"127.255.0.0/16"}, AllowCase::kClosed, ""},
    };
    for (const AllowCase& c : table) {
        std::vector<std::string> args;
        for (const std::string& a : c.allow)
            args.insert(args.end(), {"--allow", a});
        args.insert(args.end(), {"--listen", "::ffff:" + LimitsHost(), "--virtual-key", image_});
        const bool started = server_.Start(args);
        if (c.outcome == AllowCase::kRefusedAtStart) {
            EXPECT_FALSE(started) << c.name;
            server_.Stop();
            EXPECT_NE(server_.Log().find("bad network '" + c.allow[0] + "': "), std::string::npos)
                << c.name << ": " << server_.Log();
            EXPECT_NE(server_.Log().find(c.message), std::string::npos) << c.name << ": " << server_.Log();
            continue;
        }
        ASSERT_TRUE(started) << c.name << ": " << server_.Log();
        RawClient r;
        ASSERT_TRUE(r.Connect(LimitsHost(), 5656, client)) << c.name;
        if (c.outcome == AllowCase::kAdmitted)
            EXPECT_EQ(Exchange(r, Request(hk::kCmdLogin)), HK_OK) << c.name << ": " << server_.Log();
        else
            EXPECT_TRUE(r.ClosedByServer(15000)) << c.name;
        server_.Stop();
    }
}

// One connection's stream of failing requests is a few log lines and a
// count, not a line each.
TEST_F(LimitsTest, RepeatedFailuresOfOneConnectionAreCountedNotEachLogged) {
    ASSERT_NO_FATAL_FAILURE(StartAt(LimitsHost(), {}));
    constexpr int kFailures = 300;
    RawClient c;
    ASSERT_TRUE(c.Connect(LimitsHost()));
    ASSERT_EQ(Exchange(c, Request(hk::kCmdLogin)), HK_OK);
    const std::vector<uint8_t> too_long = Request(hk::kCmdReadEblock, kRead, "", 1, 1, 100000);
    for (int i = 0; i < kFailures; ++i)
        ASSERT_EQ(Exchange(c, too_long), HK_ERR_RANGE) << i;
    c.Close();
    std::string log;
    for (const auto start = Clock::now(); SecondsSince(start) < 10;
         std::this_thread::sleep_for(std::chrono::milliseconds(50))) {
        log = server_.Log();
        if (log.find("closed ") != std::string::npos)
            break;
    }
    EXPECT_LE(Occurrences(log, "failed with"), 10u) << log;
    EXPECT_NE(log.find(std::to_string(kFailures - Occurrences(log, "failed with")) + " more like this from "),
              std::string::npos)
        << log;
}

}  // namespace
}  // namespace hktest
