/*
 * Implements the bounded helpers declared with the records: a 12-character password put into the
 * 9-byte field keeps 8 characters and a terminator, and ClampedCount keeps every Data copy within
 * 513 bytes.
 */
#include "records.h"

#include <cstring>

namespace hk {

void PutText(uint8_t* field, size_t capacity, const char* text) {
    if (text == nullptr)
        text = "";
    size_t n = 0;
    while (n + 1 < capacity && text[n] != '\0')
        ++n;
    std::memcpy(field, text, n);
    field[n] = 0;
}

void GetText(char* out, const uint8_t* field, size_t capacity) {
    size_t n = 0;
    while (n + 1 < capacity && field[n] != 0)
        ++n;
    std::memcpy(out, field, n);
    out[n] = '\0';
}

size_t ClampedCount(int32_t length) {
    if (length < 1)
        return 0;
    if (static_cast<size_t>(length) > kDataSize)
        return kDataSize;
    return static_cast<size_t>(length);
}

}  // namespace hk
