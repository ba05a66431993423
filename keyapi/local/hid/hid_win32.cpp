// Windows backend of the HID seam: SetupAPI for the present HID interfaces,
// HID.DLL for attributes and capabilities, overlapped kernel file handles for
// reports, each transfer waited for with a limit.
#include <windows.h>
// windows.h first: the HID and SetupAPI headers rely on its types.  mingw's
// hidsdi.h declares the HID.DLL functions without C linkage of its own.
extern "C" {
#include <hidsdi.h>
}
#include <setupapi.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "hid_backend.h"

namespace hk {
namespace {

// An open handle: the file handle, and the event, overlapped record and
// report buffer of the one transfer it may have in flight.  Every transfer,
// read or write, is overlapped and waited for with a limit, so a key that
// stops taking or sending reports costs its caller a bounded wait, never a
// hung thread.  The transfer works on the device's own buffer rather than
// the caller's: a transfer that could not even be cancelled in time may
// still finish later, into memory that stays the device's.
struct Device {
    HANDLE file = INVALID_HANDLE_VALUE;
    HANDLE event = nullptr;  // manual reset; reset as each transfer starts
    OVERLAPPED overlapped{};
    std::vector<uint8_t> buffer;
    bool abandoned = false;  // a transfer the OS did not give back: the record and buffer outlive the handle
};

// After a cancel, how long the OS has to give the transfer back.
constexpr DWORD kCancelWaitMs = 1000;

Device* ToDevice(HidHandle h) {
    return reinterpret_cast<Device*>(h);
}

HANDLE ToWin(HidHandle h) {
    return ToDevice(h)->file;
}

enum class Io { kDone, kTimeout, kGone, kFailed };

Io FromError(DWORD error) {
    return error == ERROR_DEVICE_NOT_CONNECTED ? Io::kGone : Io::kFailed;
}

// One overlapped transfer of `length` bytes of the device's buffer, waited
// for at most `timeout_ms`.  On kDone `*got` holds the bytes moved.
Io Transfer(Device& d, bool write, DWORD length, int timeout_ms, DWORD* got) {
    *got = 0;
    if (d.abandoned)
        return Io::kFailed;  // the last transfer is still the OS's
    ResetEvent(d.event);
    d.overlapped = OVERLAPPED{};
    d.overlapped.hEvent = d.event;
    const BOOL started = write ? WriteFile(d.file, d.buffer.data(), length, nullptr, &d.overlapped)
                               : ReadFile(d.file, d.buffer.data(), length, nullptr, &d.overlapped);
    if (!started && GetLastError() != ERROR_IO_PENDING)
        return FromError(GetLastError());  // never started: nothing to collect
    const DWORD wait = WaitForSingleObject(d.event, static_cast<DWORD>(timeout_ms < 0 ? 0 : timeout_ms));
    if (wait != WAIT_OBJECT_0) {
        // Out of time (or the wait failed): cancel, then collect the
        // transfer before its record and buffer are used again.  It may have
        // finished between the wait and the cancel; then it counts.
        CancelIoEx(d.file, &d.overlapped);
        if (WaitForSingleObject(d.event, kCancelWaitMs) != WAIT_OBJECT_0) {
            d.abandoned = true;
            return wait == WAIT_TIMEOUT ? Io::kTimeout : Io::kFailed;
        }
    }
    if (GetOverlappedResult(d.file, &d.overlapped, got, FALSE))
        return Io::kDone;
    const DWORD error = GetLastError();
    if (error == ERROR_OPERATION_ABORTED)
        return wait == WAIT_TIMEOUT ? Io::kTimeout : Io::kFailed;
    return FromError(error);
}

struct List {
    HDEVINFO set;
    GUID guid;
};

void* OpenList() {
    GUID guid;
    HidD_GetHidGuid(&guid);
    const HDEVINFO set = SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE)
        return nullptr;
    return new List{set, guid};
}

bool InterfacePath(void* list, unsigned index, std::string* path) {
    List* l = static_cast<List*>(list);
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    if (!SetupDiEnumDeviceInterfaces(l->set, nullptr, &l->guid, index, &data))
        return false;
    path->clear();
    // First call learns the size of the detail, the second fills it.
    DWORD size = 0;
    SetupDiGetDeviceInterfaceDetailA(l->set, &data, nullptr, 0, &size, nullptr);
    if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A))
        return true;
    auto* detail = static_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(std::malloc(size));
    if (detail == nullptr)
        return true;
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    if (SetupDiGetDeviceInterfaceDetailA(l->set, &data, detail, size, nullptr, nullptr))
        *path = detail->DevicePath;
    std::free(detail);
    return true;
}

