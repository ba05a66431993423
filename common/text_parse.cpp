/*
 * Parses user-typed decimal integers, decimal numbers and hex byte strings, and formats bytes as
 * lower-case hex. The number parsers screen the text first, then hand it to strtoll or strtod and
 * accept it only if the whole text was consumed, no range error was reported and the value lies
 * within the bounds.
 */
#include "text_parse.h"

#include <cerrno>
#include <cstdlib>
#include <utility>

namespace hk {

int HexDigitValue(char32_t c) {
    if (c >= U'0' && c <= U'9')
        return static_cast<int>(c - U'0');
    if (c >= U'a' && c <= U'f')
        return static_cast<int>(c - U'a') + 10;
    if (c >= U'A' && c <= U'F')
        return static_cast<int>(c - U'A') + 10;
    return -1;
}

namespace {

// strtoll and strtod skip leading white space and take words such as "inf":
// a number must start with its sign or a digit.
bool StartsLikeNumber(const std::string& text) {
    return !text.empty() && (text[0] == '+' || text[0] == '-' || (text[0] >= '0' && text[0] <= '9'));
}

}  // namespace

bool ParseInteger(const std::string& text, long long low, long long high, long long* value) {
    if (!StartsLikeNumber(text))
        return false;
    // strtoll and strtod set errno on overflow but never clear it, so it is cleared first.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    // end reaches the terminator only when every character was consumed, so "12a" or "12 " fails.
    if (*end != '\0' || errno != 0 || v < low || v > high)
        return false;
    *value = v;
    return true;
}

bool ParseNumber(const std::string& text, double low, double high, double* value) {
    // Refusing x, e and n keeps strtod to plain decimals: hex floats ("0x1p3"), exponents ("1e5")
    // and signed words such as "-inf" or "+nan" all fail here.
    if (!StartsLikeNumber(text) || text.find_first_of("xXeEnN") != std::string::npos)
        return false;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (*end != '\0' || errno != 0 || !(v >= low && v <= high))
        return false;
    *value = v;
    return true;
}

bool ParseHexBytes(std::string_view digits, std::vector<uint8_t>* bytes, size_t* bad_at) {
    std::vector<uint8_t> out;
    out.reserve(digits.size() / 2);
    // Digits are taken two at a time. For "a1f", the pair "a1" becomes a byte, then 'f' has no
    // partner, so *bad_at is 3 and *bytes is left untouched.
    for (size_t i = 0; i < digits.size(); i += 2) {
        // The cast keeps a char above 0x7F from sign-extending into a huge char32_t; such a char
        // still maps to -1.
        const int hi = HexDigitValue(static_cast<unsigned char>(digits[i]));
        if (hi < 0) {
            *bad_at = i;
            return false;
        }
        if (i + 1 == digits.size()) {
            *bad_at = digits.size();
            return false;
        }
        const int lo = HexDigitValue(static_cast<unsigned char>(digits[i + 1]));
        if (lo < 0) {
            *bad_at = i + 1;
            return false;
        }
        out.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    *bytes = std::move(out);
    return true;
}

char HexDigit(unsigned value) {
    return "0123456789abcdef"[value & 15];
}

std::string HexText(const uint8_t* bytes, size_t count) {
    std::string out;
    out.reserve(2 * count);
    for (size_t i = 0; i < count; ++i) {
        // Byte 0xA7 yields 'a' from the shifted high bits, then '7' from the low bits that
        // HexDigit masks.
        out += HexDigit(bytes[i] >> 4);
        out += HexDigit(bytes[i]);
    }
    return out;
}

}  // namespace hk
