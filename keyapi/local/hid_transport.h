// Discovery of the local key among the present HID interfaces, and the
// exchange of single reports with it.  Everything above this layer talks to
// the key only through the OutReport and InReport of LocalKey and the
// operations below.
//
// Who opens and closes the key: the key session (KeySession, key_areas.h)
// opens it through hid_reset and hid_find_next_key at the start of an
// operation and closes it when the operation ends or a transfer failed.  This
// layer closes it itself in one case only: a report that could not be written
// or did not arrive (time-out, device gone), so every further report of the
// operation fails at once; the session then sees it closed and closes nothing.
// What lives across calls: the walk's cursor in KeyConfig (the next search
// continues where this one stopped) and LocalKey below (handles, report
// lengths and buffers, the data mask of the key matched last).
#pragma once

#include <cstdint>
#include <string>

#include "hid/hid_backend.h"
#include "key_config.h"

namespace hk {

constexpr int kReportBufferSize = 513;  // largest report supported, report ID included
constexpr int kReadTimeoutMs = 1000;    // longest wait for one input report
constexpr int kWriteTimeoutMs = 1000;   // longest wait for the key to take one output report

// Library-wide state of the local key path besides KeyConfig.
struct LocalKeyState {
    HidHandle KeyWriteHandle;  // attributes, capabilities, output reports with a bounded wait; 0 when closed
    HidHandle KeyReadHandle;   // input reports with a bounded wait; 0 when closed
    uint16_t InReportLength;   // from the key's capabilities, report ID included
    uint16_t OutReportLength;
    uint8_t InReport[kReportBufferSize];
    uint8_t OutReport[kReportBufferSize];
    uint8_t DataMask;                       // XORed over fixed-channel and family-4 data
    uint8_t PageBuffer[kReportBufferSize];  // every read reassembles here
    // A matching key that the last search passed over because this user may
    // not open it (its path), empty when there was none.  The result stays
    // "no key"; programs that can speak say why.
    std::string DeniedKeyPath;
};

extern LocalKeyState LocalKey;

// Forgets the open key and restarts discovery at interface 0.
void hid_reset();

// Examines interfaces from KeyConfig.EnumCursor on and leaves the first
// matching key open.  True when one was found.
bool hid_find_next_key();

// Closes both handles of LocalKey (or of `key`); harmless on a closed key.
void hid_close_key();
void hid_close_key(LocalKeyState& key);

// The report exchange with the open key held in `key` (LocalKey, handed down
// by the key session).  A report that cannot be written, or does not arrive
// in time, means the key stopped answering: these close it, so every further
// report of the operation fails at once.

// Writes OutReport (OutReportLength bytes, report ID 0), waiting at most
// 1000 ms for the key to take it.
bool hid_write_report(LocalKeyState& key);

// Reads one input report into InReport, waiting at most 1000 ms.
bool hid_read_report(LocalKeyState& key);

// Empties the key's queued input reports on the read handle, and with
// `write_handle_too` also on the write handle.
void hid_flush_input(LocalKeyState& key, bool write_handle_too);

}  // namespace hk
