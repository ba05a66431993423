#include <windows.h>

#include "atomic_file.h"
#include "key_image.h"
#include "text_win32.h"

// Paths are UTF-8, as every path the kit carries: files are opened by their
// wide names (hk::WidenText), so a folder outside the ANSI code page is found.
namespace hk::vkey {
namespace {

// The last error in the words the C runtime uses for the common ones, so a
// message reads as it does on other systems.
std::string LastError() {
    const DWORD error = GetLastError();
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return "No such file or directory";
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            return "Permission denied";
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return "No space left on device";
        default:
            return "error " + std::to_string(error);
    }
}

}  // namespace

bool ReadBoundedFile(const std::string& path, size_t max_bytes, std::string* content, std::string* error) {
    // Shared, and checked to be a file on a disk: a pipe,
    // a console or a device is refused before anything is read.
    HANDLE file =
        CreateFileW(hk::WidenText(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = LastError();
        return false;
    }
    LARGE_INTEGER size{};
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileSizeEx(file, &size)) {
        CloseHandle(file);
        *error = "not a regular file";
        return false;
    }
    if (static_cast<unsigned long long>(size.QuadPart) > max_bytes) {
        CloseHandle(file);
        *error = "larger than " + std::to_string(max_bytes) + " bytes";
        return false;
    }
    content->clear();
    char buffer[4096];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(file, buffer, sizeof buffer, &n, nullptr)) {
            *error = "cannot read (" + LastError() + ")";
            CloseHandle(file);
            return false;
        }
        if (n == 0)
            break;
        if (content->size() + n > max_bytes) {
            CloseHandle(file);
            *error = "larger than " + std::to_string(max_bytes) + " bytes";
            return false;
        }
        content->append(buffer, n);
    }
    CloseHandle(file);
    return true;
}

bool ResolveFilePath(const std::string& path, std::string* resolved, std::string* error) {
    // The full path; a link's target is not looked up here (images on
    // Windows are not expected behind links).
    wchar_t full[32768];
    const DWORD n = GetFullPathNameW(hk::WidenText(path).c_str(), 32768, full, nullptr);
    if (n == 0 || n >= 32768) {
        *error = "cannot resolve (" + LastError() + ")";
        return false;
    }
    *resolved = hk::NarrowText(std::wstring_view(full, n));
    return true;
}

bool CheckFileWritable(const std::string& path, std::string* error) {
    const DWORD attributes = GetFileAttributesW(hk::WidenText(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        *error = "cannot find it (" + LastError() + ")";
        return false;
    }
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        *error = "the file is read-only";
        return false;
    }
    HANDLE file =
        CreateFileW(hk::WidenText(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = "the file is not writable (" + LastError() + ")";
        return false;
    }
    CloseHandle(file);
    return true;
}

bool WriteFileAtomically(const std::string& path, const std::string& content, std::string* error) {
    std::string temp;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; file == INVALID_HANDLE_VALUE && attempt < 8; ++attempt) {
        temp = TemporaryName(path);
        // CREATE_NEW fails on any name that exists, a link included.
        file = CreateFileW(hk::WidenText(temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    if (file == INVALID_HANDLE_VALUE) {
        *error = "cannot write " + temp + " (" + LastError() + ")";
        return false;
    }
    DWORD written = 0;
    const bool ok = WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
                    written == content.size() && FlushFileBuffers(file);
    CloseHandle(file);
    // ReplaceFile keeps the old image's security descriptor and attributes;
    // a first save has nothing to keep and is a plain move.
    const bool exists = GetFileAttributesW(hk::WidenText(path).c_str()) != INVALID_FILE_ATTRIBUTES;
    const bool moved = ok && (exists ? ReplaceFileW(hk::WidenText(path).c_str(), hk::WidenText(temp).c_str(), nullptr,
                                                    REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0
                                     : MoveFileExW(hk::WidenText(temp).c_str(), hk::WidenText(path).c_str(),
                                                   MOVEFILE_WRITE_THROUGH) != 0);
    if (!moved) {
        *error = "cannot write " + path + " (" + LastError() + ")";
        DeleteFileW(hk::WidenText(temp).c_str());
        return false;
    }
    return true;
}

}  // namespace hk::vkey
