#include "text_win32.h"

#include <windows.h>

namespace hk {

static_assert(kCodePageUtf8 == CP_UTF8 && kCodePageSystem == CP_ACP, "");

std::wstring WidenText(std::string_view text, unsigned codepage) {
    if (text.empty())
        return {};
    const int size = static_cast<int>(text.size());
    const int n = MultiByteToWideChar(codepage, 0, text.data(), size, nullptr, 0);
    if (n <= 0)
        return {};
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(codepage, 0, text.data(), size, out.data(), n);
    return out;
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
