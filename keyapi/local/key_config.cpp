#include "key_config.h"

#include "hkapi.h"

namespace hk {
namespace {

constexpr char kInfoTitle[] = "USER Information";
constexpr char kCustomerCode[] = HK_CUSTOMER_CODE;
static_assert(sizeof(kInfoTitle) - 1 == 16, "");
static_assert(sizeof(kCustomerCode) - 1 <= 6, "the customer code is a short string of at most 6 characters");

struct AreaRow {
    int32_t code;
    TAreaEntry entry;
};

// Areas of keys matched in configured or only-PID mode (all family 4; their
// family memory is not limited to 256-byte pages).
constexpr AreaRow kMainAreas[] = {
    {acModel, {14, 1, akByte}},        {acId, {15, 9, akString}},         {acFlash, {49, 76, akBytes}},
    {acOsign, {0, 51, akBytes}},       {acBlock1, {51, 101, akBytes}},    {acBlock2, {152, 101, akBytes}},
    {acCounter, {253, 2, akWord}},     {acReadPwd, {256, 9, akString}},   {acWritePwd, {265, 9, akString}},
    {acBatch, {274, 9, akString}},     {acSign, {283, 76, akBytes}},      {acBlock3, {359, 76, akBytes}},
    {acBlock4, {435, 76, akBytes}},    {acWord1, {51, 2, akWord}},        {acWord2, {152, 2, akWord}},
    {acWord3, {359, 2, akWord}},       {acWord4, {435, 2, akWord}},       {acEBlock1, {512, 512, akBytes}},
    {acEBlock2, {1024, 512, akBytes}}, {acEBlock3, {1536, 512, akBytes}},
};

// Areas of keys matched in range mode.  Every one stays inside one 256-byte
// page, which the page reads of families 1 and 2 require.
constexpr AreaRow kAltAreas[] = {
    {acAltModel, {39, 1, akByte}},   {acAltId, {24, 9, akString}},     {acOsign, {40, 51, akBytes}},
    {acBlock1, {260, 100, akBytes}}, {acBlock2, {388, 100, akBytes}},  {acCounter, {134, 2, akWord}},
    {acReadPwd, {136, 9, akString}}, {acWritePwd, {230, 9, akString}}, {acAltBatch, {15, 9, akString}},
    {acBatch, {274, 9, akString}},   {acSign, {145, 75, akBytes}},     {acWord1, {260, 2, akWord}},
    {acWord2, {388, 2, akWord}},
};

// A whole-area move (hk_get_sign, hk_set_sign, a start of 0) fills or reads
// the caller's buffer as far as the area goes: the public header's sizes must
// hold the largest area of either table.
constexpr int32_t LongestArea(int32_t code) {
    int32_t longest = 0;
    for (const AreaRow& row : kMainAreas)
        longest = row.code == code && row.entry.Length > longest ? row.entry.Length : longest;
    for (const AreaRow& row : kAltAreas)
        longest = row.code == code && row.entry.Length > longest ? row.entry.Length : longest;
    return longest;
}
static_assert(LongestArea(acSign) == HK_SIGN_SIZE, "HK_SIGN_SIZE is the largest sign area");
static_assert(LongestArea(acFlash) == HK_FLASH_SIZE, "HK_FLASH_SIZE is the largest flash area");
static_assert(LongestArea(acOsign) + 1 == HK_OSIGN_SIZE, "HK_OSIGN_SIZE holds the osign area and a terminator");

constexpr int MainIndex(int32_t code) {
    return code <= 9 ? code - 1 : 9 + (code - 11);
}

constexpr TKeyConfig MakeConfig() {
    TKeyConfig c{};
    c.NetworkMode = 0;
    c.InfoTitle[0] = 16;
    for (int i = 0; i < 16; ++i)
        c.InfoTitle[1 + i] = static_cast<uint8_t>(kInfoTitle[i]);
    c.CustomerCode[0] = static_cast<uint8_t>(sizeof(kCustomerCode) - 1);
    for (unsigned i = 0; i + 1 < sizeof(kCustomerCode); ++i)
        c.CustomerCode[1 + i] = static_cast<uint8_t>(kCustomerCode[i]);
    c.KeyPid = HK_KEY_PID;
    c.OnlyPid = HK_ONLY_PID;
    c.DataMaskSeed = HK_DATA_MASK_SEED;
    c.PageDataKey = HK_PAGE_DATA_KEY;
    c.EnumCursor = 0;
    c.Family = 1;
    // No area address reaches page 9, so the first family-1 read of a process
    // always switches the key to its page.
    c.CachedPage = 9;
    c.HeaderKey[0] = HK_HEADER_KEY0;
    c.HeaderKey[1] = HK_HEADER_KEY1;
    c.HeaderKey[2] = HK_HEADER_KEY2;
    c.HeaderKey[3] = HK_HEADER_KEY3;
    c.ConfiguredPid = 1;
    c.PidOnly = HK_PID_ONLY;
    for (const AreaRow& row : kMainAreas)
        c.AreaTable[MainIndex(row.code)] = row.entry;
    for (const AreaRow& row : kAltAreas)
        c.AltAreaTable[row.code - 11] = row.entry;
    c.OpenDelay = HK_OPEN_DELAY;
    return c;
}

}  // namespace

TKeyConfig KeyConfig = MakeConfig();

const TAreaEntry* AreaEntry(const TKeyConfig& config, int32_t code, bool alternative) {
    if (code < 1 || code > 34 || code == 10)
        return nullptr;
    if (alternative)
        return code >= 11 ? &config.AltAreaTable[code - 11] : nullptr;
    return &config.AreaTable[MainIndex(code)];
}

}  // namespace hk
