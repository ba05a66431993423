#include "hid_transport.h"

#include <cstring>
#include <string>

namespace hk {

LocalKeyState LocalKey{};

namespace {

enum class MatchMode { kNone, kOnlyPid, kConfigured, kRange };

bool RangeModeCode() {
    // Only the exact six characters "000000" select range mode; "00000" or a
    // longer code is a customer's own code.
    static const char kRange[] = "000000";
    return KeyConfig.CustomerCode[0] == 6 && std::memcmp(&KeyConfig.CustomerCode[1], kRange, 6) == 0;
}

MatchMode Match(uint16_t vendor_id, uint16_t product_id) {
    if (vendor_id != kKeyVendorId)
        return MatchMode::kNone;
    if (KeyConfig.PidOnly != 0)
        return product_id == KeyConfig.OnlyPid ? MatchMode::kOnlyPid : MatchMode::kNone;
    if (!RangeModeCode()) {
        const bool ok = product_id == KeyConfig.KeyPid || product_id == kFixedPid9181 || product_id == kFixedPid8960;
        return ok ? MatchMode::kConfigured : MatchMode::kNone;
    }
    return product_id >= 9029 && product_id <= 9284 ? MatchMode::kRange : MatchMode::kNone;
}

// Family of a range-mode key by its product-ID block; 0 keeps the family of
// the previous match (product IDs 9280..9284 carry no family of their own).
uint8_t RangeFamily(uint16_t product_id) {
    if (product_id <= 9079)
        return 1;
    if (product_id <= 9129)
        return 2;
    if (product_id <= 9179)
        return 3;
    if (product_id <= 9229)
        return 4;
    if (product_id <= 9279)
        return 1;
    return 0;
}

void ApplyMatch(MatchMode mode, uint16_t product_id) {
    switch (mode) {
        case MatchMode::kOnlyPid:
            KeyConfig.ConfiguredPid = 1;
            LocalKey.DataMask = KeyConfig.DataMaskSeed;
            KeyConfig.Family = 4;
            break;
        case MatchMode::kConfigured:
            KeyConfig.ConfiguredPid = 1;
            LocalKey.DataMask =
                static_cast<uint8_t>(KeyConfig.DataMaskSeed + (product_id == kFixedPid8960 ? kPid8960MaskOffset : 0));
            KeyConfig.Family = 4;
            break;
        case MatchMode::kRange: {
            KeyConfig.ConfiguredPid = 0;
            LocalKey.DataMask = 0;
            const uint8_t family = RangeFamily(product_id);
            if (family != 0)
                KeyConfig.Family = family;
            break;
        }
        case MatchMode::kNone:
            break;
    }
}

void CloseSlot(HidHandle* slot) {
    if (*slot != 0)
        kHidBackend.close(*slot);
    *slot = 0;
}

// Opens one interface and keeps it open when it is a matching key.
bool TryInterface(const std::string& path) {
    if (path.empty())
        return false;
    LocalKey.KeyWriteHandle = kHidBackend.open(path, false);
    if (LocalKey.KeyWriteHandle == 0) {
        uint16_t vendor_id = 0, product_id = 0;
        if (LocalKey.DeniedKeyPath.empty() && kHidBackend.access_denied(path, &vendor_id, &product_id) &&
            Match(vendor_id, product_id) != MatchMode::kNone)
            LocalKey.DeniedKeyPath = path;
        return false;
    }
    uint16_t vendor_id = 0, product_id = 0;
    const MatchMode mode = kHidBackend.get_attributes(LocalKey.KeyWriteHandle, &vendor_id, &product_id)
                               ? Match(vendor_id, product_id)
                               : MatchMode::kNone;
    if (mode == MatchMode::kNone) {
        CloseSlot(&LocalKey.KeyWriteHandle);
        return false;
    }
    // Capabilities that cannot be read leave both lengths 0, so the first
    // report exchange fails instead of sending a truncated report.
    uint16_t in_length = 0, out_length = 0;
    if (!kHidBackend.get_caps(LocalKey.KeyWriteHandle, &in_length, &out_length))
        in_length = out_length = 0;
    if (in_length > kReportBufferSize || out_length > kReportBufferSize) {
        // Reports that do not fit the buffers would be cut or overrun them:
        // such a device is passed over like any other non-matching one.
        CloseSlot(&LocalKey.KeyWriteHandle);
        return false;
    }
    ApplyMatch(mode, product_id);
    LocalKey.InReportLength = in_length;
    LocalKey.OutReportLength = out_length;
    LocalKey.KeyReadHandle = kHidBackend.open(path, true);
    return true;
}

}  // namespace

void hid_reset() {
    // Slots that are still open would leak their handles once forgotten.
    hid_close_key();
    KeyConfig.EnumCursor = 0;
}

bool hid_find_next_key() {
    hid_close_key();
    LocalKey.DeniedKeyPath.clear();
    void* list = kHidBackend.open_list();
    bool matched = false;
    // The cursor is one byte and wraps after 255.  One search examines each of
    // the 256 reachable indices at most once, so a system with more than 256
    // interfaces and no key among the reachable ones ends the search instead
    // of walking in circles.
    for (int examined = 0; examined < 256 && !matched; ++examined) {
        std::string path;
        const bool present = list != nullptr && kHidBackend.interface_path(list, KeyConfig.EnumCursor, &path);
        if (present)
            matched = TryInterface(path);
        KeyConfig.EnumCursor = static_cast<uint8_t>(KeyConfig.EnumCursor + 1);
        if (!present)
            break;
    }
    if (list != nullptr)
        kHidBackend.close_list(list);
    return matched;
}

void hid_close_key() {
    hid_close_key(LocalKey);
}

void hid_close_key(LocalKeyState& key) {
    CloseSlot(&key.KeyWriteHandle);
    CloseSlot(&key.KeyReadHandle);
}

bool hid_write_report(LocalKeyState& key) {
    key.OutReport[0] = 0;
    if (key.KeyWriteHandle == 0 || key.OutReportLength == 0 ||
        !kHidBackend.write(key.KeyWriteHandle, key.OutReport, key.OutReportLength, kWriteTimeoutMs)) {
        hid_close_key(key);
        return false;
    }
    return true;
}

bool hid_read_report(LocalKeyState& key) {
    // A closed key (after a time-out or failed write) can deliver nothing, so
    // it fails at once rather than after another full wait.  Likewise the OS
    // backends report a key that was unplugged at once (kGone) instead of
    // letting the read run its full second: nothing can arrive from it.
    if (key.KeyReadHandle == 0 || key.InReportLength == 0) {
        hid_close_key(key);
        return false;
    }
    switch (kHidBackend.read(key.KeyReadHandle, key.InReport, key.InReportLength, kReadTimeoutMs)) {
        case HidReadOutcome::kReport:
            return true;
        case HidReadOutcome::kTimeout:
        case HidReadOutcome::kGone:
            hid_close_key(key);
            return false;
        case HidReadOutcome::kWaitFailed:
            break;
    }
    return false;
}

void hid_flush_input(LocalKeyState& key, bool write_handle_too) {
    if (key.KeyReadHandle != 0)
        kHidBackend.flush(key.KeyReadHandle);
    if (write_handle_too && key.KeyWriteHandle != 0)
        kHidBackend.flush(key.KeyWriteHandle);
}

}  // namespace hk
