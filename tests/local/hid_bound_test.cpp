// The release HID backend's waits are bounded, shown against a peer that
// stops taking or sending reports: a pipe whose other end stops reading
// (a FIFO natively, an overlapped named pipe on Windows, which the backend
// opens by path as it opens a HID device).  A write that the peer does not
// take fails after about the write limit and the transport closes the key;
// once the peer reads again a new key works, and its bytes arrive exactly.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "hid_transport.h"

namespace {

using Clock = std::chrono::steady_clock;

double TimeScale() {
    const char* s = std::getenv("HK_TEST_TIME_SCALE");
    const double scale = s != nullptr ? std::atof(s) : 1.0;
    return scale >= 1.0 ? scale : 1.0;
}

// The other end of the pipe, playing a key whose endpoint stops being
// served.  The backend's "device" is the pipe's path.  On Windows each of the
// key's two handles gets a pipe instance of its own: the peer reads output
// reports from the write handle's and sends input reports on the read
// handle's.  A FIFO has one buffer for both.
class Peer {
public:
    Peer() {
#ifdef _WIN32
        path_ = "\\\\.\\pipe\\hk-bound-test-" + std::to_string(GetCurrentProcessId());
#else
        char dir[] = "/tmp/hk-bound-XXXXXX";
        if (mkdtemp(dir) != nullptr) {
            dir_ = dir;
            path_ = dir_ + "/key";
            if (mkfifo(path_.c_str(), 0600) == 0)
                fd_ = open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            // The smallest pipe the kernel keeps: a page.
            if (fd_ >= 0)
                fcntl(fd_, F_SETPIPE_SZ, 4096);
        }
#endif
    }
    ~Peer() {
#ifdef _WIN32
        CloseInstances();
#else
        if (fd_ >= 0)
            close(fd_);
        if (!path_.empty())
            unlink(path_.c_str());
        if (!dir_.empty())
            rmdir(dir_.c_str());
#endif
    }
#ifndef _WIN32
    bool Ready() const {
        return fd_ >= 0;
    }
#else
    bool Ready() const {
        return true;
    }
#endif

    // Opens the key on the pipe as discovery does: the write handle, then
    // the read handle.
    hk::LocalKeyState OpenKey() {
        hk::LocalKeyState key{};
#ifdef _WIN32
        CloseInstances();
        from_key_ = NewInstance();
        key.KeyWriteHandle = hk::kHidBackend.open(path_, false);
        to_key_ = NewInstance();
        key.KeyReadHandle = hk::kHidBackend.open(path_, true);
#else
        key.KeyWriteHandle = hk::kHidBackend.open(path_, false);
        key.KeyReadHandle = hk::kHidBackend.open(path_, true);
#endif
        key.OutReportLength = 9;
        key.InReportLength = 9;
        return key;
    }

    // Everything the key has written and the pipe holds, taken off it.
    std::vector<uint8_t> Drain() {
        std::vector<uint8_t> got;
        uint8_t chunk[4096];
        for (;;) {
#ifdef _WIN32
            DWORD available = 0;
            if (!PeekNamedPipe(from_key_, nullptr, 0, nullptr, &available, nullptr) || available == 0)
                break;
            const DWORD want = available < sizeof chunk ? available : sizeof chunk;
            DWORD n = 0;
            if (!Transfer(from_key_, false, chunk, want, &n) || n == 0)
                break;
#else
            const ssize_t n = read(fd_, chunk, sizeof chunk);
            if (n <= 0)
                break;
#endif
            got.insert(got.end(), chunk, chunk + n);
        }
        return got;
    }

    // An input report as the key sends it: on a FIFO, as from a device that
    // numbers no reports (the backend puts the ID byte 0 in front).
    bool Send(const std::vector<uint8_t>& report) {
#ifdef _WIN32
        DWORD n = 0;
        return Transfer(to_key_, true, const_cast<uint8_t*>(report.data()), static_cast<DWORD>(report.size()), &n) &&
               n == report.size();
#else
        return write(fd_, report.data() + 1, report.size() - 1) == static_cast<ssize_t>(report.size() - 1);
#endif
    }

private:
    std::string path_;
#ifdef _WIN32
    // Small buffers, so a few reports fill them and the next write waits.
    HANDLE NewInstance() {
        return CreateNamedPipeA(path_.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, 64, 64, 0,
                                nullptr);
    }
    void CloseInstances() {
        for (HANDLE* h : {&from_key_, &to_key_}) {
            if (*h != INVALID_HANDLE_VALUE)
                CloseHandle(*h);
            *h = INVALID_HANDLE_VALUE;
        }
    }
    static bool Transfer(HANDLE pipe, bool write, uint8_t* bytes, DWORD count, DWORD* n) {
        OVERLAPPED o{};
        o.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        const BOOL started =
            write ? WriteFile(pipe, bytes, count, nullptr, &o) : ReadFile(pipe, bytes, count, nullptr, &o);
        const bool ok = (started || GetLastError() == ERROR_IO_PENDING) && GetOverlappedResult(pipe, &o, n, TRUE);
        CloseHandle(o.hEvent);
        return ok;
    }
    HANDLE from_key_ = INVALID_HANDLE_VALUE;
    HANDLE to_key_ = INVALID_HANDLE_VALUE;
#else
    std::string dir_;
    int fd_ = -1;
#endif
};

// Descriptors this process has open (natively), to see that a write left
// stuck gives its descriptor back once it comes back.
size_t OpenDescriptors() {
#ifdef _WIN32
    return 0;
#else
    size_t n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr)
            ++n;
        closedir(d);
    }
    return n;