void CloseList(void* list) {
    List* l = static_cast<List*>(list);
    SetupDiDestroyDeviceInfoList(l->set);
    delete l;
}

HidHandle Open(const std::string& path, bool /*for_reading*/) {
    // Both handles are overlapped, so that reports in either direction can
    // be waited for with a limit; attributes, capabilities and the flush are
    // answered at once on either.
    const HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE || h == nullptr)
        return 0;
    const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr) {
        CloseHandle(h);
        return 0;
    }
    auto* d = new Device;
    d->file = h;
    d->event = event;
    return reinterpret_cast<HidHandle>(d);
}

void Close(HidHandle handle) {
    Device* d = ToDevice(handle);
    // Closing the file ends whatever the OS still holds of it.
    CloseHandle(d->file);
    if (d->abandoned)
        return;  // the OS may still complete into the record and buffer: they stay
    CloseHandle(d->event);
    delete d;
}

bool GetAttributes(HidHandle handle, uint16_t* vendor_id, uint16_t* product_id) {
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof attributes;
    if (!HidD_GetAttributes(ToWin(handle), &attributes))
        return false;
    *vendor_id = attributes.VendorID;
    *product_id = attributes.ProductID;
    return true;
}

bool GetCaps(HidHandle handle, uint16_t* input_length, uint16_t* output_length) {
    PHIDP_PREPARSED_DATA data = nullptr;
    if (!HidD_GetPreparsedData(ToWin(handle), &data))
        return false;
    HIDP_CAPS caps{};
    const bool ok = HidP_GetCaps(data, &caps) == HIDP_STATUS_SUCCESS;
    HidD_FreePreparsedData(data);
    if (!ok)
        return false;
    *input_length = caps.InputReportByteLength;
    *output_length = caps.OutputReportByteLength;
    return true;
}

bool Write(HidHandle handle, const uint8_t* report, size_t length, int timeout_ms) {
    Device& d = *ToDevice(handle);
    if (d.abandoned)
        return false;
    d.buffer.assign(report, report + length);
    DWORD written = 0;
    return Transfer(d, true, static_cast<DWORD>(length), timeout_ms, &written) == Io::kDone && written == length;
}

HidReadOutcome Read(HidHandle handle, uint8_t* report, size_t length, int timeout_ms) {
    Device& d = *ToDevice(handle);
    if (d.abandoned)
        return HidReadOutcome::kWaitFailed;
    d.buffer.assign(length, 0);
    DWORD got = 0;
    switch (Transfer(d, false, static_cast<DWORD>(length), timeout_ms, &got)) {
        case Io::kDone:
            // A read that completed empty delivered nothing: it is not
            // handed over as a report of whatever the buffer held.
            if (got == 0)
                return HidReadOutcome::kWaitFailed;
            std::memcpy(report, d.buffer.data(), got);
            if (got < length)
                std::memset(report + got, 0, length - got);
            return HidReadOutcome::kReport;
        case Io::kTimeout:
            return HidReadOutcome::kTimeout;
        case Io::kGone:
            return HidReadOutcome::kGone;
        case Io::kFailed:
            return HidReadOutcome::kWaitFailed;
    }
    return HidReadOutcome::kWaitFailed;
}

bool Flush(HidHandle handle) {
    return HidD_FlushQueue(ToWin(handle)) != FALSE;
}

// HID devices are opened for reading and writing by every user on Windows.
bool AccessDenied(const std::string&, uint16_t*, uint16_t*) {
    return false;
}

}  // namespace

extern const HidBackend HK_HID_BACKEND_NAME;
const HidBackend HK_HID_BACKEND_NAME = {
    OpenList, InterfacePath, CloseList, Open, Close, GetAttributes, GetCaps, Write, Read, Flush, AccessDenied,
};

}  // namespace hk
