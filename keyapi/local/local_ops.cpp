#include "local_ops.h"

#include <cstring>

#include "area_tables.h"
#include "hkapi.h"
#include "key_areas.h"

namespace hk::local {
namespace {

const char* Text(const char* p) {
    return p != nullptr ? p : "";
}

// Checks that need no key use the mode of the key found last (configured
// until the first discovery).
bool ConfiguredKey() {
    return KeyConfig.ConfiguredPid == 1;
}

// start..start+length-1 inside 1..last.  A length of 0 or less moves no
// byte, so it is refused like any other request outside the area.
bool InsideArea(int32_t start, int32_t length, int32_t last) {
    return start >= 1 && length >= 1 && static_cast<int64_t>(start) + length - 1 <= last;
}

// Data block numbers 1..4 and the areas over them.
int32_t BlockArea(int32_t block) {
    static constexpr int32_t kAreas[] = {acBlock1, acBlock2, acBlock3, acBlock4};
    return block >= 1 && block <= 4 ? kAreas[block - 1] : 0;
}

int32_t WordArea(int32_t bank) {
    return bank >= 1 && bank <= 4 ? acWord1 + bank - 1 : 0;
}

bool BlockRangeOk(int32_t block, int32_t start, int32_t length) {
    const int32_t reach = BlockReach(block);
    return reach > 0 && InsideArea(start, length, reach);
}

// Banks 3 and 4 lie over 76-byte blocks, which hold 38 words: index 39 would
// address the two bytes after the block, so it is refused.
bool WordRangeOk(int32_t bank, int32_t index) {
    if (bank == 1 || bank == 2)
        return index >= 1 && index <= 50;
    if (bank == 3 || bank == 4)
        return index >= 1 && index <= 38;
    return false;
}

// Sign and flash take start and length as signed 16-bit values; start 0 is
// the whole area.  Anything else must lie inside the area.
struct Part {
    int32_t index;
    int32_t count;
};

bool SignFlashPart(int32_t area, int32_t start, int32_t length, Part* part) {
    part->index = static_cast<int16_t>(start);
    part->count = static_cast<int16_t>(length);
    if (part->index == 0)
        return true;
    return InsideArea(part->index, part->count, AreaLengthForLastKey(area));
}

// Every operation on the key runs `work` inside one session: the key is
// opened first and closed when the operation ends, whatever it returns.
template <typename Work>
int32_t OnKey(Work work) {
    KeySession key;
    const int32_t r = key.Open();
    return r != HK_OK ? r : work(key);
}

// The same, after the read or the write password matched.
template <typename Work>
int32_t WithRead(const char* password, Work work) {
    return OnKey([&](KeySession& key) {
        const int32_t r = check_read_password(key, Text(password));
        return r != HK_OK ? r : work(key);
    });
}

template <typename Work>
int32_t WithWrite(const char* password, Work work) {
    return OnKey([&](KeySession& key) {
        const int32_t r = check_write_password(key, Text(password));
        return r != HK_OK ? r : work(key);
    });
}

int32_t ReadArea(int32_t area, void* out, const char* password) {
    return WithRead(password,
                    [&](KeySession& key) { return area_read(key, area, static_cast<uint8_t*>(out), nullptr, 0, 0); });
}

int32_t WriteText(int32_t area, const char* text, const char* password) {
    return WithWrite(password, [&](KeySession& key) {
        return area_write(key, area, reinterpret_cast<const uint8_t*>(Text(text)), 0, 0, 0);
    });
}

int32_t ChangeCount(int32_t amount, const char* password, bool add) {
    return WithWrite(password, [&](KeySession& key) {
        // Read and write within one open of the key.
        int32_t count = 0;
        const int32_t r = area_read(key, acCounter, nullptr, &count, 0, 0);
        if (r != HK_OK)
            return r;
        // 32-bit arithmetic without a bound; the word keeps the low 16 bits.
        const uint32_t changed = add ? static_cast<uint32_t>(count) + static_cast<uint32_t>(amount)
                                     : static_cast<uint32_t>(count) - static_cast<uint32_t>(amount);
        return area_write(key, acCounter, nullptr, static_cast<int32_t>(changed), 0, 0);
    });
}

// Extended blocks exist on configured keys of the models that have them.
int32_t EBlock(int32_t block, int32_t start, int32_t length, const char* password, bool write, const void* buffer) {
    if (!ConfiguredKey())
        return HK_ERR_NOT_AVAIL;
    if (block < 1 || block > 3 || !InsideArea(start, length, 512))
        return HK_ERR_RANGE;
    return OnKey([&](KeySession& key) {
        const int32_t r = write ? check_write_password(key, Text(password)) : check_read_password(key, Text(password));
        if (r != HK_OK)
            return r;
        int32_t model = 0;
        const int32_t m = area_read(key, acModel, nullptr, &model, 0, 0);
        if (m != HK_OK)
            return m;
        if (!HasExtendedBlocks(model))
            return HK_ERR_NOT_AVAIL;
        const int32_t area = acEBlock1 + block - 1;
        return write ? area_write(key, area, static_cast<const uint8_t*>(buffer), 0, start, length)
                     : area_read(key, area, static_cast<uint8_t*>(const_cast<void*>(buffer)), nullptr, start, length);
    });
}

}  // namespace

int32_t login(const char* login_text) {
    return local_login(Text(login_text));
}

int32_t logout() {
    return key_probe();
}

int32_t get_model(char* model) {
    return OnKey([&](KeySession& key) { return model_name(key, model); });
}

int32_t lock_ok() {
    return key_probe();
}

int32_t get_id(char* id, const char* password) {
    return ReadArea(acId, id, password);
}

int32_t set_ID(const char* id, const char* password) {
    return WriteText(acId, id, password);
}

int32_t get_batch(char* batch, const char* password) {
    return ReadArea(acBatch, batch, password);
}

int32_t set_batch(const char* batch, const char* password) {
    return WriteText(acBatch, batch, password);
}

int32_t get_sign(uint8_t* sign, const char* password) {
    return ReadArea(acSign, sign, password);
}

int32_t set_sign(const uint8_t* sign, const char* password) {
    return WithWrite(password, [&](KeySession& key) { return area_write(key, acSign, sign, 0, 0, 0); });
}

int32_t read_sign(uint8_t* buffer, const char* password, int32_t start, int32_t length) {
    Part part;
    if (!SignFlashPart(acSign, start, length, &part))
        return HK_ERR_RANGE;
    return WithRead(password,
                    [&](KeySession& key) { return area_read(key, acSign, buffer, nullptr, part.index, part.count); });
}

int32_t write_sign(const uint8_t* buffer, const char* password, int32_t start, int32_t length) {
    Part part;
    if (!SignFlashPart(acSign, start, length, &part))
        return HK_ERR_RANGE;
    return WithWrite(password,
                     [&](KeySession& key) { return area_write(key, acSign, buffer, 0, part.index, part.count); });
}

int32_t get_osign(char* osign, const char* password) {
    return ReadArea(acOsign, osign, password);
}

int32_t set_osign(const char* osign, const char* password) {
    // The area takes 51 bytes, but the caller passes a text: its characters
    // are sent with zeros after them, never the bytes that follow a shorter
    // text in the caller's memory.
    uint8_t bytes[kAreaBufferSize] = {};
    const char* text = Text(osign);
    std::memcpy(bytes, text, strnlen(text, kAreaBufferSize));
    return WithWrite(password, [&](KeySession& key) { return area_write(key, acOsign, bytes, 0, 0, 0); });
}

int32_t read_block(uint8_t* buffer, const char* password, int32_t block, int32_t start, int32_t length) {
    if (!BlockRangeOk(block, start, length))
        return HK_ERR_RANGE;
    return WithRead(password,
                    [&](KeySession& key) { return area_read(key, BlockArea(block), buffer, nullptr, start, length); });
}

int32_t write_block(const uint8_t* buffer, const char* password, int32_t block, int32_t start, int32_t length) {
    if (!BlockRangeOk(block, start, length))
        return HK_ERR_RANGE;
    return WithWrite(password,
                     [&](KeySession& key) { return area_write(key, BlockArea(block), buffer, 0, start, length); });
}

int32_t read_word(int32_t* value, const char* password, int32_t bank, int32_t index) {
    if (!WordRangeOk(bank, index))
        return HK_ERR_RANGE;
    return WithRead(password,
                    [&](KeySession& key) { return area_read(key, WordArea(bank), nullptr, value, index, 1); });
}

int32_t write_word(int32_t value, const char* password, int32_t bank, int32_t index) {
    if (!WordRangeOk(bank, index))
        return HK_ERR_RANGE;
    return WithWrite(password,
                     [&](KeySession& key) { return area_write(key, WordArea(bank), nullptr, value, index, 1); });
}

int32_t read_flash(uint8_t* buffer, int32_t start, int32_t length) {
    if (!ConfiguredKey())
        return HK_ERR_NOT_AVAIL;
    Part part;
    if (!SignFlashPart(acFlash, start, length, &part))
        return HK_ERR_RANGE;
    return OnKey([&](KeySession& key) { return area_read(key, acFlash, buffer, nullptr, part.index, part.count); });
}

int32_t write_flash(const uint8_t* buffer, int32_t start, int32_t length) {
    if (!ConfiguredKey())
        return HK_ERR_NOT_AVAIL;
    Part part;
    if (!SignFlashPart(acFlash, start, length, &part))
        return HK_ERR_RANGE;
    return OnKey([&](KeySession& key) { return area_write(key, acFlash, buffer, 0, part.index, part.count); });
}

int32_t do_arithmetic(int32_t* result, int32_t value1, int32_t value2, int32_t selector) {
    if (!ConfiguredKey())
        return HK_ERR_NOT_AVAIL;
    return OnKey([&](KeySession& key) { return key.Arithmetic(result, value1, value2, selector); });
}

int32_t get_count(int32_t* count, const char* password) {
    return WithRead(password, [&](KeySession& key) { return area_read(key, acCounter, nullptr, count, 0, 0); });
}

int32_t set_count(int32_t count, const char* password) {
    return WithWrite(password, [&](KeySession& key) { return area_write(key, acCounter, nullptr, count, 0, 0); });
}

int32_t inc_count(int32_t amount, const char* password) {
    return ChangeCount(amount, password, true);
}

int32_t dec_count(int32_t amount, const char* password) {
    return ChangeCount(amount, password, false);
}

int32_t change_pwd(const char* new_password, const char* password) {
    return WithRead(password, [&](KeySession& key) {
        return area_write(key, acReadPwd, reinterpret_cast<const uint8_t*>(Text(new_password)), 0, 0, 0);
    });
}

int32_t change_wpwd(const char* new_password, const char* password) {
    return WriteText(acWritePwd, new_password, password);
}

int32_t read_eblock(uint8_t* buffer, const char* password, int32_t block, int32_t start, int32_t length) {
    return EBlock(block, start, length, password, false, buffer);
}

int32_t write_eblock(const uint8_t* buffer, const char* password, int32_t block, int32_t start, int32_t length) {
    return EBlock(block, start, length, password, true, buffer);
}

}  // namespace hk::local
