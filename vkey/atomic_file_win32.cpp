#include <windows.h>

#include "key_image.h"

namespace hk::vkey {

namespace {
// Image paths are UTF-8, as every path the kit carries: opened by their wide
// names, so a folder outside the ANSI code page is found.
std::wstring WidePath(const std::string& path) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), wide.data(), n);
    return wide;
}
}  // namespace

bool WriteFileAtomically(const std::string& path, const std::string& content, std::string* error) {
    const std::wstring target = WidePath(path);
    const std::wstring temp = target + L".tmp";
    HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = "cannot write " + path + ".tmp";
        return false;
    }
    DWORD written = 0;
    const bool ok = WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
                    written == content.size() && FlushFileBuffers(file);
    CloseHandle(file);
    // std::rename refuses to replace an existing file on Windows.
    if (!ok || !MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DeleteFileW(temp.c_str());
        *error = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace hk::vkey
