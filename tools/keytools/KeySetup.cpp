// KeySetup, "Configure Dongle": edits the key's data areas (blocks 1-4, the
// signature, the flash and the extended blocks, where the model has them) in
// hex or as text, loads an area from a file and saves it to one, writes only
// the bytes that changed and reads back what it wrote.
#include <windows.h>

#include <commdlg.h>

#include <algorithm>

#include "key_tool.h"
#include "std_controls_win32.h"

namespace keytools {
namespace {

// Control IDs for this form, numbered from 301 in this order; kReadId is also the button
// LoadKeyLibrary disables when the library cannot be loaded.
enum : int {
    kAreaId = 301,
    kReadId,
    kHexId,
    kTextId,
    kFileId,
    kBrowseId,
    kLoadId,
    kSaveId,
    kWriteId,
};

// Holds each readable area in three parallel vectors: areas_, onKey_ and edited_. Index i in each
// is also entry i of the area drop list. Edits change only edited_, and WriteChanges compares it
// with onKey_ to find what to send to the key.
class TKeySetup : public TToolForm {
public:
    bool Build() override {
        if (!CreateTool(L"TKeySetup", L"Configure Dongle", L"Configure Dongle: edit the key's data areas", 640, 604)) {
            return false;
        }
        AddLabel(12, 48, 48, L"Area");
        area_ = CreateDropList(hwnd_, {kAreaId, 64, 47, 220, 24, L"", 0, TextFont()});
        AddButton(kReadId, 524, 46, 104, L"Read key");
        AddLabel(12, 80, 200, L"Hex (16 bytes a line)");
        hex_ = CreateMemo(hwnd_, {kHexId, 12, 98, 616, 180, L"", 0, FixedFont()});
        AddLabel(12, 284, 200, L"Text");
        text_ = CreateMemo(hwnd_, {kTextId, 12, 302, 616, 60, L"", 0, FixedFont()});
        AddLabel(12, 372, 48, L"File");
        file_ = AddField(kFileId, 64, 370, 346);
        AddButton(kBrowseId, 416, 368, 30, L"...");
        AddButton(kLoadId, 452, 368, 86, L"Load file");
        AddButton(kSaveId, 542, 368, 86, L"Save to file");
        AddButton(kWriteId, 504, 410, 124, L"Write changes");
        OnCommand(kReadId, [this] { ReadKey(); });
        OnCommand(
            kAreaId, [this] { ShowArea(); }, CBN_SELCHANGE);
        OnCommand(
            kHexId, [this] { HexEdited(); }, EN_CHANGE);
        OnCommand(
            kTextId, [this] { TextEdited(); }, EN_CHANGE);
        OnCommand(kBrowseId, [this] { Browse(); });
        OnCommand(kLoadId, [this] { LoadFile(); });
        OnCommand(kSaveId, [this] { SaveFile(); });
        OnCommand(kWriteId, [this] { WriteChanges(); });
        // Build counts as done only if the text editor was made; the controls before it are not
        // checked.
        return text_ != nullptr;
    }

    // If the library does not load, LoadKeyLibrary has already disabled Read key, and the editors
    // stay empty.
    void Started() override {
        if (LoadKeyLibrary(session_, kReadId)) {
            ReadKey();
        }
    }

private:
    // Returns the drop list's selection as an index into the area vectors. It returns -1 when
    // nothing is selected (CB_ERR) or when the index lies past the end of areas_.
    int Current() const {
        const LRESULT i = SendMessageW(area_, CB_GETCURSEL, 0, 0);
        return i >= 0 && static_cast<size_t>(i) < areas_.size() ? static_cast<int>(i) : -1;
    }

