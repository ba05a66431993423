// kHidBackend of the server: a table that forwards to the backend chosen at
// start-up.  The backend files are compiled here under their own names.
#include "key_backend_select.h"

#include "hid_backend.h"
#include "hid_virtual.h"

namespace hk {

extern const HidBackend kHidOsBackend;
extern const HidBackend kHidVirtualBackend;

namespace server {
namespace {

const HidBackend* g_chosen = &kHidOsBackend;

}  // namespace

// The image comes from the command line: whatever HK_VKEY_IMAGE holds is not
// read, and the backend is otherwise exactly as the test flavours have it.
void UseVirtualKey(const std::string& image) {
    vhid::UseImages(image);
    g_chosen = &kHidVirtualBackend;
}

void SetVirtualKeyPlugged(bool plugged) {
    if (g_chosen != &kHidVirtualBackend)
        return;
    vkey::VirtualKey* key = vhid::AttachedKey(0);
    if (key == nullptr)
        return;
    if (plugged && !key->Plugged())
        key->Replug();
    else if (!plugged && key->Plugged())
        key->Unplug();
}

std::string KeyStoreProblem() {
    if (g_chosen != &kHidVirtualBackend)
        return "";
    const vkey::VirtualKey* key = vhid::AttachedKey(0);
    return key != nullptr ? key->SaveError() : "";
}

}  // namespace server

const HidBackend kHidBackend = {
    [] { return server::g_chosen->open_list(); },
    [](void* list, unsigned index, std::string* path) { return server::g_chosen->interface_path(list, index, path); },
    [](void* list) { server::g_chosen->close_list(list); },
    [](const std::string& path, bool for_reading) { return server::g_chosen->open(path, for_reading); },
    [](HidHandle handle) { server::g_chosen->close(handle); },
    [](HidHandle handle, uint16_t* vendor_id, uint16_t* product_id) {
        return server::g_chosen->get_attributes(handle, vendor_id, product_id);
    },
    [](HidHandle handle, uint16_t* input_length, uint16_t* output_length) {
        return server::g_chosen->get_caps(handle, input_length, output_length);
    },
    [](HidHandle handle, const uint8_t* report, size_t length, int timeout_ms) {
        return server::g_chosen->write(handle, report, length, timeout_ms);
    },
    [](HidHandle handle, uint8_t* report, size_t length, int timeout_ms) {
        return server::g_chosen->read(handle, report, length, timeout_ms);
    },
    [](HidHandle handle) { return server::g_chosen->flush(handle); },
    [](const std::string& path, uint16_t* vendor_id, uint16_t* product_id) {
        return server::g_chosen->access_denied(path, vendor_id, product_id);
    },
};

}  // namespace hk
