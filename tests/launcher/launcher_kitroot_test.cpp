// Kit-root resolution from the launcher's folder, one row per placement.
#include <gtest/gtest.h>

#include <string>

#include "uCommon.h"

namespace {

struct Case {
    const wchar_t* launcherFolder;
    const wchar_t* kitRoot;
};

std::string Narrow(const std::wstring& w) {
    std::string s;
    for (wchar_t c : w) {
        s += c < 128 ? static_cast<char>(c) : '?';
    }
    return s;
}

std::wstring ProgramIn(const std::wstring& folder) {
    const bool ends = !folder.empty() && (folder.back() == L'\\' || folder.back() == L':');
    return folder + (ends ? L"" : L"\\") + L"TessarilRMX.exe";
}

const Case kCases[] = {
    {L"C:\\Kits\\Alpha\\RMX\\BIN", L"C:\\KITS\\ALPHA"},
    {L"c:\\kits\\alpha\\rmx\\bin", L"C:\\KITS\\ALPHA"},
    {L"c:\\Kits\\Alpha\\Rmx\\Bin", L"C:\\KITS\\ALPHA"},
    {L"D:\\Alpha", L"D:\\ALPHA"},
    {L"D:\\Kit\\BIN", L"D:\\KIT"},
    {L"D:\\Kit\\TOOLS\\KEYMINT", L"D:\\KIT"},
    {L"D:\\Kit\\KEYMINT", L"D:\\KIT"},
    {L"D:\\Kit\\Tools\\KeyCrate", L"D:\\KIT"},
    {L"D:\\Kit\\KeyCrate", L"D:\\KIT"},
    {L"E:\\Kit\\TOOLS\\REMOTE UPDATE", L"E:\\KIT"},
    {L"E:\\Kit\\REMOTE UPDATE", L"E:\\KIT"},
    {L"E:\\Kit\\HTZ", L"E:\\KIT"},
    {L"E:\\Kit\\QLV", L"E:\\KIT"},
    {L"E:\\Kit\\znu", L"E:\\KIT"},
    {L"E:\\Kit\\KBW", L"E:\\KIT"},
    {L"E:\\Kit\\JXT", L"E:\\KIT"},
    {L"C:\\Cabinet\\RMX\\BIN", L"C:\\CABINET"},
    {L"F:\\BIN", L"F:"},
    {L"F:\\", L"F:"},
    {L"F:", L"F:"},
    {L"\\\\HOST\\SHARE\\RMX\\BIN", L"\\\\HOST\\SHARE"},
    {L"\\\\?\\C:\\Kit\\RMX\\BIN", L"\\\\?\\C:\\KIT"},
    {L"C:\\Kit\\BINARIES", L"C:\\KIT\\BINARIES"},
    {L"C:\\Kit\\REMOTE", L"C:\\KIT\\REMOTE"},
    {L"C:\\Kit\\UPDATE", L"C:\\KIT\\UPDATE"},
    // A known name earlier in the path plays no part.
    {L"C:\\BIN\\Kit", L"C:\\BIN\\KIT"},
    {L"C:\\RMX\\BIN\\Kit\\HTZ", L"C:\\RMX\\BIN\\KIT"},
    // The tail counts only as whole folder names.
    {L"C:\\Kits\\XRMX\\BIN", L"C:\\KITS\\XRMX"},
    {L"D:\\MyTools\\KEYMINT", L"D:\\MYTOOLS"},
    // Only ASCII letters change case.
    {L"C:\\Kits\\\u00e4rger\\bin", L"C:\\KITS\\\u00e4RGER"},
};

TEST(ResolveKitRoot, RootForEachLauncherFolder) {
    for (const Case& c : kCases) {
        const std::wstring program = ProgramIn(c.launcherFolder);
        const std::wstring root = ResolveKitRoot(program);
        EXPECT_TRUE(root == c.kitRoot) << "launcher at " << Narrow(program) << ": got " << Narrow(root) << ", want "
                                       << Narrow(c.kitRoot);
    }
}

}  // namespace
