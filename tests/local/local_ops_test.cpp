// The local operations leave the key closed on every path: after success, a
// refused argument, a wrong password, a missing model, and a fault that hits
// the middle of an operation (the counter between its read and its write).
#include <cstring>
#include <functional>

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
};

class LocalOpsTest : public LocalKeyTest {};

TEST_F(LocalOpsTest, EveryPathLeavesTheKeyClosed) {
    uint8_t buffer[600];
    char text[64];
    int32_t value = 0;
    const std::vector<ClosingCase> cases = {
        {"get_id", nullptr, [&] { return hk::local::get_id(text, ""); }, HK_OK},
        {"wrong password", nullptr, [&] { return hk::local::get_id(text, "x"); }, HK_ERR_PASSWORD},
        {"refused range", nullptr, [&] { return hk::local::read_block(buffer, "", 1, 100, 2); }, HK_ERR_RANGE},
        {"get_model", nullptr, [&] { return hk::local::get_model(text); }, HK_OK},
        {"get_model, answer lost", [](auto* k) { k->DropInputs(1); }, [&] { return hk::local::get_model(text); },
         HK_ERR_TIMEOUT},
        {"inc_count", nullptr, [&] { return hk::local::inc_count(3, ""); }, HK_OK},
        // Password read: 1 request, 2 answers; counter read: 1 request, 1 answer.
        {"inc_count, counter answer lost", [](auto* k) { k->DropInputs(1, 2); },
         [&] { return hk::local::inc_count(3, ""); }, HK_ERR_TIMEOUT},
        {"inc_count, counter write fails", [](auto* k) { k->FailOutputs(1, 2); },
         [&] { return hk::local::inc_count(3, ""); }, HK_ERR_WRITE},
        {"read_eblock, model without extended blocks", nullptr,
         [&] { return hk::local::read_eblock(buffer, "", 1, 1, 4); }, HK_ERR_NOT_AVAIL},
        {"write_flash", nullptr, [&] { return hk::local::write_flash(buffer, 1, 4); }, HK_OK},
        {"write_flash fails", [](auto* k) { k->FailOutputs(1); }, [&] { return hk::local::write_flash(buffer, 1, 4); },
         HK_ERR_WRITE},
        {"do_arithmetic", nullptr, [&] { return hk::local::do_arithmetic(&value, 1, 2, 3); }, HK_OK},
        {"do_arithmetic, answer lost", [](auto* k) { k->DropInputs(1); },
         [&] { return hk::local::do_arithmetic(&value, 1, 2, 3); }, HK_ERR_TIMEOUT},
        {"lock_ok", nullptr, [&] { return hk::local::lock_ok(); }, HK_OK},
        {"logout", nullptr, [&] { return hk::local::logout(); }, HK_OK},
    };
    hk::vkey::KeyImage image = hk::vkey::NewKeyImage(9181, KeyMode::kConfigured);
    std::string error;
    ASSERT_TRUE(hk::vkey::SetArea(&image, "model", "1", &error)) << error;
    const std::string path = MakeImage("key.img", image);
    for (const ClosingCase& c : cases) {
        SCOPED_TRACE(c.name);
        Attach({});
        Attach({path});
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
