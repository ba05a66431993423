// KeyEnroll, "Register Dongle": writes a customer's identity to a key (key
// ID, batch code, osign, counter start value, new read and write passwords),
// after the current write password and a confirmation, and reads it back.
#include <cstring>
#include <functional>

#include "key_tool.h"
#include "std_controls_win32.h"
#include "text_parse.h"

namespace keytools {
namespace {

enum : int {
    kKeyIdId = 201,
    kBatchId,
    kOsignId,
    kCounterId,
    kReadPwdId,
    kWritePwdId,
    kRegisterId = 210,
};

struct Identity {
    std::string id, batch, osign, readPassword, writePassword;
    int counter = 0;
};

class TKeyEnroll : public TToolForm {
public:
    bool Build() override {
        if (!CreateTool(L"TKeyEnroll", L"Register Dongle", L"Register Dongle: write a customer's identity to the key",
                        480, 416)) {
            return false;
        }
        const struct {
            int id;
            const wchar_t* label;
            int limit;
        } rows[] = {
            {kKeyIdId, L"Key ID", 8},
            {kBatchId, L"Batch code", 8},
            {kOsignId, L"Osign", 50},
            {kCounterId, L"Counter start", 5},
            {kReadPwdId, L"New read password", 8},
            {kWritePwdId, L"New write password", 8},
        };
        int y = 48;
        for (const auto& row : rows) {
            AddLabel(12, y, 140, row.label);
            HWND field = AddField(row.id, 156, y, 312, row.id == kCounterId ? ES_NUMBER : 0u);
            SendMessageW(field, EM_SETLIMITTEXT, row.limit, 0);
            y += 28;
        }
        SetText(GetDlgItem(hwnd_, kCounterId), L"0");
        AddButton(kRegisterId, 364, y + 4, 104, L"Register");
        OnCommand(kRegisterId, [this] { Register(); });
        return true;
    }

    void Started() override {
        if (LoadKeyLibrary(session_, kRegisterId)) {
            Status(L"Fill in the identity and press Register.");
        }
    }

private:
    std::string Field(int id) const { return NarrowText(GetText(GetDlgItem(hwnd_, id))); }

    bool Gather(Identity* who, std::wstring* why) const {
        who->id = Field(kKeyIdId);
        who->batch = Field(kBatchId);
        who->osign = Field(kOsignId);
        who->readPassword = Field(kReadPwdId);
        who->writePassword = Field(kWritePwdId);
        // The fields limit characters, the key's areas bytes of UTF-8.
        const struct {
            const std::string& text;
            size_t limit;
            const wchar_t* what;
        } sized[] = {{who->id, 8, L"The key ID"},
                     {who->batch, 8, L"The batch code"},
                     {who->osign, 50, L"The osign"},
                     {who->readPassword, 8, L"The read password"},
                     {who->writePassword, 8, L"The write password"}};
        for (const auto& field : sized) {
            if (field.text.size() > field.limit) {
                *why = std::wstring(field.what) + L" is longer than " + std::to_wstring(field.limit) +
                       L" bytes of UTF-8 (letters outside ASCII take two or more).";
                return false;
            }
        }
        long long value = 0;
        if (!hk::ParseInteger(Field(kCounterId), 0, 65535, &value)) {
            *why = L"The counter start value must be a number from 0 to 65535.";
            return false;
        }
        who->counter = static_cast<int>(value);
        return true;
    }

    // Stops at the first write that fails, so a key is not left with new
    // passwords and an old identity.
    bool WriteAll(const Identity& who, const std::string& writePassword) {
        const hk::HkLibrary& lib = session_.Lib();
        const char* wpw = writePassword.c_str();
        const struct {
            const wchar_t* what;
            std::function<int()> call;
        } steps[] = {
            {L"Write key ID", [&] { return lib.hk_set_ID(who.id.c_str(), wpw); }},
            {L"Write batch code", [&] { return lib.hk_set_batch(who.batch.c_str(), wpw); }},
            {L"Write osign", [&] { return lib.hk_set_osign(who.osign.c_str(), wpw); }},
            {L"Write counter", [&] { return lib.hk_set_count(who.counter, wpw); }},
            {L"Change read password",
             [&] { return lib.hk_change_pwd(who.readPassword.c_str(), readPassword_.c_str()); }},
            {L"Change write password", [&] { return lib.hk_change_wpwd(who.writePassword.c_str(), wpw); }},
        };
        for (const auto& step : steps) {
            const int r = step.call();
            Report(Outcome(step.what, r));
            if (r != HK_OK) {
                Status(std::wstring(L"Not registered: ") + step.what + L" failed: " + ResultText(r));
                return false;
            }
        }
        readPassword_ = who.readPassword;
        return true;
    }

