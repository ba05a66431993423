// Moves runs of bytes between a caller's buffer and the open key's memory, in
// the report dialect of the key's family or over the fixed channel, and runs
// the key's arithmetic command.  Knows report layouts, not data areas.
#pragma once

#include <cstdint>

#include "hid_transport.h"
#include "hkapi.h"
#include "key_config.h"

namespace hk {

// What the transfers work on, handed down by the key session: the open key's
// report buffers, data mask and reassembly page, and the configuration
// record's family and header keys with the bookkeeping the key's rules keep
// there (Page, CachedPage, ByteWrite*, XferAddress, XferLength).
struct KeyLink {
    LocalKeyState& key;
    TKeyConfig& config;
};

// A transfer's result code, and whether the key is closed after it.  The
// transport closes the key itself when a report could not be written or did
// not arrive; the result code cannot tell that apart from the failures that
// leave it open (a refusal, a verified write that never matched, reports too
// short, a family-2 key answering with other offsets, a failed wait).  The
// session gives the key up after every failure, and closes it only when
// key_closed is false, so nothing closes the key twice.
struct TransferOutcome {
    int32_t result;
    bool key_closed;
};

// Results are the library's own codes: HK_OK; HK_ERR_RANGE for a family
// outside 1..4 or a request outside the transfer limits; HK_ERR_TIMEOUT when
// an input report did not arrive within 1000 ms; HK_ERR_WRITE when an output
// report could not be written, a verified write never matched, or the key's
// reports are too short for the layouts.

constexpr int32_t kMaxTransferLength = 512;
constexpr int32_t kMaxFixedWriteLength = 132;

// Every entry point stores address and length in the record's XferAddress and
// XferLength.  A read stores exactly `length` bytes in `buffer`, and only on
// success.  Nothing here opens or closes the key; a report that could not be
// written or did not arrive has closed it in the transport already.
TransferOutcome key_fixed_read(const KeyLink& link, uint8_t* buffer, int32_t address, int32_t length);
TransferOutcome key_fixed_write(const KeyLink& link, const uint8_t* buffer, int32_t address, int32_t length);
TransferOutcome key_family_read(const KeyLink& link, uint8_t* buffer, int32_t address, int32_t length);
TransferOutcome key_family_write(const KeyLink& link, const uint8_t* buffer, int32_t address, int32_t length);

// Has the key compute function `op` of the low bytes of the smaller and the
// larger operand; *result gets the key's 16-bit answer (0 unless it arrives).
TransferOutcome key_arithmetic(const KeyLink& link, int32_t* result, int32_t first, int32_t second, int32_t op);

}  // namespace hk
