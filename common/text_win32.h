// Text between Windows' UTF-16 calls and 8-bit strings, in one code page
// named by the caller: UTF-8 where the kit's own texts travel (key texts,
// file paths), the system code page where a program meets the console or
// the host file.
#pragma once

#include <string>
#include <string_view>

namespace hk {

// Windows code page numbers, so callers need not include <windows.h>.
constexpr unsigned kCodePageUtf8 = 65001;  // CP_UTF8
constexpr unsigned kCodePageSystem = 0;    // CP_ACP

// Bytes that are no character in the code page become U+FFFD (and back, '?').
std::wstring WidenText(std::string_view text, unsigned codepage = kCodePageUtf8);
std::string NarrowText(std::wstring_view text, unsigned codepage = kCodePageUtf8);

// The same, replacing nothing: false when `text` holds bytes that are no
// character in the code page (`wide` is then left as it was).
bool WidenExactText(std::string_view text, std::wstring* wide, unsigned codepage = kCodePageUtf8);

}  // namespace hk
