// Local operations per second against a virtual key at full-speed timing
// (every report costs 1 ms), each beside the least time its reports need.
// Prints a table; it is a measurement, not a test.
//
//   local_bench LIBRARY [COUNT [HKSERVER NETLIB ADDRESS]]
//
// LIBRARY is a hybrid library of the test flavour (virtual keys), preferably
// one built without sanitizers.  No login is made: a fresh library serves its
// calls from the local key, so nothing touches the network.
//
// With HKSERVER, the same operations also go through hkserver serving a copy
// of the key image with the same timing, from the network library NETLIB on
// the loopback ADDRESS: the server's own cost shows as its ratio to the key's
// floor and to the local path.  Local and server calls are measured in the
// same rounds, so both see the same machine load.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "arguments.h"
#include "documents.h"
#include "hk_library.h"
#include "host_file.h"
#include "image_areas.h"
#include "key_config.h"
#include "key_image.h"
#include "measure.h"
#include "raw_records.h"

namespace {

const char kReadPassword[] = "rd";
const char kWritePassword[] = "wr";

// Reports an operation exchanges with the key, and the pauses it must make.
struct Reports {
    int out = 0;
    int in = 0;
    int pause_ms = 0;
    Reports operator+(const Reports& o) const { return {out + o.out, in + o.in, pause_ms + o.pause_ms}; }
    double LeastMs() const { return out + in + pause_ms; }
};

// Family 4, as the library's transfers do it: a read is one request report,
// then one input report per 8 bytes; a write is one output report per 4 bytes.
// Neither pauses (only fixed-channel writes wait for the key to commit, and
// the open delay is 0 in this flavour).  Every run checks these counts
// against the key's trace before it measures.
Reports FamilyRead(int bytes) {
    return {1, (bytes + 7) / 8, 0};
}
Reports FamilyWrite(int bytes) {
    return {(bytes + 3) / 4, 0, 0};
}

int AreaLength(int32_t code) {
    return hk::AreaEntry(hk::KeyConfig, code, false)->Length;
}

// Every password operation reads the stored password area first.
Reports PasswordCheck(int32_t area) {
    return FamilyRead(AreaLength(area));
}

struct Row {
    std::string name;
    std::function<bool()> op;
    Reports reports;
    hkbench::Samples<std::milli> samples;  // latency of every operation in ms
    bool through_server = false;
};

void SetEnv(const char* name, const std::string& value) {
    if (value.empty())
        unsetenv(name);
    else
        setenv(name, value.c_str(), 1);
}

// Runs every operation once with the key's trace on and compares the reports
// that crossed with the counts the least times are made of.
bool CheckReportCounts(std::vector<Row>& rows, const std::string& trace) {
    bool ok = true;
    for (Row& r : rows) {
        std::ofstream(trace, std::ios::trunc).close();
        SetEnv("HK_VKEY_TRACE", trace);
        const bool done = r.op();
        SetEnv("HK_VKEY_TRACE", "");
        Reports seen;
        std::ifstream in(trace);
        std::string line;
        while (std::getline(in, line))
            ++(line.rfind("out ", 0) == 0 ? seen.out : seen.in);
        if (!done || seen.out != r.reports.out || seen.in != r.reports.in) {
            std::fprintf(stderr, "%s: expected %d out + %d in reports, the key saw %d + %d%s\n", r.name.c_str(),
                         r.reports.out, r.reports.in, seen.out, seen.in, done ? "" : " (operation failed)");
            ok = false;
        }
    }
    return ok;
}

// hkserver serving `image` on `address` with the key timing of this process
// (HK_VKEY_FAULTS), ended with the benchmark.
struct ServerChild {
    pid_t pid = -1;
    bool Start(const std::string& server,
               const std::string& image,
               const std::string& address,
               const std::string& log) {
        pid = fork();
        if (pid == 0) {
            if (!freopen(log.c_str(), "w", stderr))
                _exit(127);
            execl(server.c_str(), server.c_str(), "--listen", address.c_str(), "--virtual-key", image.c_str(), nullptr);
            _exit(127);
        }
        for (int i = 0; i < 200; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            const int probe = hkbench::Connect(address, 5656);
            if (probe >= 0) {
                close(probe);
                return true;
            }
        }
        return false;
    }
    ~ServerChild() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

// A scratch folder removed on every way out.
struct ScratchDir {
    std::filesystem::path path;
    ScratchDir() {
        // The key saves its image (with fsync) after every stored report; on
        // tmpfs that costs next to nothing, on a disk it would be measured too.
        namespace fs = std::filesystem;
        const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        path = base / ("hk-local-bench-" + std::to_string(std::random_device{}()));
        fs::create_directories(path);
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3 && argc != 6) {
        std::fprintf(stderr, "usage: local_bench LIBRARY [COUNT [HKSERVER NETLIB ADDRESS]]\n");
        return 2;
    }
    const std::string lib_path = argv[1];
    int count = 0;
    if (!hkbench::OptionalNumber(argc, argv, 2, "COUNT", 10, 1000000, 200, &count))
        return 2;
    const bool with_server = argc == 6;
    if (with_server && std::string(argv[5]).rfind("127.", 0) != 0) {
        std::fprintf(stderr, "the benchmark only talks to loopback addresses\n");
        return 2;
    }

    const ScratchDir dir;
    const std::string image_path = (dir.path / "key.img").string();
    const std::string trace_path = (dir.path / "trace.txt").string();

