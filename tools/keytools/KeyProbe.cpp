// KeyProbe, "Verify Dongle": logs in, tells whether the key was reached
// through a key server or on this machine, and shows the model, the key ID,
// the batch code, the counter and whether the key answers hk_lock_ok.
#include <cstring>

#include "host_file.h"
#include "key_tool.h"
#include "std_controls_win32.h"

namespace keytools {
namespace {

enum : int {
    kConnectionId = 101,
    kModelId,
    kKeyIdId,
    kBatchId,
    kCounterId,
    kPresentId,
    kCheckId = 110,
};

class TKeyProbe : public TToolForm {
public:
    bool Build() override {
        if (!CreateTool(L"TKeyProbe", L"Verify Dongle", L"Verify Dongle: is the key there, and what does it hold?", 480,
                        416)) {
            return false;
        }
        const struct {
            int id;
            const wchar_t* label;
        } rows[] = {
            {kConnectionId, L"Reached"}, {kModelId, L"Model"},     {kKeyIdId, L"Key ID"},
            {kBatchId, L"Batch code"},   {kCounterId, L"Counter"}, {kPresentId, L"Key present"},
        };
        int y = 48;
        for (const auto& row : rows) {
            AddLabel(12, y, 100, row.label);
            AddField(row.id, 116, y, 352, ES_READONLY);
            y += 28;
        }
        AddButton(kCheckId, 364, y + 4, 104, L"Check again");
        OnCommand(kCheckId, [this] { Check(); });
        return true;
    }

    void Started() override { Check(); }

private:
    void SetField(int id, const std::wstring& text) { SetText(GetDlgItem(hwnd_, id), text); }

    void Check() {
        ClearReport();
        for (int id = kConnectionId; id <= kPresentId; ++id) {
            SetField(id, L"");
        }
        // Every check is a login of its own, so a server or key that came or
        // went since the last one is found.
        LibrarySession session("KeyProbe");
        if (!LoadKeyLibrary(session, kCheckId)) {
            return;
        }
        if (!EnsureLogin(session)) {
            SetField(kConnectionId, L"no key: " + ResultText(HK_ERR_NO_KEY));
            return;
        }
        const hk::HkLibrary& lib = session.Lib();

        char text[HK_MAX_OUTPUT + 1] = {};
        int r = lib.hk_get_model(text);
        Report(Outcome(L"Read model", r));
        SetField(kModelId, r == HK_OK ? WidenText(text) : L"not read: " + ResultText(r));

        std::string id;
        r = FindReadPassword(session, &readPassword_, &id);
        SetField(kKeyIdId, r == HK_OK ? WidenText(id) : L"not read: " + ResultText(r));

        std::memset(text, 0, sizeof text);
        r = lib.hk_get_batch(text, readPassword_.c_str());
        Report(Outcome(L"Read batch code", r));
        SetField(kBatchId, r == HK_OK ? WidenText(text) : L"not read: " + ResultText(r));

        int count = 0;
        r = lib.hk_get_count(&count, readPassword_.c_str());
        Report(Outcome(L"Read counter", r));
        SetField(kCounterId, r == HK_OK ? std::to_wstring(count) : L"not read: " + ResultText(r));

        r = lib.hk_lock_ok();
        Report(Outcome(L"hk_lock_ok", r));
        SetField(kPresentId, (r == HK_OK ? L"yes (hk_lock_ok: " : L"no (hk_lock_ok: ") + ResultText(r) + L")");

        Report(Outcome(L"Log out", session.Logout()));
        // Where the key was reached: after a logout that ended a server
        // session the hybrid library holds no connection, so every call
        // answers "no connection" (-9) or another code only the network side
        // has, without sending anything; after a local login, a logout leaves
        // the library working with the local key, which answers hk_lock_ok
        // with 1 or -1.
        r = lib.hk_lock_ok();
        const bool server = r == HK_ERR_NO_CONN || r == HK_ERR_NO_ANSWER || r == HK_ERR_NOT_LOGGED;
        std::string host;
        hk::ReadHostFile(hk::HostFilePath(), &host);
        // The host file holds the address in the system code page.
        const std::wstring address = WidenText(host, hk::kCodePageSystem);
        SetField(kConnectionId, server ? L"through the key server" + (address.empty() ? L"" : L" at " + address)
                                       : L"the key plugged into this computer");
        Status(L"Checked.");
    }

    std::string readPassword_;
};

}  // namespace
}  // namespace keytools

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    keytools::TKeyProbe form;
    return keytools::RunTool(instance, L"Verify Dongle", form);
}