#endif
}

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

TEST(HidBound, AWriteThePeerDoesNotTakeFailsInAboutASecondAndClosesTheKey) {
    Peer peer;
    ASSERT_TRUE(peer.Ready());
    const size_t descriptors = OpenDescriptors();
    hk::LocalKeyState key = peer.OpenKey();
    ASSERT_NE(key.KeyWriteHandle, 0);
    ASSERT_NE(key.KeyReadHandle, 0);
    // Reports go into the pipe until it is full; the next one is not taken.
    double failed_after = -1;
    int written = 0;
    for (; written < 100000; ++written) {
        for (int i = 1; i < 9; ++i)
            key.OutReport[i] = static_cast<uint8_t>(written + i);
        const Clock::time_point start = Clock::now();
        if (!hk::hid_write_report(key)) {
            failed_after = Seconds(Clock::now() - start);
            break;
        }
    }
    ASSERT_GE(failed_after, 0) << "every write was taken";
    EXPECT_GE(written, 1);
    EXPECT_GE(failed_after, 0.9 * hk::kWriteTimeoutMs / 1000.0);
    EXPECT_LT(failed_after, hk::kWriteTimeoutMs / 1000.0 + 1.5 * TimeScale());
    EXPECT_EQ(key.KeyWriteHandle, 0) << "the transport closes a key that does not take its report";
    EXPECT_EQ(key.KeyReadHandle, 0);

    // The peer reads again: what was taken arrives whole, report ID first.
    const std::vector<uint8_t> taken = peer.Drain();
    ASSERT_GE(taken.size(), 9u * written);
    for (int r = 0; r < written; ++r) {
        ASSERT_EQ(taken[9u * r], 0) << "report " << r;
        for (int i = 1; i < 9; ++i)
            ASSERT_EQ(taken[9u * r + i], static_cast<uint8_t>(r + i)) << "report " << r << " byte " << i;
    }
    // A write left stuck natively comes back once the peer reads, and its
    // descriptor goes then.
    const Clock::time_point until = Clock::now() + std::chrono::seconds(10);
    while (OpenDescriptors() > descriptors && Clock::now() < until) {
        peer.Drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(OpenDescriptors(), descriptors);

    // The next key works.
    peer.Drain();
    hk::LocalKeyState again = peer.OpenKey();
    const uint8_t bytes[9] = {0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    std::memcpy(again.OutReport, bytes, sizeof bytes);
    again.OutReport[0] = 0x5A;  // the transport sends report ID 0 whatever the buffer held
    ASSERT_TRUE(hk::hid_write_report(again));
    const std::vector<uint8_t> arrived = peer.Drain();
    EXPECT_EQ(arrived, std::vector<uint8_t>(bytes, bytes + 9));
    hk::hid_close_key(again);
}

TEST(HidBound, AReadWaitsAboutASecondAndTakesAReportThatCame) {
    Peer peer;
    ASSERT_TRUE(peer.Ready());
    hk::LocalKeyState key = peer.OpenKey();
    ASSERT_NE(key.KeyReadHandle, 0);
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(hk::hid_read_report(key));
    const double waited = Seconds(Clock::now() - start);
    EXPECT_GE(waited, 0.9 * hk::kReadTimeoutMs / 1000.0);
    EXPECT_LT(waited, hk::kReadTimeoutMs / 1000.0 + 1.5 * TimeScale());
    EXPECT_EQ(key.KeyReadHandle, 0) << "the transport closes a key that sends nothing in time";
    EXPECT_EQ(key.KeyWriteHandle, 0);

    hk::LocalKeyState again = peer.OpenKey();
    const std::vector<uint8_t> report = {0, 9, 8, 7, 6, 5, 4, 3, 2};
    ASSERT_TRUE(peer.Send(report));
    ASSERT_TRUE(hk::hid_read_report(again));
    EXPECT_EQ(std::vector<uint8_t>(again.InReport, again.InReport + 9), report);
    hk::hid_close_key(again);
}

}  // namespace
