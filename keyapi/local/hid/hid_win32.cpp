// Windows backend of the HID seam: SetupAPI for the present HID interfaces,
// HID.DLL for attributes and capabilities, kernel file handles for reports
// (input reports through one overlapped read with a bounded wait).
#include <windows.h>
// windows.h first: the HID and SetupAPI headers rely on its types.  mingw's
// hidsdi.h declares the HID.DLL functions without C linkage of its own.
extern "C" {
#include <hidsdi.h>
}
#include <setupapi.h>

#include <cstdlib>

#include "hid_backend.h"

namespace hk {
namespace {

// The event and overlapped record of the input-report read.  Created at the
// first reader that is opened and kept for the life of the library: later
// keys reuse them.
struct ReadState {
    HANDLE event = nullptr;
    OVERLAPPED overlapped{};
};

ReadState& Reader() {
    static ReadState state;
    return state;
}

HANDLE ToWin(HidHandle h) {
    return reinterpret_cast<HANDLE>(h);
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

HidHandle Open(const std::string& path, bool for_reading) {
    const HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, for_reading ? FILE_FLAG_OVERLAPPED : 0, nullptr);
    if (h == INVALID_HANDLE_VALUE || h == nullptr)
        return 0;
    if (for_reading && Reader().event == nullptr) {
        // Manual reset, created signalled; ReadFile resets it as each read starts.
        Reader().event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
        Reader().overlapped.hEvent = Reader().event;
        Reader().overlapped.Offset = 0;
        Reader().overlapped.OffsetHigh = 0;
    }
    return reinterpret_cast<HidHandle>(h);
}

void Close(HidHandle handle) {
    CloseHandle(ToWin(handle));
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

bool Write(HidHandle handle, const uint8_t* report, size_t length) {
    DWORD written = 0;
    return WriteFile(ToWin(handle), report, static_cast<DWORD>(length), &written, nullptr) && written == length;
}

HidReadOutcome Read(HidHandle handle, uint8_t* report, size_t length, int timeout_ms) {
    ReadState& r = Reader();
    if (r.event == nullptr)
        return HidReadOutcome::kWaitFailed;
    const HANDLE h = ToWin(handle);
    if (!ReadFile(h, report, static_cast<DWORD>(length), nullptr, &r.overlapped)) {
        const DWORD error = GetLastError();
        if (error != ERROR_IO_PENDING) {
            // The read never started, so the event says nothing about it.
            ResetEvent(r.event);
            return error == ERROR_DEVICE_NOT_CONNECTED ? HidReadOutcome::kGone : HidReadOutcome::kWaitFailed;
        }
    }
    const DWORD wait = WaitForSingleObject(r.event, static_cast<DWORD>(timeout_ms));
    HidReadOutcome outcome = HidReadOutcome::kWaitFailed;
    DWORD got = 0;
    if (wait == WAIT_TIMEOUT) {
        CancelIo(h);
        // Let the cancelled read finish before the buffer is reused.
        GetOverlappedResult(h, &r.overlapped, &got, TRUE);
        outcome = HidReadOutcome::kTimeout;
    } else if (wait == WAIT_OBJECT_0) {
        // A completed read that failed delivered nothing: report it as such
        // rather than handing over whatever the buffer held before.
        if (!GetOverlappedResult(h, &r.overlapped, &got, FALSE)) {
            outcome =
                GetLastError() == ERROR_DEVICE_NOT_CONNECTED ? HidReadOutcome::kGone : HidReadOutcome::kWaitFailed;
        } else if (got > 0) {
            outcome = HidReadOutcome::kReport;
        }  // a read that completed empty leaves kWaitFailed: the error code would be stale
    } else {
        // The wait itself failed: the read may still be pending, so cancel it
        // before the buffer can be reused.
        CancelIo(h);
        GetOverlappedResult(h, &r.overlapped, &got, TRUE);
    }
    ResetEvent(r.event);
    return outcome;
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
