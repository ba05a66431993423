// Numbers and hex bytes typed by a user (command lines, option files, the
// key tools' fields, key image areas, benchmark arguments), and bytes shown
// as hex.  The one parser and formatter of the kit's programs and tests; the
// virtual key (vkey/) keeps its own, as a peer of the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hk {

// The value of one hex digit (either case), or -1.  Takes any character
// type's code, so narrow and wide text share it.
int HexDigitValue(char32_t c);

// A whole decimal integer (an optional sign, then digits) in [low, high];
// false for empty text, trailing characters or a value outside the range.
bool ParseInteger(const std::string& text, long long low, long long high, long long* value);

// A whole decimal number (an optional sign, digits, an optional fraction) in
// [low, high], under the same rules.
bool ParseNumber(const std::string& text, double low, double high, double* value);

// Pairs of hex digits to bytes.  False for an odd number of digits (*bad_at
// is then digits.size()) or a character that is not a hex digit (*bad_at is
// its index).  `bytes` holds the bytes only on success.
bool ParseHexBytes(std::string_view digits, std::vector<uint8_t>* bytes, size_t* bad_at);

// The lower-case hex digit of the low four bits of `value`.
char HexDigit(unsigned value);

// Bytes as pairs of lower-case hex digits, nothing between them.
std::string HexText(const uint8_t* bytes, size_t count);

}  // namespace hk
