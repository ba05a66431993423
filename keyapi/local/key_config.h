// TKeyConfig: the compiled-in settings block of the local key path, laid out
// byte for byte (772 bytes, packed, little-endian).  The record is a memory
// format shared with tools that patch built libraries, so every field sits at
// a fixed offset checked below; the local path also keeps some of its run-time
// state in it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hk_settings.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "TKeyConfig holds little-endian integers in place");

namespace hk {

// Area codes used by the local path (code 10 names no area).
enum AreaCode : int32_t {
    acModel = 3,
    acId = 4,
    acFlash = 8,
    acOsign = 11,
    acBlock1 = 12,
    acBlock2 = 13,
    acCounter = 14,
    acReadPwd = 15,
    acWritePwd = 16,
    acBatch = 17,
    acSign = 18,
    acBlock3 = 19,
    acBlock4 = 20,
    acWord1 = 21,
    acWord2 = 22,
    acWord3 = 23,
    acWord4 = 24,
    acEBlock1 = 25,
    acEBlock2 = 26,
    acEBlock3 = 27,
    acAltModel = 31,
    acAltId = 32,
    acAltBatch = 34,
};

enum TAreaKind : int32_t {
    akString = 1,  // length byte, then the characters
    akBytes = 2,   // raw bytes
    akByte = 3,    // one byte
    akWord = 4,    // two bytes, low byte first
};

#pragma pack(push, 1)
struct TAreaEntry {
    int32_t Address;  // first byte of the area in its key memory
    int32_t Length;   // 0: the area does not exist on this key
    int32_t Kind;     // a TAreaKind
};

struct TKeyConfig {
    uint8_t NetworkMode;      // 0: calls served by the local key
    uint8_t InfoTitle[17];    // short string "USER Information"
    uint8_t CustomerCode[7];  // short string, up to 6 characters
    uint16_t KeyPid;
    uint16_t OnlyPid;
    uint8_t DataMaskSeed;
    uint8_t Reserved30[19];
    uint8_t PageDataKey;
    uint8_t EnumCursor;  // next device interface to examine
    uint8_t Reserved51;
    int32_t XferAddress;
    int32_t XferLength;
    uint8_t Family;  // 1..4
    uint8_t Reserved61;
    uint8_t Page;
    uint8_t CachedPage;  // page the family-1 key was last switched to
    uint8_t HeaderKey[4];
    int32_t ByteWriteAddress;
    uint8_t ByteWriteLow;     // byte writer: low byte of the running address
    uint8_t ByteWriteSelect;  // byte writer: device-select byte
    uint8_t ByteWriteData;    // byte writer: data byte
    uint8_t Reserved75;
    int32_t ConfiguredPid;  // 1: matched in only-PID or configured mode, 0: range mode
    uint8_t PidOnly;
    TAreaEntry AreaTable[33];     // codes 1..9, then 11..34
    TAreaEntry AltAreaTable[24];  // codes 11..34
    uint8_t Reserved765[3];
    int32_t OpenDelay;  // ms before every local open; 0 compiled in
};
#pragma pack(pop)

static_assert(sizeof(TAreaEntry) == 12, "");
static_assert(offsetof(TAreaEntry, Address) == 0, "");
static_assert(offsetof(TAreaEntry, Length) == 4, "");
static_assert(offsetof(TAreaEntry, Kind) == 8, "");

static_assert(alignof(TKeyConfig) == 1, "TKeyConfig must be packed");
static_assert(sizeof(TKeyConfig) == 772, "TKeyConfig spans bytes 0..771");
static_assert(offsetof(TKeyConfig, NetworkMode) == 0, "");
static_assert(offsetof(TKeyConfig, InfoTitle) == 1, "");
static_assert(offsetof(TKeyConfig, CustomerCode) == 18, "");
static_assert(offsetof(TKeyConfig, KeyPid) == 25, "");
static_assert(offsetof(TKeyConfig, OnlyPid) == 27, "");
static_assert(offsetof(TKeyConfig, DataMaskSeed) == 29, "");
static_assert(offsetof(TKeyConfig, Reserved30) == 30, "");
static_assert(offsetof(TKeyConfig, PageDataKey) == 49, "");
static_assert(offsetof(TKeyConfig, EnumCursor) == 50, "");
static_assert(offsetof(TKeyConfig, Reserved51) == 51, "");
static_assert(offsetof(TKeyConfig, XferAddress) == 52, "");
static_assert(offsetof(TKeyConfig, XferLength) == 56, "");
static_assert(offsetof(TKeyConfig, Family) == 60, "");
static_assert(offsetof(TKeyConfig, Reserved61) == 61, "");
static_assert(offsetof(TKeyConfig, Page) == 62, "");
static_assert(offsetof(TKeyConfig, CachedPage) == 63, "");
static_assert(offsetof(TKeyConfig, HeaderKey) == 64, "");
static_assert(offsetof(TKeyConfig, ByteWriteAddress) == 68, "");
static_assert(offsetof(TKeyConfig, ByteWriteLow) == 72, "");
static_assert(offsetof(TKeyConfig, ByteWriteSelect) == 73, "");
static_assert(offsetof(TKeyConfig, ByteWriteData) == 74, "");
static_assert(offsetof(TKeyConfig, Reserved75) == 75, "");
static_assert(offsetof(TKeyConfig, ConfiguredPid) == 76, "");
static_assert(offsetof(TKeyConfig, PidOnly) == 80, "");
static_assert(offsetof(TKeyConfig, AreaTable) == 81, "");
static_assert(offsetof(TKeyConfig, AltAreaTable) == 477, "");
static_assert(offsetof(TKeyConfig, Reserved765) == 765, "");
static_assert(offsetof(TKeyConfig, OpenDelay) == 768, "");

// The one instance, holding the compiled-in record.  It is the only copy in a
// built file: tools that patch a built library's settings look for the first
// record that starts like it, so there must be no second one (a constant
// "as built" copy included).  The area tables are never written at run time,
// so readers of the layout use this instance too.
extern TKeyConfig KeyConfig;

// Entry of an area code in a table, or nullptr when the table has none
// (code 10, codes outside 1..34, codes below 11 in the alternative table).
const TAreaEntry* AreaEntry(const TKeyConfig& config, int32_t code, bool alternative);

// Build settings land in byte and word fields: out-of-range values would be
// cut silently and leave library and key firmware disagreeing.
#define HK_IS_BYTE(v) ((v) >= 0 && (v) <= 255)
static_assert(HK_IS_BYTE(HK_DATA_MASK_SEED) && HK_IS_BYTE(HK_PID8960_MASK_OFFSET) && HK_IS_BYTE(HK_HEADER_KEY0) &&
                  HK_IS_BYTE(HK_HEADER_KEY1) && HK_IS_BYTE(HK_HEADER_KEY2) && HK_IS_BYTE(HK_HEADER_KEY3) &&
                  HK_IS_BYTE(HK_PAGE_DATA_KEY) && HK_IS_BYTE(HK_FAMILY3_READ_MASK) &&
                  HK_IS_BYTE(HK_FAMILY3_WRITE_MASK) && HK_IS_BYTE(HK_PAGE_READ_MASK) &&
                  HK_IS_BYTE(HK_BYTE_WRITE_MASK) && HK_IS_BYTE(HK_OFFSET_MASK) && HK_IS_BYTE(HK_PID_ONLY),
              "one-byte key settings must be 0..255");
#undef HK_IS_BYTE
static_assert(HK_KEY_PID >= 0 && HK_KEY_PID <= 0xFFFF && HK_ONLY_PID >= 0 && HK_ONLY_PID <= 0xFFFF,
              "product IDs are 16 bits");
static_assert(HK_OPEN_DELAY >= 0, "the open delay is a number of milliseconds");

// One-byte masks shared with the key firmware that are not part of the record.
constexpr uint8_t kFamily3ReadMask = HK_FAMILY3_READ_MASK;
constexpr uint8_t kFamily3WriteMask = HK_FAMILY3_WRITE_MASK;
constexpr uint8_t kPageReadMask = HK_PAGE_READ_MASK;
constexpr uint8_t kByteWriteMask = HK_BYTE_WRITE_MASK;
constexpr uint8_t kOffsetMask = HK_OFFSET_MASK;
constexpr uint8_t kPid8960MaskOffset = HK_PID8960_MASK_OFFSET;
constexpr uint8_t kDeviceSelectBase = 0xA8;

constexpr uint16_t kKeyVendorId = 0x0925;
constexpr uint16_t kFixedPid9181 = 9181;
constexpr uint16_t kFixedPid8960 = 8960;

// Command bytes of the fixed channel, the family-4 dialect and the arithmetic
// command.  A key tells the dialects apart by byte 1 alone, so the masked
// command bytes of the other families must never collide with these.
constexpr uint8_t kCmdFamily4Read = 1;
constexpr uint8_t kCmdFamily4Write = 2;
constexpr uint8_t kCmdFixedRead = 17;
constexpr uint8_t kCmdFixedWrite = 18;
constexpr uint8_t kCmdArithmetic = 19;

constexpr bool IsPlainCommand(unsigned b) {
    return b == 0 || b == kCmdFamily4Read || b == kCmdFamily4Write || b == kCmdFixedRead || b == kCmdFixedWrite ||
           b == kCmdArithmetic;
}
static_assert(!IsPlainCommand((HK_HEADER_KEY0 ^ HK_FAMILY3_READ_MASK) & 0xFF) &&
                  !IsPlainCommand((HK_HEADER_KEY0 ^ HK_FAMILY3_WRITE_MASK) & 0xFF) &&
                  HK_FAMILY3_READ_MASK != HK_FAMILY3_WRITE_MASK,
              "family-3 command bytes must differ from each other and from the plain commands");
static_assert(HK_PAGE_READ_MASK != HK_BYTE_WRITE_MASK, "page read and byte write need distinct command bytes");

}  // namespace hk
