// The HID seam: everything the key transport needs from the operating system,
// written down as one table of operations.  Exactly one backend is linked into
// a build (hid_win32.cpp, hid_linux.cpp, or the virtual key's vkey/hid_virtual.cpp in test flavours);
// the build picks it.  Matching rules, the enumeration cursor and the handle
// slots live above the seam (hid_transport.cpp) and are never repeated here.
//
// All members are mandatory.  None throws; every failure is a return value.
// Handles are opaque nonzero integers; 0 never names an open handle, so a
// backend maps its own "invalid handle" value to 0 at the call that made it.
//
// A handle owns everything its transfers need (the OS handle, and where the
// OS wants them its event, overlapped record and a report buffer of its
// own), so two handles, or two libraries in one process, never share I/O
// state.  A handle is used by one thread at a time with at most one transfer
// in flight: the thread that opened it, or whichever thread the caller hands
// it to.  Every wait on the device is bounded: a transfer that the OS cannot
// finish in time is cancelled, and one that it cannot even cancel is left to
// the handle's own buffers, never to the caller's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace hk {

using HidHandle = intptr_t;

enum class HidReadOutcome {
    kReport,      // one input report was stored
    kTimeout,     // nothing arrived in time; no read is left outstanding
    kGone,        // the device has gone away; no report will ever arrive on this handle
    kWaitFailed,  // the wait itself failed; the handle may still work
};

struct HidBackend {
    // Takes a snapshot of the HID device interfaces present now.  Returns an
    // opaque list for interface_path and close_list, or nullptr when the
    // system could not be asked (no interface is then examined).
    void* (*open_list)();

    // Device path of interface `index` of the list.  Returns false when the
    // list has no interface with that index (the walk has reached its end).
    // Returns true with an empty path when the interface exists but its path
    // cannot be obtained; opening it then fails and it is passed over.
    bool (*interface_path)(void* list, unsigned index, std::string* path);

    // Releases a list from open_list.  Paths already returned stay valid.
    void (*close_list)(void* list);

    // Opens a device path for reading and writing, shared with other openers.
    // for_reading false: the handle for attributes, capabilities and
    // output-report writes.  for_reading true: the handle for input-report
    // reads.  Returns 0 when the path cannot be opened.
    HidHandle (*open)(const std::string& path, bool for_reading);

    // Closes a handle from open and frees its state.  Never called with 0.
    // Does not wait for a transfer the OS could not cancel.
    void (*close)(HidHandle handle);

    // Vendor and product ID of the device.  False when they cannot be read.
    bool (*get_attributes)(HidHandle handle, uint16_t* vendor_id, uint16_t* product_id);

    // Input and output report lengths in bytes, each including the report ID
    // byte, as the device's capabilities declare them.  False on failure.
    bool (*get_caps)(HidHandle handle, uint16_t* input_length, uint16_t* output_length);

    // Writes one output report of exactly `length` bytes (report ID first),
    // waiting at most `timeout_ms` for the device to take it.  False when the
    // write failed or did not finish in time; a write cut short by the time
    // limit has been cancelled (or, where the OS cannot cancel it, left to
    // finish on the handle's own copy of the report) before this returns.
    bool (*write)(HidHandle handle, const uint8_t* report, size_t length, int timeout_ms);

    // Reads one input report into `report` (capacity `length`; report ID in
    // byte 0, also for devices that number no reports), waiting at most
    // `timeout_ms`.  On any outcome but kReport the contents of `report` are
    // unspecified, and a read cut short by the time limit has been cancelled
    // before this returns; a report that arrived while it was being cancelled
    // is handed over (kReport), not lost.
    HidReadOutcome (*read)(HidHandle handle, uint8_t* report, size_t length, int timeout_ms);

    // Discards the input reports queued on this handle.  False on failure.
    bool (*flush)(HidHandle handle);

    // After open failed on `path`: true when the OS refused this user access
    // to the device (on Linux EACCES on the hidraw node), with its vendor and
    // product ID read without opening it, so a key that is there but may not
    // be used can be told from no key.  False for any other failure and where
    // the OS cannot tell.
    bool (*access_denied)(const std::string& path, uint16_t* vendor_id, uint16_t* product_id);
};

// The backend of this build.
extern const HidBackend kHidBackend;

// The name each backend file gives its table.  Only the key server compiles
// the OS backend and the virtual key side by side under other names, and
// defines kHidBackend itself to pick one of them at start-up.
#ifndef HK_HID_BACKEND_NAME
#define HK_HID_BACKEND_NAME kHidBackend
#endif

}  // namespace hk
