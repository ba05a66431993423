// Moves runs of bytes between a caller's buffer and the open key's memory, in
// the report dialect of the key's family or over the fixed channel, and runs
// the key's arithmetic command.  Knows report layouts, not data areas.
#pragma once

#include <cstdint>

#include "hkapi.h"

namespace hk {

// Results are the library's own codes: HK_OK; HK_ERR_RANGE for a family
// outside 1..4 or a request outside the transfer limits; HK_ERR_TIMEOUT when
// an input report did not arrive within 1000 ms; HK_ERR_WRITE when an output
// report could not be written, a verified write never matched, or the key's
// reports are too short for the layouts.

constexpr int32_t kMaxTransferLength = 512;
constexpr int32_t kMaxFixedWriteLength = 132;

// Every entry point stores address and length in KeyConfig.XferAddress and
// XferLength, and closes the key before returning anything but 1.  A read
// stores exactly `length` bytes in `buffer`, and only on success.
int32_t key_fixed_read(uint8_t* buffer, int32_t address, int32_t length);
int32_t key_fixed_write(const uint8_t* buffer, int32_t address, int32_t length);
int32_t key_family_read(uint8_t* buffer, int32_t address, int32_t length);
int32_t key_family_write(const uint8_t* buffer, int32_t address, int32_t length);

// Has the key compute function `op` of the low bytes of the smaller and the
// larger operand; *result gets the key's 16-bit answer (0 unless it arrives).
int32_t key_arithmetic(int32_t* result, int32_t first, int32_t second, int32_t op);

}  // namespace hk