    // Clears every vector, the drop list and the editors before logging in, so any early return
    // leaves no stale area behind. An area is added to all three vectors and to the list at once,
    // which keeps their indexes aligned.
    void ReadKey() {
        ClearReport();
        areas_.clear();
        onKey_.clear();
        edited_.clear();
        SendMessageW(area_, CB_RESETCONTENT, 0, 0);
        ShowBytes({});
        if (!EnsureLogin(session_)) {
            return;
        }
        char model[HK_MAX_OUTPUT + 1] = {};
        int r = session_.Lib().hk_get_model(model);
        Report(Outcome(L"Read model", r));
        if (r != HK_OK) {
            Status(L"The key's model cannot be read: " + ResultText(r));
            return;
        }
        std::string id;
        // Tries the read password already held (empty at first) and asks again while the key
        // refuses it; without one no area can be read.
        if (FindReadPassword(session_, &readPassword_, &id) != HK_OK) {
            Status(L"The key cannot be read without its read password.");
            return;
        }
        // An area that fails to read is reported and left out, so the list can hold fewer areas
        // than the model has.
        int unread = 0;
        for (const KeyArea& area : DataAreas(model)) {
            std::vector<uint8_t> bytes;
            r = session_.Read(area, readPassword_, &bytes);
            Report(Outcome(L"Read " + area.name, r));
            if (r != HK_OK) {
                ++unread;
                continue;
            }
            areas_.push_back(area);
            onKey_.push_back(bytes);
            edited_.push_back(bytes);
            SendMessageW(area_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(area.name.c_str()));
        }
        // When no area was read, the list is empty, Current stays -1 and ShowArea shows empty
        // editors.
        SendMessageW(area_, CB_SETCURSEL, 0, 0);
        ShowArea();
        Status(L"Key \"" + WidenText(id) + L"\" (" + WidenText(model) + L") read" +
               (unread ? L"; " + std::to_wstring(unread) + L" area(s) could not be read." : L"."));
    }

    // Raises updating_ around both SetText calls. Any change notice the editors send while the
    // tool fills them is then ignored by HexEdited and TextEdited instead of being written back
    // into edited_.
    void ShowBytes(const std::vector<uint8_t>& bytes) {
        updating_ = true;
        SetText(hex_, HexLines(bytes, false));
        SetText(text_, Printable(bytes));
        updating_ = false;
    }

    void ShowArea() {
        const int i = Current();
        ShowBytes(i < 0 ? std::vector<uint8_t>{} : edited_[i]);
    }

    // Hex that does not parse, or that holds more bytes than the area, leaves edited_ as it was
    // and only reports why. Example: typing "41 42" over a 16-byte area changes bytes 1 and 2
    // only.
    void HexEdited() {
        const int i = Current();
        if (updating_ || i < 0) {
            return;
        }
        std::vector<uint8_t> bytes;
        std::wstring why;
        if (!ParseHex(GetText(hex_), &bytes, &why)) {
            Status(L"Hex: " + why);
            return;
        }
        if (bytes.size() > edited_[i].size()) {
            Status(L"Hex: " + areas_[i].name + L" holds " + std::to_wstring(edited_[i].size()) + L" bytes.");
            return;
        }
        // Bytes not given keep what the area holds.
        std::copy(bytes.begin(), bytes.end(), edited_[i].begin());
        // Only the text editor is refreshed; the hex editor keeps what the user is typing.
        updating_ = true;
        SetText(text_, Printable(edited_[i]));
        updating_ = false;
        Status(L"Edited " + areas_[i].name + L"; not written yet.");
    }

    // The size check comes before the area is cleared, so a text that is too long leaves the area
    // unchanged. Example: "AB" in an 8-byte area gives 41 42 00 00 00 00 00 00.
    void TextEdited() {
        const int i = Current();
        if (updating_ || i < 0) {
            return;
        }
        // Text fills the area from its start; the rest becomes zero.
        const std::string text = NarrowText(GetText(text_));
        if (text.size() > edited_[i].size()) {
            Status(L"Text: " + areas_[i].name + L" holds " + std::to_wstring(edited_[i].size()) + L" bytes of UTF-8.");
            return;
        }
        std::fill(edited_[i].begin(), edited_[i].end(), 0);
        std::copy(text.begin(), text.end(), edited_[i].begin());
        updating_ = true;
        SetText(hex_, HexLines(edited_[i], false));
        updating_ = false;
        Status(L"Edited " + areas_[i].name + L"; not written yet.");
    }

