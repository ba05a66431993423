// KeyWipe, "Reset Dongle": after a confirmation naming the key's ID, sets
// every writable area to zero, the counter to 0 and both passwords to empty,
// and names each area it could not reset.
#include <functional>

#include "key_tool.h"
#include "std_controls_win32.h"

namespace keytools {
namespace {

// kResetId is also the button LoadKeyLibrary disables when the library cannot be loaded.
enum : int {
    kKeyIdId = 401,
    kModelId,
    kResetId = 410,
};

// Identify reads the model into model_ and the ID into id_. Reset reads them again, asks for
// confirmation, checks the write password, then runs a fixed list of reset steps without stopping
// at failures.
class TKeyWipe : public TToolForm {
public:
    bool Build() override {
        if (!CreateTool(L"TKeyWipe", L"Reset Dongle", L"Reset Dongle: set every area of the key back to zero", 480,
                        306)) {
            return false;
        }
        AddLabel(12, 48, 100, L"Key ID");
        AddField(kKeyIdId, 116, 48, 352, ES_READONLY);
        AddLabel(12, 76, 100, L"Model");
        AddField(kModelId, 116, 76, 352, ES_READONLY);
        AddButton(kResetId, 364, 112, 104, L"Reset key...");
        OnCommand(kResetId, [this] { Reset(); });
        return true;
    }

    void Started() override {
        if (LoadKeyLibrary(session_, kResetId)) {
            Identify();
        }
    }

private:
    // Reads the key's model and ID for the confirmation.
    bool Identify() {
        if (!EnsureLogin(session_)) {
            return false;
        }
        char model[HK_MAX_OUTPUT + 1] = {};
        int r = session_.Lib().hk_get_model(model);
        Report(Outcome(L"Read model", r));
        // An unread model leaves model_ empty, which makes Identify return false and so stops
        // Reset before anything is written.
        model_ = r == HK_OK ? model : "";
        SetText(GetDlgItem(hwnd_, kModelId), r == HK_OK ? WidenText(model) : L"not read: " + ResultText(r));
        r = FindReadPassword(session_, &readPassword_, &id_);
        SetText(GetDlgItem(hwnd_, kKeyIdId), r == HK_OK ? WidenText(id_) : L"not read: " + ResultText(r));
        Status(r == HK_OK ? L"Press Reset key to set this key back to zero." : L"The key's ID cannot be read.");
        return r == HK_OK && !model_.empty();
    }

    void Reset() {
        ClearReport();
        // Identified again on each press, so the confirmation names the key reached now, not the
        // one shown at start.
        if (!Identify()) {
            return;
        }
        if (!Confirm(L"Reset the key with ID \"" + WidenText(id_) +
                     L"\"?\r\n\r\nEvery data area is set to zero, the counter to 0 and both passwords to empty. "
                     L"This cannot be undone.")) {
            Report(L"Cancelled: nothing changed.");
            Status(L"Not reset.");
            return;
        }
        std::string writePassword;
        if (!AskPassword(L"Enter the key's current write password:", &writePassword)) {
            Report(L"Cancelled: no write password given.");
            Status(L"Not reset.");
            return;
        }
        const hk::HkLibrary& lib = session_.Lib();
        const char* wpw = writePassword.c_str();
        // Checked first, by storing it again under itself: the flash and the
        // read password take no write password, so a wrong one would
        // otherwise leave a key half reset.
        const int checked = lib.hk_change_wpwd(wpw, wpw);
        Report(Outcome(L"Check write password", checked));
        if (checked != HK_OK) {
            Status(L"Not reset: the write password was not taken (" + ResultText(checked) + L"); nothing changed.");
            return;
        }
        // Steps run in list order: ID, batch code, Osign, each data area, counter, read password,
        // then write password. wpw points into writePassword, which lives until the loop below has
        // finished.
        std::vector<std::pair<std::wstring, std::function<int()>>> steps = {
            {L"Key ID", [&] { return lib.hk_set_ID("", wpw); }},
            {L"Batch code", [&] { return lib.hk_set_batch("", wpw); }},
            {L"Osign", [&] { return lib.hk_set_osign("", wpw); }},
        };
        for (const KeyArea& area : DataAreas(model_)) {
            // area is captured by copy because the loop variable ends with each pass; each area is
            // written with zeros over its full size from offset 0.
            steps.push_back({area.name, [this, area, wpw] {
                                 const std::vector<uint8_t> zeros(static_cast<size_t>(area.size), 0);
                                 return session_.Write(area, wpw, 0, zeros.data(), area.size);
                             }});
        }
        steps.push_back({L"Counter", [&] { return lib.hk_set_count(0, wpw); }});
        // Presents the read password that Identify found.
        steps.push_back({L"Read password", [&] { return lib.hk_change_pwd("", readPassword_.c_str()); }});
        // Last: every step before it presents this password.
        steps.push_back({L"Write password", [&] { return lib.hk_change_wpwd("", wpw); }});

        std::vector<std::wstring> failed;
        // A failing step is recorded and the rest still run, so one refused area does not leave
        // the later ones untouched.
        for (const auto& [what, call] : steps) {
            const int r = call();
            Report(Outcome(L"Reset " + what, r));
            if (r != HK_OK) {
                failed.push_back(what + L" (" + ResultText(r) + L")");
            }
        }
        if (failed.empty()) {
            // With both passwords now empty, the stored read password is cleared to match the key.
            readPassword_.clear();
            Status(L"Reset: every area is zero, the counter 0, both passwords empty.");
            return;
        }
        for (const std::wstring& f : failed) {
            Report(L"Not reset: " + f);
        }
        Status(L"Not reset: " + std::to_wstring(failed.size()) +
               L" area(s) could not be reset; each is named in the results.");
    }

    LibrarySession session_{"KeyWipe"};
    std::string readPassword_;
    std::string id_;
    std::string model_;
};

}  // namespace
}  // namespace keytools

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    keytools::TKeyWipe form;
    return keytools::RunTool(instance, L"Reset Dongle", form);
}
