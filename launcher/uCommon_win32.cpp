#include <windows.h>

#include "app_win32.h"
#include "uCommon.h"

void InitializeKitRoot() {
    std::wstring path = ProgramPath();
    if (path.empty()) {
        // No path: a root under which no tile target can exist, so every
        // tile reports the missing feature instead of reaching files
        // relative to the current drive.
        path = L"\\\\?\\TESSARIL-KIT-ROOT-UNKNOWN\\TessarilRMX.exe";
    }
    StoreKitRoot(ResolveKitRoot(path));
}
