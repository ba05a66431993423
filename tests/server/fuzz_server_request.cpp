// libFuzzer target: request records arriving at the key server are outside
// input.  Each input is one request (cut or padded to 565 bytes), served over
// a fresh virtual key, on a connection that has logged in or not; the
// handling must never fault, and every reply must carry a result code of the
// set the key-access libraries know.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "hid_virtual.h"
#include "image_areas.h"
#include "key_backend_select.h"
#include "request_handler.h"

namespace {

std::string FreshImage() {
    static const std::string path =
        (std::filesystem::temp_directory_path() / ("hk-fuzz-server-" + std::to_string(getpid()) + ".img")).string();
    hk::vkey::KeyImage image = hk::vkey::NewKeyImage(9181, hk::vkey::KeyMode::kConfigured);
    std::string error;
    hk::vkey::SetArea(&image, "write-password", "w", &error);
    hk::vkey::SaveKeyImage(path, image, &error);
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Every input starts from the same key: a changed password would hide
    // the rest of the operations from later inputs.
    hk::server::UseVirtualKey(FreshImage());
    hk::vhid::Reset();
    hk::server::RequestRecord request{};
    std::memcpy(request.data(), data, size < request.size() ? size : request.size());
    hk::server::ReplyRecord reply;
    // A byte past the record sets the connection's side: a configured login
    // text (bit 0), a connection that has logged in (bit 1).
    const uint8_t side = size > request.size() ? data[request.size()] : 0;
    hk::server::LoginPolicy login;
    login.required = (side & 1) != 0;
    login.text = "let me in";
    hk::server::ConnectionState state;
    state.logged_in = (side & 2) != 0;
    if (!hk::server::AnswerWithoutKey(request, reply, login, &state))
        hk::server::HandleKeyRequest(request, reply);
    const int32_t result = hk::server::ReplyResult(reply);
    if ((result < -5 && result != -11) || result > 1)
        std::abort();
    return 0;
}
