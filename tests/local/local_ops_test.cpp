// The local operations leave the key closed on every path: after success of
// every operation, a refused argument, a wrong password, a missing model, and
// a fault that hits the middle of an operation (the counter between its read
// and its write).  The check follows each call at once: the next discovery
// would close a stray handle and hide it.
#include <cstring>
#include <functional>
#include <map>

#include "hkapi.h"
#include "local_fixture.h"
#include "local_ops.h"

namespace hktest {
namespace {

using hk::vkey::KeyMode;

struct ClosingCase {
    const char* name;
    std::function<void(hk::vkey::VirtualKey*)> fault;  // may be empty
    std::function<int32_t()> call;
    int32_t expected;
    const char* model = "4";  // the key's model code (4 has extended blocks)
};

class LocalOpsTest : public LocalKeyTest {};

TEST_F(LocalOpsTest, EveryPathLeavesTheKeyClosed) {
    uint8_t buffer[600];
    char text[64];
    int32_t value = 0;
    const std::vector<ClosingCase> cases = {
        // Every operation on its way to success.
        {"login", nullptr, [&] { return hk::local::login("user"); }, HK_OK},
        {"logout", nullptr, [&] { return hk::local::logout(); }, HK_OK},
        {"get_model", nullptr, [&] { return hk::local::get_model(text); }, HK_OK},
        {"lock_ok", nullptr, [&] { return hk::local::lock_ok(); }, HK_OK},
        {"get_id", nullptr, [&] { return hk::local::get_id(text, ""); }, HK_OK},
        {"set_ID", nullptr, [&] { return hk::local::set_ID("ID", ""); }, HK_OK},
        {"get_batch", nullptr, [&] { return hk::local::get_batch(text, ""); }, HK_OK},
        {"set_batch", nullptr, [&] { return hk::local::set_batch("B", ""); }, HK_OK},
        {"get_sign", nullptr, [&] { return hk::local::get_sign(buffer, ""); }, HK_OK},
        {"set_sign", nullptr, [&] { return hk::local::set_sign(buffer, ""); }, HK_OK},
        {"read_sign", nullptr, [&] { return hk::local::read_sign(buffer, "", 2, 5); }, HK_OK},
        {"write_sign", nullptr, [&] { return hk::local::write_sign(buffer, "", 2, 5); }, HK_OK},
        {"get_osign", nullptr, [&] { return hk::local::get_osign(text, ""); }, HK_OK},
        {"set_osign", nullptr, [&] { return hk::local::set_osign("OS", ""); }, HK_OK},
        {"read_block", nullptr, [&] { return hk::local::read_block(buffer, "", 2, 1, 100); }, HK_OK},
        {"write_block", nullptr, [&] { return hk::local::write_block(buffer, "", 3, 1, 75); }, HK_OK},
        {"read_word", nullptr, [&] { return hk::local::read_word(&value, "", 4, 38); }, HK_OK},
        {"write_word", nullptr, [&] { return hk::local::write_word(7, "", 1, 1); }, HK_OK},
        {"read_flash", nullptr, [&] { return hk::local::read_flash(buffer, 0, 0); }, HK_OK},
        {"write_flash", nullptr, [&] { return hk::local::write_flash(buffer, 1, 4); }, HK_OK},
        {"do_arithmetic", nullptr, [&] { return hk::local::do_arithmetic(&value, 1, 2, 3); }, HK_OK},
        {"get_count", nullptr, [&] { return hk::local::get_count(&value, ""); }, HK_OK},
        {"set_count", nullptr, [&] { return hk::local::set_count(9, ""); }, HK_OK},
        {"inc_count", nullptr, [&] { return hk::local::inc_count(3, ""); }, HK_OK},
        {"dec_count", nullptr, [&] { return hk::local::dec_count(2, ""); }, HK_OK},
        {"change_pwd", nullptr, [&] { return hk::local::change_pwd("", ""); }, HK_OK},
        {"change_wpwd", nullptr, [&] { return hk::local::change_wpwd("", ""); }, HK_OK},
        {"read_eblock", nullptr, [&] { return hk::local::read_eblock(buffer, "", 2, 1, 512); }, HK_OK},
        {"write_eblock", nullptr, [&] { return hk::local::write_eblock(buffer, "", 3, 500, 13); }, HK_OK},
        // Refusals and faults.
        {"wrong password", nullptr, [&] { return hk::local::get_id(text, "x"); }, HK_ERR_PASSWORD},
        {"refused range", nullptr, [&] { return hk::local::read_block(buffer, "", 1, 100, 2); }, HK_ERR_RANGE},
        {"get_model, answer lost", [](auto* k) { k->DropInputs(1); }, [&] { return hk::local::get_model(text); },
         HK_ERR_TIMEOUT},
        // Password read: 1 request, 2 answers; counter read: 1 request, 1 answer.
        {"inc_count, counter answer lost", [](auto* k) { k->DropInputs(1, 2); },
         [&] { return hk::local::inc_count(3, ""); }, HK_ERR_TIMEOUT},
        {"inc_count, counter write fails", [](auto* k) { k->FailOutputs(1, 2); },
         [&] { return hk::local::inc_count(3, ""); }, HK_ERR_WRITE},
        {"read_eblock, model without extended blocks", nullptr,
         [&] { return hk::local::read_eblock(buffer, "", 1, 1, 4); }, HK_ERR_NOT_AVAIL, "1"},
        {"write_flash fails", [](auto* k) { k->FailOutputs(1); }, [&] { return hk::local::write_flash(buffer, 1, 4); },
         HK_ERR_WRITE},
        {"do_arithmetic, answer lost", [](auto* k) { k->DropInputs(1); },
         [&] { return hk::local::do_arithmetic(&value, 1, 2, 3); }, HK_ERR_TIMEOUT},
    };
    std::map<std::string, std::string> images;  // model code to image file
    for (const ClosingCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (images.count(c.model) == 0) {
            hk::vkey::KeyImage image = hk::vkey::NewKeyImage(9181, KeyMode::kConfigured);
            std::string error;
            ASSERT_TRUE(hk::vkey::SetArea(&image, "model", c.model, &error)) << error;
            images[c.model] = MakeImage(std::string("model-") + c.model + ".img", image);
        }
        Attach({});
        Attach({images[c.model]});
        std::memset(buffer, 0, sizeof buffer);
        if (c.fault) {
            ASSERT_TRUE(Open());  // the key object exists once it is found
            hk::hid_close_key();
            c.fault(Key(0));
        }
        EXPECT_EQ(c.call(), c.expected);
        EXPECT_EQ(hk::vhid::OpenHandleCount(), 0u) << "the key was left open";
    }
    // With no key at all.
    Attach({});
    EXPECT_EQ(hk::local::get_count(&value, ""), HK_ERR_NO_KEY);
    EXPECT_EQ(hk::vhid::OpenHandleCount(), 0u);
}

}  // namespace
}  // namespace hktest
