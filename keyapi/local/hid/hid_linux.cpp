// Linux backend of the HID seam: hidraw device nodes.
#include <dirent.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "hid_backend.h"
#include "hid_linux.h"
#include "hid_path_list.h"

namespace hk {
namespace {

// hidraw's write returns only once the driver is done with the report
// (usbhid waits up to five seconds for a device that keeps refusing it), and
// no flag makes it return sooner.  So a handle's output reports go through a
// thread of its own, started at its first write, and the caller waits for it
// at most its time limit.  A write still stuck then is left to that thread:
// it owns its copy of the report and the descriptor, and closes the
// descriptor itself once the write comes back.
struct Writer {
    explicit Writer(int descriptor) : fd(descriptor) {}
    std::mutex mutex;
    std::condition_variable changed;
    const int fd;
    std::vector<uint8_t> report;
    bool pending = false;  // a report is being written
    bool ok = false;       // how the last write went
    bool closing = false;  // the handle is closed: end, and close fd if the last write is stuck

    void Run() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return pending || closing; });
            if (!pending)
                return;  // closed while idle: the handle closes fd
            lock.unlock();
            ssize_t n;
            do
                n = ::write(fd, report.data(), report.size());
            while (n < 0 && errno == EINTR);
            lock.lock();
            ok = n == static_cast<ssize_t>(report.size());
            pending = false;
            changed.notify_all();
            if (closing) {
                ::close(fd);  // the handle was closed while this write was stuck
                return;
            }
        }
    }
};

// An open handle: its descriptor, whether its device numbers its reports
// (hidraw hands reports of unnumbered devices over without the ID byte,
// which the seam's readers expect in byte 0), and its writer.
struct Device {
    int fd = -1;
    bool numbered = false;
    std::shared_ptr<Writer> writer;  // from the first write on, with its thread
    std::thread thread;
};

Device* ToDevice(HidHandle handle) {
    return reinterpret_cast<Device*>(handle);
}
int ToFd(HidHandle handle) {
    return ToDevice(handle)->fd;
}

// /dev/hidraw<N> in numeric order, so the walk is stable between calls.
void* OpenList() {
    DIR* dir = opendir("/dev");
    if (dir == nullptr)
        return nullptr;
    std::vector<std::pair<unsigned long, std::string>> found;
    while (dirent* e = readdir(dir)) {
        if (std::strncmp(e->d_name, "hidraw", 6) != 0)
            continue;
        char* end = nullptr;
        const unsigned long n = std::strtoul(e->d_name + 6, &end, 10);
        if (end == e->d_name + 6 || *end != '\0')
            continue;
        found.emplace_back(n, std::string("/dev/") + e->d_name);
    }
    closedir(dir);
    std::sort(found.begin(), found.end());
    auto* list = new HidPathList;
    for (auto& f : found)
        list->paths.push_back(f.second);
    return list;
}

bool ReadDescriptor(int fd, hidraw_report_descriptor* desc) {
    int size = 0;
    if (ioctl(fd, HIDIOCGRDESCSIZE, &size) < 0 || size <= 0 || size > HID_MAX_DESCRIPTOR_SIZE)
        return false;
    desc->size = static_cast<uint32_t>(size);
    return ioctl(fd, HIDIOCGRDESC, desc) >= 0;
}

HidHandle Open(const std::string& path, bool for_reading) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (for_reading ? O_NONBLOCK : 0));
    if (fd < 0)
        return 0;
    auto* d = new Device;
    d->fd = fd;
    if (for_reading) {
        hidraw_report_descriptor desc{};
        d->numbered = ReadDescriptor(fd, &desc) && SummariseReportDescriptor(desc.value, desc.size).numbered;
    }
    return reinterpret_cast<HidHandle>(d);
}

void Close(HidHandle handle) {
    std::unique_ptr<Device> d(ToDevice(handle));
    bool stuck = false;
    if (d->writer) {
        Writer& w = *d->writer;
        {
            std::lock_guard<std::mutex> lock(w.mutex);
            w.closing = true;
            stuck = w.pending;
            w.changed.notify_all();
        }
        // The thread waits with nothing to do, or in a write that may not
        // come back for seconds: only the first is waited for.
        if (stuck)
            d->thread.detach();  // it holds its own reference to the writer
        else
            d->thread.join();
    }
    if (!stuck)
        ::close(d->fd);
}

bool GetAttributes(HidHandle handle, uint16_t* vendor_id, uint16_t* product_id) {
    hidraw_devinfo info{};
    if (ioctl(ToFd(handle), HIDIOCGRAWINFO, &info) < 0)
        return false;
    *vendor_id = static_cast<uint16_t>(info.vendor);
    *product_id = static_cast<uint16_t>(info.product);
    return true;
}

bool GetCaps(HidHandle handle, uint16_t* input_length, uint16_t* output_length) {
    hidraw_report_descriptor desc{};
    if (!ReadDescriptor(ToFd(handle), &desc))
        return false;
    const ReportDescriptorSummary s = SummariseReportDescriptor(desc.value, desc.size);
    *input_length = static_cast<uint16_t>(std::min<size_t>(s.input, 0xFFFF));
    *output_length = static_cast<uint16_t>(std::min<size_t>(s.output, 0xFFFF));
    return true;
}

