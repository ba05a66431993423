#include <windows.h>

#include "uCommon.h"

void InitializeKitRoot() {
    // The program may sit deeper than MAX_PATH characters; a truncated path
    // would give a wrong root, so the buffer grows until the whole path fits.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) {
            // No path: a root under which no tile target can exist, so every
            // tile reports the missing feature instead of reaching files
            // relative to the current drive.
            path = L"\\\\?\\TESSARIL-KIT-ROOT-UNKNOWN\\TessarilRMX.exe";
            break;
        }
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    StoreKitRoot(ResolveKitRoot(path));
}
