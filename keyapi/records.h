// The request and reply records exchanged with the key server: byte-exact,
// packed, little-endian, identical in 32-bit and 64-bit builds.
#pragma once

#include <cstddef>
#include <cstdint>

#include "operation_table.h"  // the command codes

namespace hk {

constexpr size_t kRequestSize = 565;
constexpr size_t kReplySize = 533;
constexpr size_t kDataSize = 513;    // both records' Data field
constexpr size_t kPasswordSize = 9;  // 8 characters and the terminator
constexpr size_t kSignSize = 75;     // a whole signature as the records carry it
constexpr size_t kOsignSize = 51;    // the osign area, carried as a text of at most this many bytes

// Every field is a byte array, so the structs have no padding on any target
// and multi-byte values are read and written explicitly as little-endian.
struct TKeyRequest {
    uint8_t Reserved0[4];
    uint8_t Command[4];
    uint8_t Password[kPasswordSize];
    uint8_t Data[kDataSize];
    uint8_t Reserved530[11];
    uint8_t Count[4];
    uint8_t Value[4];
    uint8_t Selector[4];
    uint8_t Start[4];
    uint8_t Length[4];
    uint8_t Reserved561[4];
};

struct TKeyReply {
    uint8_t Reserved0[4];
    uint8_t Result[4];
    uint8_t Data[kDataSize];
    uint8_t Count[4];
    uint8_t Value[4];
    uint8_t Reserved529[4];
};

static_assert(alignof(TKeyRequest) == 1 && alignof(TKeyReply) == 1, "records must not be aligned");
static_assert(sizeof(TKeyRequest) == kRequestSize, "request record is 565 bytes");
static_assert(offsetof(TKeyRequest, Reserved0) == 0, "");
static_assert(offsetof(TKeyRequest, Command) == 4, "");
static_assert(offsetof(TKeyRequest, Password) == 8, "");
static_assert(offsetof(TKeyRequest, Data) == 17, "");
static_assert(offsetof(TKeyRequest, Reserved530) == 530, "");
static_assert(offsetof(TKeyRequest, Count) == 541, "");
static_assert(offsetof(TKeyRequest, Value) == 545, "");
static_assert(offsetof(TKeyRequest, Selector) == 549, "");
static_assert(offsetof(TKeyRequest, Start) == 553, "");
static_assert(offsetof(TKeyRequest, Length) == 557, "");
static_assert(offsetof(TKeyRequest, Reserved561) == 561, "");
static_assert(sizeof(TKeyReply) == kReplySize, "reply record is 533 bytes");
static_assert(offsetof(TKeyReply, Reserved0) == 0, "");
static_assert(offsetof(TKeyReply, Result) == 4, "");
static_assert(offsetof(TKeyReply, Data) == 8, "");
static_assert(offsetof(TKeyReply, Count) == 521, "");
static_assert(offsetof(TKeyReply, Value) == 525, "");
static_assert(offsetof(TKeyReply, Reserved529) == 529, "");

inline void PutI32(uint8_t* field, int32_t value) {
    const uint32_t v = static_cast<uint32_t>(value);
    field[0] = static_cast<uint8_t>(v);
    field[1] = static_cast<uint8_t>(v >> 8);
    field[2] = static_cast<uint8_t>(v >> 16);
    field[3] = static_cast<uint8_t>(v >> 24);
}

inline int32_t GetI32(const uint8_t* field) {
    const uint32_t v = static_cast<uint32_t>(field[0]) | (static_cast<uint32_t>(field[1]) << 8) |
                       (static_cast<uint32_t>(field[2]) << 16) | (static_cast<uint32_t>(field[3]) << 24);
    return static_cast<int32_t>(v);
}

// Copies a text and its terminator into a field of `capacity` bytes.  Longer
// texts are cut to capacity - 1 characters so the field always ends in a zero
// byte; bytes after the terminator keep what an earlier operation left.  A
// null text is taken as the empty text.
void PutText(uint8_t* field, size_t capacity, const char* text);

// Copies the text at the start of `field` up to and including its terminator
// into `out`.  A field without a terminator yields its first capacity - 1
// characters and a terminator, so `out` never needs more than `capacity` bytes.
void GetText(char* out, const uint8_t* field, size_t capacity);

// Number of bytes a byte copy of `length` may move in or out of a Data field:
// `length` itself when it is 1..513, else nothing for a count below 1 and the
// whole field above 513, so no copy ever runs past the record.
size_t ClampedCount(int32_t length);

}  // namespace hk
