/*
 * On Windows, widens the path and mode from UTF-8 for _wfopen; elsewhere, hands both to fopen
 * unchanged.
 */
#include "file_utf8.h"

#ifdef _WIN32
#include "text_win32.h"
#endif

namespace hk {

std::FILE* OpenFileUtf8(const std::string& path, const char* mode) {
#ifdef _WIN32
    return _wfopen(WidenText(path, kCodePageUtf8).c_str(), WidenText(mode, kCodePageUtf8).c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

}  // namespace hk