    // Opens the dialog at the path already typed, cut to MAX_PATH - 1 characters by lstrcpynW.
    // Only a chosen file replaces the field, and OFN_NOCHANGEDIR keeps the working directory as it
    // was.
    void Browse() {
        wchar_t path[MAX_PATH] = {};
        const std::wstring given = GetText(file_);
        lstrcpynW(path, given.c_str(), MAX_PATH);
        OPENFILENAMEW ofn{};
        ofn.lStructSize = sizeof ofn;
        ofn.hwndOwner = hwnd_;
        ofn.lpstrFilter = L"Area contents (*.bin)\0*.bin\0All files\0*.*\0";
        ofn.lpstrFile = path;
        ofn.nMaxFile = MAX_PATH;
        ofn.Flags = OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
        if (GetOpenFileNameW(&ofn)) {
            SetText(file_, path);
        }
    }

    // Loads into edited_ only; the key changes later, in WriteChanges. A file larger than the area
    // is refused before reading, a shorter one replaces that many leading bytes, and an empty file
    // changes nothing.
    void LoadFile() {
        const int i = Current();
        const std::wstring path = GetText(file_);
        if (i < 0 || path.empty()) {
            Status(L"Choose an area and a file first.");
            return;
        }
        UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        LARGE_INTEGER size{};
        if (!file || !GetFileSizeEx(file.Get(), &size)) {
            Report(L"Load " + path + L": the file cannot be opened (system error " + std::to_wstring(GetLastError()) +
                   L")");
            Status(L"Not loaded.");
            return;
        }
        if (size.QuadPart > static_cast<LONGLONG>(edited_[i].size())) {
            Report(L"Load " + path + L": " + std::to_wstring(size.QuadPart) + L" bytes do not fit " + areas_[i].name +
                   L" (" + std::to_wstring(edited_[i].size()) + L" bytes)");
            Status(L"Not loaded.");
            return;
        }
        std::vector<uint8_t> bytes(static_cast<size_t>(size.QuadPart));
        DWORD got = 0;
        // ReadFile is skipped for an empty file. Because got must equal the size, a short read
        // also counts as a failure.
        if (!bytes.empty() && (!ReadFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) ||
                               got != bytes.size())) {
            Report(L"Load " + path + L": the file cannot be read");
            Status(L"Not loaded.");
            return;
        }
        // The file's bytes replace the area from its first byte.
        std::copy(bytes.begin(), bytes.end(), edited_[i].begin());
        ShowBytes(edited_[i]);
        Report(L"Loaded " + std::to_wstring(bytes.size()) + L" bytes into " + areas_[i].name + L" from " + path);
        Status(L"Loaded into " + areas_[i].name + L"; not written yet.");
    }

    // Saves the whole area as edited, not as last read from the key; CREATE_ALWAYS replaces a file
    // that already exists.
    void SaveFile() {
        const int i = Current();
        const std::wstring path = GetText(file_);
        if (i < 0 || path.empty()) {
            Status(L"Choose an area and a file first.");
            return;
        }
        UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        DWORD put = 0;
        if (!file || !WriteFile(file.Get(), edited_[i].data(), static_cast<DWORD>(edited_[i].size()), &put, nullptr) ||
            put != edited_[i].size()) {
            Report(L"Save " + path + L": the file cannot be written (system error " + std::to_wstring(GetLastError()) +
                   L")");
            Status(L"Not saved.");
            return;
        }
        Report(L"Saved " + areas_[i].name + L" (" + std::to_wstring(put) + L" bytes) to " + path);
        Status(L"Saved " + areas_[i].name + L".");
    }