    // Reads every value back with the new passwords; returns the differences.
    std::vector<std::wstring> ReadBack(const Identity& who) {
        const hk::HkLibrary& lib = session_.Lib();
        const char* rpw = who.readPassword.c_str();
        std::vector<std::wstring> differences;
        auto text = [&](const wchar_t* what, const std::string& expected, int r, const char* got) {
            Report(Outcome(std::wstring(L"Read back ") + what, r));
            if (r != HK_OK) {
                differences.push_back(std::wstring(what) + L" not read: " + ResultText(r));
            } else if (expected != got) {
                differences.push_back(std::wstring(what) + L" is \"" + WidenText(got) + L"\", not \"" +
                                      WidenText(expected) + L"\"");
            }
        };
        char buffer[HK_MAX_OUTPUT + 1] = {};
        text(L"key ID", who.id, lib.hk_get_id(buffer, rpw), buffer);
        std::memset(buffer, 0, sizeof buffer);
        text(L"batch code", who.batch, lib.hk_get_batch(buffer, rpw), buffer);
        std::memset(buffer, 0, sizeof buffer);
        text(L"osign", who.osign, lib.hk_get_osign(buffer, rpw), buffer);
        int count = -1;
        int r = lib.hk_get_count(&count, rpw);
        Report(Outcome(L"Read back counter", r));
        if (r != HK_OK) {
            differences.push_back(L"counter not read: " + ResultText(r));
        } else if (count != who.counter) {
            differences.push_back(L"counter is " + std::to_wstring(count) + L", not " + std::to_wstring(who.counter));
        }
        // The write password is checked by storing it again under itself.
        r = lib.hk_change_wpwd(who.writePassword.c_str(), who.writePassword.c_str());
        Report(Outcome(L"Check new write password", r));
        if (r != HK_OK) {
            differences.push_back(L"the new write password is not taken: " + ResultText(r));
        }
        return differences;
    }

    void Register() {
        ClearReport();
        Identity who;
        std::wstring why;
        if (!Gather(&who, &why)) {
            Status(why);
            Report(why);
            return;
        }
        if (!EnsureLogin(session_)) {
            return;
        }
        std::string currentId;
        if (FindReadPassword(session_, &readPassword_, &currentId) != HK_OK) {
            Status(L"Not registered: the key's current values cannot be read.");
            return;
        }
        std::string writePassword;
        if (!AskPassword(L"Enter the key's current write password:", &writePassword)) {
            Report(L"Cancelled: no write password given.");
            Status(L"Not registered.");
            return;
        }
        const std::wstring summary =
            L"Write this identity to the key \"" + WidenText(currentId) + L"\"?\r\n\r\nKey ID: " + WidenText(who.id) +
            L"\r\nBatch code: " + WidenText(who.batch) + L"\r\nOsign: " + WidenText(who.osign) + L"\r\nCounter: " +
            std::to_wstring(who.counter) + L"\r\nRead password: " + WidenText(who.readPassword) +
            L"\r\nWrite password: " + WidenText(who.writePassword);
        if (!Confirm(summary)) {
            Report(L"Cancelled: nothing written.");
            Status(L"Not registered.");
            return;
        }
        if (!WriteAll(who, writePassword)) {
            return;
        }
        const std::vector<std::wstring> differences = ReadBack(who);
        if (differences.empty()) {
            Report(L"Every value read back as written.");
            Status(L"Registered: every value read back as written.");
            return;
        }
        for (const std::wstring& d : differences) {
            Report(L"Difference: " + d);
        }
        Status(L"Written, but " + std::to_wstring(differences.size()) + L" value(s) read back differently.");
    }

    LibrarySession session_{"KeyEnroll"};
    std::string readPassword_;
};

}  // namespace
}  // namespace keytools

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    keytools::TKeyEnroll form;
    return keytools::RunTool(instance, L"Register Dongle", form);
}
