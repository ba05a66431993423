#include <windows.h>

#include <random>

#include "key_image.h"

namespace hk::vkey {
namespace {

// A name no one can guess beside `path`, so nothing can be planted there
// before the exclusive create.
std::string TemporaryName(const std::string& path) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string name = path + ".tmp-";
    for (int i = 0; i < 12; ++i)
        name += kDigits[random() % 36];
    return name;
}

std::string LastError() {
    return "error " + std::to_string(GetLastError());
}

}  // namespace

bool ReadBoundedFile(const std::string& path, size_t max_bytes, std::string* content, std::string* error) {
    // Shared, and checked to be a file on a disk: a pipe,
    // a console or a device is refused before anything is read.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = "cannot open (" + LastError() + ")";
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
    char full[MAX_PATH * 4];
    const DWORD n = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    if (n == 0 || n >= sizeof full) {
        *error = "cannot resolve (" + LastError() + ")";
        return false;
    }
    *resolved = full;
    return true;
}

bool CheckFileWritable(const std::string& path, std::string* error) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        *error = "cannot find it (" + LastError() + ")";
        return false;
    }
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        *error = "the file is read-only";
        return false;
    }
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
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
        file = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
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
    const bool exists = GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    const bool moved = ok && (exists ? ReplaceFileA(path.c_str(), temp.c_str(), nullptr,
                                                    REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0
                                     : MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH) != 0);
    if (!moved) {
        *error = "cannot write " + path + " (" + LastError() + ")";
        DeleteFileA(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace hk::vkey