    // Sends every area whose edited bytes differ from onKey_. The write password is asked for
    // once, and only if some changed area is not the flash. Each area written is then read back
    // and compared.
    void WriteChanges() {
        ClearReport();
        std::vector<size_t> changed;
        bool needsPassword = false;
        for (size_t i = 0; i < areas_.size(); ++i) {
            if (edited_[i] != onKey_[i]) {
                changed.push_back(i);
                needsPassword |= areas_[i].kind != AreaKind::kFlash;  // the flash takes no password
            }
        }
        if (changed.empty()) {
            Report(L"Nothing changed: nothing written.");
            Status(L"Nothing to write.");
            return;
        }
        std::string writePassword;
        if (needsPassword && !AskPassword(L"Enter the key's write password:", &writePassword)) {
            Report(L"Cancelled: nothing written.");
            Status(L"Not written.");
            return;
        }
        int failures = 0;
        for (size_t i : changed) {
            // Only the span from the first to the last changed byte is sent.
            const std::vector<uint8_t>& want = edited_[i];
            // edited_[i] differs from onKey_[i] and both have the area's size, so both scans stop
            // at a differing byte. Example: in a 16-byte block changed at indexes 2 to 4, first is
            // 2, last is 4, count is 3, and the span reads "bytes 3 to 5".
            size_t first = 0;
            while (want[first] == onKey_[i][first]) {
                ++first;
            }
            size_t last = want.size() - 1;
            while (want[last] == onKey_[i][last]) {
                --last;
            }
            const int count = static_cast<int>(last - first + 1);
            const std::wstring span =
                areas_[i].name + L" bytes " + std::to_wstring(first + 1) + L" to " + std::to_wstring(last + 1);
            // first is zero-based here; Write adds one to it for the library's positions.
            int r = session_.Write(areas_[i], writePassword, static_cast<int>(first), want.data() + first, count);
            Report(Outcome(L"Write " + span, r));
            if (r != HK_OK) {
                ++failures;
                continue;
            }
            std::vector<uint8_t> back;
            r = session_.Read(areas_[i], readPassword_, &back);
            if (r != HK_OK) {
                Report(Outcome(L"Read back " + areas_[i].name, r));
                ++failures;
                continue;
            }
            // onKey_ takes what the key now holds, even where it differs from the edit, so the
            // next write compares against the key itself.
            onKey_[i] = back;
            if (back == want) {
                Report(L"Read back " + areas_[i].name + L": as written");
                continue;
            }
            // back and want have the same size and are known to differ, so this scan stops at the
            // first byte the key did not take.
            size_t at = 0;
            while (back[at] == want[at]) {
                ++at;
            }
            Report(L"Read back " + areas_[i].name + L": differs from byte " + std::to_wstring(at + 1));
            ++failures;
        }
        Status(failures ? std::to_wstring(failures) + L" area(s) not written as edited; see the results."
                        : L"Written and read back: " + std::to_wstring(changed.size()) + L" area(s).");
    }

    // One session for the whole run. The login made in ReadKey stays open for later reads and
    // writes, because EnsureLogin logs in only when the session is not logged in.
    LibrarySession session_{"KeySetup"};
    // Found by FindReadPassword in ReadKey and used again to read back each area after it is
    // written.
    std::string readPassword_;
    std::vector<KeyArea> areas_;
    std::vector<std::vector<uint8_t>> onKey_;   // as last read from the key
    std::vector<std::vector<uint8_t>> edited_;  // as shown and edited
    bool updating_ = false;                     // the tool itself is changing the editors
    HWND area_ = nullptr;
    HWND hex_ = nullptr;
    HWND text_ = nullptr;
    HWND file_ = nullptr;
};

}  // namespace
}  // namespace keytools

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    keytools::TKeySetup form;
    return keytools::RunTool(instance, L"Configure Dongle", form);
}
