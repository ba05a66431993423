/*
 * Converts between 8-bit text in a caller-chosen Windows code page and UTF-16, measuring the
 * output size first and then converting into a buffer of exactly that size.
 */
#include "text_win32.h"

#include <windows.h>

#include <utility>

namespace hk {

// The header's own code-page constants must equal the Windows values they replace.
static_assert(kCodePageUtf8 == CP_UTF8 && kCodePageSystem == CP_ACP, "");

namespace {

bool Widen(std::string_view text, unsigned codepage, DWORD flags, std::wstring* wide) {
    // Empty input returns early because the size query would return 0, which is taken as failure.
    if (text.empty()) {
        wide->clear();
        return true;
    }
    const int size = static_cast<int>(text.size());
    const int n = MultiByteToWideChar(codepage, flags, text.data(), size, nullptr, 0);
    // A count of 0 means the conversion failed (with MB_ERR_INVALID_CHARS, an invalid byte), so
    // *wide is left as it was.
    if (n <= 0)
        return false;
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(codepage, flags, text.data(), size, out.data(), n);
    *wide = std::move(out);
    return true;
}

}  // namespace

std::wstring WidenText(std::string_view text, unsigned codepage) {
    std::wstring out;
    Widen(text, codepage, 0, &out);
    return out;
}

bool WidenExactText(std::string_view text, std::wstring* wide, unsigned codepage) {
    return Widen(text, codepage, MB_ERR_INVALID_CHARS, wide);
}

std::string NarrowText(std::wstring_view text, unsigned codepage) {
    if (text.empty())
        return {};
    const int size = static_cast<int>(text.size());
    const int n = WideCharToMultiByte(codepage, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return {};
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(codepage, 0, text.data(), size, out.data(), n, nullptr, nullptr);
    return out;
}

}  // namespace hk
