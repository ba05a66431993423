#include "key_areas.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "area_tables.h"
#include "hid_transport.h"
#include "hkapi.h"
#include "key_transfer.h"

namespace hk {
namespace {

void Pause(int32_t ms) {
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The key found last decides the table (configured until the first discovery).
bool LastKeyInRange() {
    return KeyConfig.ConfiguredPid == 0;
}

const TAreaEntry* Lookup(int32_t code) {
    return AreaOf(code, LastKeyInRange());
}

// A word bank lies over the data block of the same number: its words end
// where the block ends.  Another word area ends with itself.
int64_t WordsEnd(int32_t code, const TAreaEntry& entry) {
    static constexpr int32_t kBlockUnder[] = {acBlock1, acBlock2, acBlock3, acBlock4};
    if (code >= acWord1 && code <= acWord4) {
        const TAreaEntry* block = Lookup(kBlockUnder[code - acWord1]);
        if (block != nullptr && block->Address == entry.Address)
            return block->Length;
    }
    return entry.Length;
}

// Where one read or write goes.
struct Span {
    int32_t code;  // after the replacement: below 10 the fixed channel
    int32_t kind;
    int32_t address;
    int32_t length;  // bytes moved
};

enum class Plan { kTransfer, kAbsent, kRefused };

// The transfer of area `code` at `index`/`count`.  A part must lie inside its
// area: the range checks of the operations keep to that, and this keeps any
// other caller from reaching the bytes of a neighbouring area or beyond the
// staging buffer.
Plan PlanTransfer(KeySession& key, int32_t code, int32_t index, int32_t count, Span* span) {
    std::memset(&key.Staging(), 0, sizeof(AreaStaging));
    if (code < 1 || code > 34)
        return Plan::kRefused;
    const TAreaEntry* entry = Lookup(code);
    if (entry == nullptr || index < 0)
        return Plan::kRefused;
    if (entry->Length == 0)
        return Plan::kAbsent;
    span->code = AreaCodeOf(code, LastKeyInRange());
    span->kind = entry->Kind;
    if (entry->Length < 0 || entry->Length > kAreaBufferSize)
        return Plan::kRefused;
    if (index == 0) {
        span->address = entry->Address;
        span->length = entry->Length;
        return Plan::kTransfer;
    }
    if (entry->Kind == akWord) {
        const int64_t offset = 2 * (static_cast<int64_t>(index) - 1);
        if (offset + entry->Length > WordsEnd(span->code, *entry))
            return Plan::kRefused;
        span->address = static_cast<int32_t>(entry->Address + offset);
        span->length = entry->Length;
        return Plan::kTransfer;
    }
    if (count < 1 || static_cast<int64_t>(index) - 1 + count > entry->Length)
        return Plan::kRefused;
    span->address = entry->Address + index - 1;
    span->length = count;
    return Plan::kTransfer;
}

// Moves the planned span between the key and `staging` on its channel.
int32_t Move(KeySession& key, const Span& span, uint8_t* staging, bool write) {
    if (span.code < 10)
        return write ? key.FixedWrite(staging, span.address, span.length)
                     : key.FixedRead(staging, span.address, span.length);
    return write ? key.FamilyWrite(staging, span.address, span.length)
                 : key.FamilyRead(staging, span.address, span.length);
}

bool DestinationMissing(const Span& span, const uint8_t* buffer, const int32_t* value) {
    return (span.kind == akByte || span.kind == akWord) ? value == nullptr : buffer == nullptr;
}

int32_t CheckPassword(KeySession& key, int32_t code, const char* password) {
    char stored[kAreaBufferSize + 1] = {};
    const int32_t r = area_read(key, code, reinterpret_cast<uint8_t*>(stored), nullptr, 0, 0);
    if (r != HK_OK)
        return r;
    // Whole strings, byte for byte: case counts and nothing is trimmed, so a
    // password longer than the 8 characters an area holds never matches.
    return std::strcmp(password != nullptr ? password : "", stored) == 0 ? HK_OK : HK_ERR_PASSWORD;
}

}  // namespace

int32_t area_read(KeySession& key, int32_t code, uint8_t* buffer, int32_t* value, int32_t index, int32_t count) {
    Span span{};
    const Plan plan = PlanTransfer(key, code, index, count, &span);
    if (plan == Plan::kAbsent)
        return HK_OK;
    if (plan == Plan::kRefused || DestinationMissing(span, buffer, value))
        return HK_ERR_RANGE;
    const uint8_t* bytes = key.Staging().read;
    const int32_t r = Move(key, span, key.Staging().read, false);
    if (r != HK_OK)
        return r;
    switch (span.kind) {
        case akString: {
            // The length byte may record more characters than the area holds.
            const int32_t length = bytes[0] < span.length - 1 ? bytes[0] : span.length - 1;
            std::memset(buffer, 0, static_cast<size_t>(span.length));
            std::memcpy(buffer, bytes + 1, static_cast<size_t>(length));
            break;
        }
        case akBytes:
            std::memcpy(buffer, bytes, static_cast<size_t>(span.length));
            break;
        case akByte:
            *value = bytes[0];
            break;
        case akWord:
            *value = bytes[0] + 256 * bytes[1];
            break;
        default:
            return HK_ERR_RANGE;
    }
    return HK_OK;
}

int32_t area_write(KeySession& key, int32_t code, const uint8_t* buffer, int32_t value, int32_t index, int32_t count) {
    Span span{};
    const Plan plan = PlanTransfer(key, code, index, count, &span);
    if (plan == Plan::kAbsent)
        return HK_OK;
    if (plan == Plan::kRefused || (span.kind == akBytes && buffer == nullptr))
        return HK_ERR_RANGE;
    uint8_t* bytes = key.Staging().write;
    switch (span.kind) {
        case akString: {
            // The length byte records the whole text, up to 255 characters;
            // only the characters that fit the area are sent.
            const char* text = buffer != nullptr ? reinterpret_cast<const char*>(buffer) : "";
            const size_t length = strnlen(text, 255);
            bytes[0] = static_cast<uint8_t>(length);
            std::memcpy(bytes + 1, text, std::min(length, static_cast<size_t>(kAreaBufferSize - 1)));
            break;
        }
        case akBytes:
            std::memcpy(bytes, buffer, static_cast<size_t>(span.length));
            break;
        case akByte:
            bytes[0] = static_cast<uint8_t>(value);
            break;
        case akWord:
            // The high byte comes from a division that truncates toward zero,
            // so -1 is stored as 255 and -256 as 65280.
            bytes[0] = static_cast<uint8_t>(value);
            bytes[1] = static_cast<uint8_t>(value / 256);
            break;
        default:
            return HK_ERR_RANGE;
    }
    return Move(key, span, bytes, true);
}

KeySession::~KeySession() {
    hid_close_key(link_.key);
}

int32_t KeySession::Open() {
    Pause(KeyConfig.OpenDelay);
    hid_reset();
    return hid_find_next_key() ? HK_OK : HK_ERR_NO_KEY;
}

int32_t KeySession::Settle(TransferOutcome outcome) {
    if (outcome.result != HK_OK && !outcome.key_closed)
        hid_close_key(link_.key);
    return outcome.result;
}

int32_t KeySession::FixedRead(uint8_t* buffer, int32_t address, int32_t length) {
    return Settle(key_fixed_read(link_, buffer, address, length));
}

int32_t KeySession::FixedWrite(const uint8_t* buffer, int32_t address, int32_t length) {
    return Settle(key_fixed_write(link_, buffer, address, length));
}

int32_t KeySession::FamilyRead(uint8_t* buffer, int32_t address, int32_t length) {
    return Settle(key_family_read(link_, buffer, address, length));
}

int32_t KeySession::FamilyWrite(const uint8_t* buffer, int32_t address, int32_t length) {
    return Settle(key_family_write(link_, buffer, address, length));
}

int32_t KeySession::Arithmetic(int32_t* result, int32_t first, int32_t second, int32_t op) {
    return Settle(key_arithmetic(link_, result, first, second, op));
}

int32_t key_probe() {
    KeySession key;
    return key.Open();
}

int32_t check_read_password(KeySession& key, const char* password) {
    return CheckPassword(key, acReadPwd, password);
}

int32_t check_write_password(KeySession& key, const char* password) {
    return CheckPassword(key, acWritePwd, password);
}

int32_t model_name(KeySession& key, char* buffer) {
    buffer[0] = '\0';
    int32_t code = 0;
    const int32_t r = area_read(key, acModel, nullptr, &code, 0, 0);
    if (r != HK_OK)
        return r;
    const char* name = ModelName(code, LastKeyInRange());
    std::memcpy(buffer, name, std::strlen(name) + 1);
    return HK_OK;
}

int32_t local_login(const char*) {
    {
        KeySession key;
        const int32_t r = key.Open();
        if (r != HK_OK)
            return r;
    }
    // The key is closed again before the pause.
    Pause(KeyConfig.OpenDelay);
    return HK_OK;
}

int32_t AreaLengthForLastKey(int32_t code) {
    return AreaLength(code, LastKeyInRange());
}

}  // namespace hk
