// hkvkey_uhid: puts a virtual key into a Linux kernel's HID stack through
// /dev/uhid, so the library's hidraw backend meets the kernel's own code.
//
//   hkvkey_uhid IMAGE [--trace FILE] [--ready FILE] [--faults TEXT]
//
// The device has the image's vendor and product ID and a vendor-page report
// descriptor with the image's report lengths (no report IDs, as the key has
// none).  Every UHID_OUTPUT goes to the key model; every input report the
// model sends goes back with UHID_INPUT2.  SIGUSR1 pulls the key (UHID_DESTROY),
// SIGUSR2 plugs it in again; SIGTERM and SIGINT end the program.  --ready names
// a file written once the device exists (again after each replug), for the
// scripts that wait for it.  --faults takes the model's faults as text
// (VirtualKey::ApplyFaults); a key the model unplugs ("unplug-after=N") leaves
// the kernel at that moment, so a pull lands at a chosen report.
#include <fcntl.h>
#include <linux/uhid.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kernel_bridge.h"
#include "virtual_key.h"

namespace {

using hk::vkey::g_pull;
using hk::vkey::g_replug;
using hk::vkey::g_stop;

bool Send(int fd, const uhid_event& ev) {
    for (;;) {
        const ssize_t n = write(fd, &ev, sizeof ev);
        if (n < 0 && errno == EINTR)
            continue;
        if (n != static_cast<ssize_t>(sizeof ev)) {
            std::fprintf(stderr, "hkvkey_uhid: write to /dev/uhid: %s\n", std::strerror(errno));
            return false;
        }
        return true;
    }
}

bool Create(int fd, const hk::vkey::KeyImage& image) {
    uhid_event ev{};
    ev.type = UHID_CREATE2;
    std::snprintf(reinterpret_cast<char*>(ev.u.create2.name), sizeof ev.u.create2.name, "virtual key %04x:%04x",
                  image.vendor_id, image.product_id);
    const std::vector<uint8_t> desc = hk::vkey::BridgeDescriptor(image.input_length, image.output_length);
    std::memcpy(ev.u.create2.rd_data, desc.data(), desc.size());
    ev.u.create2.rd_size = static_cast<uint16_t>(desc.size());
    ev.u.create2.bus = BUS_USB;
    ev.u.create2.vendor = image.vendor_id;
    ev.u.create2.product = image.product_id;
    return Send(fd, ev);
}

// The key has no feature reports: a request for one is answered with an
// error.  Both replies start with the request's id and the error.
void Refuse(int fd, uint32_t reply_type, uint32_t id) {
    uhid_event reply{};
    reply.type = reply_type;
    reply.u.set_report_reply.id = id;
    reply.u.set_report_reply.err = EIO;
    Send(fd, reply);
}

bool Destroy(int fd) {
    uhid_event ev{};
    ev.type = UHID_DESTROY;
    return Send(fd, ev);
}

}  // namespace

int main(int argc, char** argv) {
    hk::vkey::BridgeOptions options;
    if (!hk::vkey::ParseBridgeOptions(argc, argv, "hkvkey_uhid", &options))
        return 2;
    hk::vkey::VirtualKey key(options.image);
    if (const int failed = hk::vkey::StartBridgeKey(options, "hkvkey_uhid", &key))
        return failed;
    const int fd = open("/dev/uhid", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "hkvkey_uhid: /dev/uhid: %s\n", std::strerror(errno));
        return 1;
    }
    // The kernel takes every write to a uhid device at once, so the key sees
    // the library's paced writes only as soon as this program reads them.
    hk::vkey::TakeBridgeSignals();

    if (!Create(fd, key.Image()))
        return 1;
    hk::vkey::MarkBridgeReady(options.ready);
    bool present = true;
    // The model's queue stands for the kernel's hidraw readers: it exists
    // while the device is open (UHID_OPEN .. UHID_CLOSE), so reports the key
    // sends while nobody listens are lost, as they are on a real bus.
    bool open_queue = false;
    uint32_t queue = 0;
    std::vector<uint8_t> report(key.Image().input_length);
    while (!g_stop) {
        if (g_pull) {
            g_pull = 0;
            if (present) {
                key.Unplug();
                Destroy(fd);
                present = false;
                open_queue = false;
            }
        }
        if (g_replug) {
            g_replug = 0;
            if (!present) {
                key.Replug();
                if (!Create(fd, key.Image()))
                    return 1;
                present = true;
                hk::vkey::MarkBridgeReady(options.ready);
            }
        }
        // The family-1 stream needs the key's clock to run: a short wait.
        pollfd p{fd, POLLIN, 0};
        const int r = poll(&p, 1, open_queue ? 1 : 50);
        if (r < 0 && errno != EINTR) {
            std::fprintf(stderr, "hkvkey_uhid: poll: %s\n", std::strerror(errno));
            return 1;
        }
        if (r > 0 && (p.revents & POLLIN)) {
            uhid_event ev{};
            const ssize_t n = read(fd, &ev, sizeof ev);
            if (n > 0) {
                switch (ev.type) {
                    case UHID_OPEN:
                        if (!open_queue) {
                            queue = key.OpenQueue();
                            open_queue = true;
                        }
                        break;
                    case UHID_CLOSE:
                        if (open_queue) {
                            key.CloseQueue(queue);
                            open_queue = false;
                        }
                        break;
                    case UHID_OUTPUT:
                        key.ReceiveOutput(ev.u.output.data, ev.u.output.size);
                        if (!key.Plugged() && present) {
                            Destroy(fd);
                            present = false;
                            open_queue = false;
                        }
                        break;
                    case UHID_GET_REPORT:
                        Refuse(fd, UHID_GET_REPORT_REPLY, ev.u.get_report.id);
                        break;
                    case UHID_SET_REPORT:
                        Refuse(fd, UHID_SET_REPORT_REPLY, ev.u.set_report.id);
                        break;
                    default:  // START, STOP and the rest need no answer
                        break;
                }
            }
        }
        while (open_queue && present && key.NextInput(queue, report.data(), report.size(), 0)) {
            uhid_event ev{};
            ev.type = UHID_INPUT2;
            // The key sends no report ID, so hidraw sees the report without it.
            ev.u.input2.size = static_cast<uint16_t>(report.size() - 1);
            std::memcpy(ev.u.input2.data, report.data() + 1, report.size() - 1);
            if (!Send(fd, ev))
                return 1;
        }
    }
    if (present)
        Destroy(fd);
    close(fd);
    return 0;
}