    hk::vkey::KeyImage image = hk::vkey::NewKeyImage(HK_KEY_PID, hk::vkey::KeyMode::kConfigured);
    std::string error;
    if (!hk::vkey::SetArea(&image, "read-password", kReadPassword, &error) ||
        !hk::vkey::SetArea(&image, "write-password", kWritePassword, &error) ||
        !hk::vkey::SaveKeyImage(image_path, image, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // Faults are applied when the key is attached, at the library's first open.
    SetEnv("HK_VKEY_IMAGE", image_path);
    SetEnv("HK_VKEY_FAULTS", "0:full-speed=1");
    SetEnv("HK_VKEY_TRACE", "");

    hk::HkLibrary lib;
    if (!lib.Load(lib_path, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // The server's key: the same image and timing, in the server's process.
    ServerChild server;
    hk::HkLibrary net;
    if (with_server) {
        const std::string server_image = (dir.path / "server.img").string();
        const std::string address = argv[5];
        if (!hk::vkey::SaveKeyImage(server_image, image, &error) ||
            !server.Start(argv[3], server_image, address, (dir.path / "hkserver.log").string())) {
            std::fprintf(stderr, "hkserver does not serve on %s: %s\n", address.c_str(), error.c_str());
            return 1;
        }
        hk::WriteHostFile(hktest::UseHostFileFolder(dir.path.string()), address);
        if (!net.Load(argv[4], &error) || net.hk_login("bench") != 1) {
            std::fprintf(stderr, "cannot log in through %s: %s\n", argv[4], error.c_str());
            return 1;
        }
    }

    constexpr int kBlockBytes = 100;
    unsigned char block[kBlockBytes];
    for (int i = 0; i < kBlockBytes; ++i)
        block[i] = static_cast<unsigned char>(i * 7);
    unsigned char read_back[kBlockBytes];
    int counter = 0;
    const int counter_bytes = AreaLength(hk::acCounter);
    std::vector<Row> rows;
    rows.push_back({"hk_read_block 100 bytes",
                    [&] { return lib.hk_read_block(read_back, kReadPassword, 1, 1, kBlockBytes) == 1; },
                    PasswordCheck(hk::acReadPwd) + FamilyRead(kBlockBytes),
                    {}});
    rows.push_back({"hk_get_count",
                    [&] { return lib.hk_get_count(&counter, kReadPassword) == 1; },
                    PasswordCheck(hk::acReadPwd) + FamilyRead(counter_bytes),
                    {}});
    // Read and write of the counter within one open of the key.
    rows.push_back({"hk_inc_count",
                    [&] { return lib.hk_inc_count(1, kWritePassword) == 1; },
                    PasswordCheck(hk::acWritePwd) + FamilyRead(counter_bytes) + FamilyWrite(counter_bytes),
                    {}});
    rows.push_back({"hk_write_block 100 bytes",
                    [&] { return lib.hk_write_block(block, kWritePassword, 1, 1, kBlockBytes) == 1; },
                    PasswordCheck(hk::acWritePwd) + FamilyWrite(kBlockBytes),
                    {}});

    int status = 0;
    if (!CheckReportCounts(rows, trace_path)) {
        status = 1;
    } else {
        // The same calls through hkserver, whose key is traced in its own
        // process: the server runs the same local forms.
        if (with_server) {
            const size_t local_rows = rows.size();
            const hk::HkLibrary& k = net;
            rows.push_back({"hk_read_block 100 bytes",
                            [&] { return k.hk_read_block(read_back, kReadPassword, 1, 1, kBlockBytes) == 1; },
                            rows[0].reports,
                            {},
                            true});
            rows.push_back({"hk_get_count",
                            [&] { return k.hk_get_count(&counter, kReadPassword) == 1; },
                            rows[1].reports,
                            {},
                            true});
            rows.push_back(
                {"hk_inc_count", [&] { return k.hk_inc_count(1, kWritePassword) == 1; }, rows[2].reports, {}, true});
            rows.push_back({"hk_write_block 100 bytes",
                            [&] { return k.hk_write_block(block, kWritePassword, 1, 1, kBlockBytes) == 1; },
                            rows[3].reports,
                            {},
                            true});
            if (rows.size() != 2 * local_rows)
                return 1;
        }
        hkbench::Measure<std::milli>(rows, count);
        std::printf("%-26s %-9s %7s %9s %9s %9s %8s %11s\n", "operation", "path", "out+in", "least ms", "mean ms",
                    "p99 ms", "ops/s", "mean/least");
        for (Row& r : rows) {
            std::vector<double>& ms = r.samples.latency;
            std::sort(ms.begin(), ms.end());
            const double mean = r.samples.seconds * 1000 / ms.size();
            const std::string reports = std::to_string(r.reports.out) + "+" + std::to_string(r.reports.in);
            std::printf("%-26s %-9s %7s %9.1f %9.2f %9.2f %8.1f %11.3f\n", r.name.c_str(),
                        r.through_server ? "hkserver" : "local", reports.c_str(), r.reports.LeastMs(), mean,
                        ms[ms.size() * 99 / 100], 1000 / mean, mean / r.reports.LeastMs());
        }
        if (with_server) {
            const size_t n = rows.size() / 2;
            std::printf("%-26s %18s\n", "operation", "hkserver/local");
            for (size_t i = 0; i < n; ++i)
                std::printf("%-26s %18.3f\n", rows[i].name.c_str(),
                            rows[n + i].samples.seconds / rows[i].samples.seconds);
        }
        std::printf(
            "(%d operations each.  least: reports x 1 ms on the key's 1 ms bus frames (family 4 needs no\n"
            " pauses); report counts checked against the key's trace.  The key also saves its image after\n"
            " every stored report, which is counted in the mean.%s)\n",
            count,
            with_server ? "  hkserver: the same call from the\n network library over loopback, one client, to the "
                          "server's own virtual key"
                        : "");
    }

    if (with_server)
        net.hk_logout();
    net.Unload();
    lib.Unload();
    return status;
}
