#include "uCommon.h"

#include <array>

namespace {

std::wstring kitRootValue;

// Folder names in which the launcher may be placed below the root.
constexpr std::array<std::wstring_view, 9> KnownFolderNames = {
    L"QLV", L"HTZ", L"ZNU", L"KBW", L"JXT", L"BIN", L"KEYMINT", L"KEYCRATE", L"REMOTE UPDATE",
};

struct FolderTail {
    std::wstring_view name;
    std::wstring_view tail;
};

// These folders normally sit one level deeper, under the folder named in
// their tail, so the root is two levels up when that tail is present.
constexpr std::array<FolderTail, 4> FolderTails = {{
    {L"BIN", L"RMX\\BIN"},
    {L"KEYMINT", L"TOOLS\\KEYMINT"},
    {L"KEYCRATE", L"TOOLS\\KEYCRATE"},
    {L"REMOTE UPDATE", L"TOOLS\\REMOTE UPDATE"},
}};

bool IsSeparator(wchar_t c) {
    return c == L'\\' || c == L':';
}

// Only ASCII letters change: the root must come out the same whatever code
// page or locale the process runs in.
std::wstring UpperAscii(std::wstring_view text) {
    std::wstring out(text);
    for (wchar_t& c : out) {
        if (c >= L'a' && c <= L'z') {
            c = static_cast<wchar_t>(c - L'a' + L'A');
        }
    }
    return out;
}

bool EndsWith(std::wstring_view text, std::wstring_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

void DropTrailingBackslash(std::wstring& path) {
    if (!path.empty() && path.back() == L'\\') {
        path.pop_back();
    }
}

}  // namespace

const std::wstring& KitRoot = kitRootValue;

void StoreKitRoot(std::wstring root) {
    kitRootValue = std::move(root);
}

std::wstring ResolveKitRoot(std::wstring_view programPath) {
    const size_t folderEnd = programPath.find_last_of(L"\\:");
    std::wstring folder =
        folderEnd == std::wstring_view::npos ? std::wstring() : UpperAscii(programPath.substr(0, folderEnd + 1));
    DropTrailingBackslash(folder);

    const size_t nameStart = folder.find_last_of(L"\\:");
    const std::wstring_view name =
        nameStart == std::wstring::npos ? std::wstring_view(folder) : std::wstring_view(folder).substr(nameStart + 1);

    bool known = false;
    for (std::wstring_view k : KnownFolderNames) {
        known = known || name == k;
    }
    if (!known) {
        return folder;
    }

    size_t cut = name.size();
    for (const FolderTail& t : FolderTails) {
        if (name != t.name || !EndsWith(folder, t.tail)) {
            continue;
        }
        // The tail must be whole folder names: in C:\KITS\XRMX\BIN the folder
        // above BIN is XRMX, not RMX, and cutting "RMX\BIN" would leave a
        // root (C:\KITS\X) that does not exist.
        const size_t tailStart = folder.size() - t.tail.size();
        if (tailStart == 0 || IsSeparator(folder[tailStart - 1])) {
            cut = t.tail.size();
        }
    }
    folder.resize(folder.size() - cut);
    DropTrailingBackslash(folder);
    return folder;
}