bool Write(HidHandle handle, const uint8_t* report, size_t length, int timeout_ms) {
    Device& d = *ToDevice(handle);
    if (!d.writer) {
        try {
            auto writer = std::make_shared<Writer>(d.fd);
            d.thread = std::thread([writer] { writer->Run(); });
            d.writer = std::move(writer);
        } catch (...) {
            return false;  // no thread to be had: the write fails like any other
        }
    }
    Writer& w = *d.writer;
    std::unique_lock<std::mutex> lock(w.mutex);
    if (w.pending)
        return false;  // the last write is still stuck
    w.report.assign(report, report + length);
    w.pending = true;
    w.changed.notify_all();
    const bool done = w.changed.wait_for(lock, std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms),
                                         [&w] { return !w.pending; });
    return done && w.ok;
}

HidReadOutcome Read(HidHandle handle, uint8_t* report, size_t length, int timeout_ms) {
    const int fd = ToFd(handle);
    const bool numbered = ToDevice(handle)->numbered;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        // poll rather than a blocking read: a removed device is reported as
        // POLLHUP/POLLERR even where a read would not return.
        const int r = poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return HidReadOutcome::kWaitFailed;
        if (r == 0)
            return HidReadOutcome::kTimeout;
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL))
            return HidReadOutcome::kGone;
        uint8_t* into = numbered ? report : report + 1;
        const size_t room = numbered ? length : length - 1;
        const ssize_t n = ::read(fd, into, room);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n < 0)
            return errno == ENODEV ? HidReadOutcome::kGone : HidReadOutcome::kWaitFailed;
        if (!numbered)
            report[0] = 0;
        if (static_cast<size_t>(n) < room)
            std::memset(into + n, 0, room - static_cast<size_t>(n));
        return HidReadOutcome::kReport;
    }
}

bool AccessDenied(const std::string& path, uint16_t* vendor_id, uint16_t* product_id) {
    // As open judges: the effective user and groups.
    if (faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) == 0 || (errno != EACCES && errno != EPERM))
        return false;
    // The IDs from sysfs, which anyone may read: HID_ID=BUS:VENDOR:PRODUCT.
    const std::string::size_type slash = path.find_last_of('/');
    const std::string uevent = "/sys/class/hidraw/" + path.substr(slash + 1) + "/device/uevent";
    FILE* f = std::fopen(uevent.c_str(), "r");
    if (f == nullptr)
        return false;
    char line[256];
    bool found = false;
    unsigned bus = 0, vendor = 0, product = 0;
    while (!found && std::fgets(line, sizeof line, f) != nullptr)
        found = std::sscanf(line, "HID_ID=%x:%x:%x", &bus, &vendor, &product) == 3;
    std::fclose(f);
    *vendor_id = static_cast<uint16_t>(vendor);
    *product_id = static_cast<uint16_t>(product);
    return found;
}

bool Flush(HidHandle handle) {
    // hidraw has no flush: read what is queued without ever blocking.
    uint8_t discard[4096];
    pollfd p{ToFd(handle), POLLIN, 0};
    for (int i = 0; i < 1024 && poll(&p, 1, 0) > 0 && (p.revents & POLLIN); ++i) {
        if (::read(ToFd(handle), discard, sizeof discard) <= 0)
            break;
    }
    return true;
}

}  // namespace

ReportDescriptorSummary SummariseReportDescriptor(const uint8_t* value, size_t size) {
    ReportDescriptorSummary s;
    std::map<uint32_t, size_t> in_bits, out_bits;
    uint32_t report_size = 0, report_count = 0, report_id = 0;
    std::vector<uint32_t> stack;  // Push/Pop of the three globals followed here
    for (size_t i = 0; i < size;) {
        const uint8_t prefix = value[i];
        if (prefix == 0xFE) {  // long item: skip it whole
            if (i + 1 >= size)
                break;
            i += 3u + value[i + 1];
            continue;
        }
        const size_t data_size = (prefix & 3) == 3 ? 4 : (prefix & 3);
        if (i + 1 + data_size > size)
            break;  // an item cut off by the end of the descriptor
        uint32_t data = 0;
        for (size_t b = 0; b < data_size; ++b)
            data |= static_cast<uint32_t>(value[i + 1 + b]) << (8 * b);
        switch (prefix & 0xFC) {
            case 0x74:
                report_size = data;
                break;
            case 0x94:
                report_count = data;
                break;
            case 0x84:
                report_id = data;
                s.numbered = true;
                break;
            case 0x80:
                in_bits[report_id] += static_cast<size_t>(report_size) * report_count;
                break;
            case 0x90:
                out_bits[report_id] += static_cast<size_t>(report_size) * report_count;
                break;
            case 0xA4:
                stack.insert(stack.end(), {report_size, report_count, report_id});
                break;
            case 0xB4:
                if (stack.size() >= 3) {
                    report_id = stack.back();
                    stack.pop_back();
                    report_count = stack.back();
                    stack.pop_back();
                    report_size = stack.back();
                    stack.pop_back();
                }
                break;
            default:
                break;
        }
        i += 1 + data_size;
    }
    // Like the Windows capabilities: the longest report of each direction,
    // plus the report ID byte that every report carries on the seam.
    for (auto& r : in_bits)
        s.input = std::max(s.input, (r.second + 7) / 8 + 1);
    for (auto& r : out_bits)
        s.output = std::max(s.output, (r.second + 7) / 8 + 1);
    return s;
}

extern const HidBackend HK_HID_BACKEND_NAME;
const HidBackend HK_HID_BACKEND_NAME = {
    OpenList, HidPathListInterface, HidPathListClose, Open, Close, GetAttributes, GetCaps, Write, Read,
    Flush,    AccessDenied,
};

}  // namespace hk
