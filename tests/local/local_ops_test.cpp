// The local operations leave the key closed on every path, and each runs in
// one session of the key: every operation on success, without a key, with a
// wrong password, with its first answer lost and with its first report
// failing; and a refused argument, a missing model, and a fault that hits
// the middle of an operation (the counter between its read and its write).  The check follows each call at once: the
// next discovery would close a stray handle and hide it.
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "hkapi.h"
#include "local_fixture.h"
#include "local_ops.h"

namespace hktest {
namespace {

using hk::vkey::KeyMode;

// One local operation with valid arguments and the password it is given.
struct ClosingOp {
    const char* name;
    bool password;  // takes a password: a wrong one is refused with -3
    bool sends;     // sends reports to the key (login, logout and lock_ok only open it)
    bool reads;     // needs an answer from the key (a flash write is sent without one)
    std::function<int32_t(const char* password)> call;
};

enum class Condition { kSuccess, kNoKey, kWrongPassword, kAnswerLost, kWriteFails };

// A fault in the middle of one operation.
struct ClosingCase {
    const char* name;
    std::function<void(hk::vkey::VirtualKey*)> fault;  // may be empty
    std::function<int32_t()> call;
    int32_t expected;
    const char* model = "4";  // the key's model code (4 has extended blocks)
};

class LocalOpsTest : public LocalKeyTest {
protected:
    // A fresh configured key of that model, attached alone (a fault that an
    // earlier call did not use up goes with the key it was set on); the
    // fault, if any, is set on the key before the call.
    void AttachModel(const char* model, const std::function<void(hk::vkey::VirtualKey*)>& fault) {
        hk::vhid::Reset();
        if (images_.count(model) == 0) {
            hk::vkey::KeyImage image = hk::vkey::NewKeyImage(9181, KeyMode::kConfigured);
            std::string error;
            ASSERT_TRUE(hk::vkey::SetArea(&image, "model", model, &error)) << error;
            images_[model] = MakeImage(std::string("model-") + model + ".img", image);
        }
        Attach({});
        Attach({images_[model]});
        if (fault) {
            ASSERT_TRUE(Open());  // the key object exists once it is found
            hk::hid_close_key();
            fault(Key(0));
        }
    }

    std::map<std::string, std::string> images_;  // model code to image file
};

TEST_F(LocalOpsTest, EveryPathLeavesTheKeyClosed) {
    uint8_t buffer[600];
    char text[64];
    int32_t value = 0;
    const std::vector<ClosingOp> ops = {
        {"login", false, false, false, [&](const char*) { return hk::local::login("user"); }},
        {"logout", false, false, false, [&](const char*) { return hk::local::logout(); }},
        {"get_model", false, true, true, [&](const char*) { return hk::local::get_model(text); }},
        {"lock_ok", false, false, false, [&](const char*) { return hk::local::lock_ok(); }},
        {"get_id", true, true, true, [&](const char* pw) { return hk::local::get_id(text, pw); }},
        {"set_ID", true, true, true, [&](const char* pw) { return hk::local::set_ID("ID", pw); }},
        {"get_batch", true, true, true, [&](const char* pw) { return hk::local::get_batch(text, pw); }},
        {"set_batch", true, true, true, [&](const char* pw) { return hk::local::set_batch("B", pw); }},
        {"get_sign", true, true, true, [&](const char* pw) { return hk::local::get_sign(buffer, pw); }},
        {"set_sign", true, true, true, [&](const char* pw) { return hk::local::set_sign(buffer, pw); }},
        {"read_sign", true, true, true, [&](const char* pw) { return hk::local::read_sign(buffer, pw, 2, 5); }},
        {"write_sign", true, true, true, [&](const char* pw) { return hk::local::write_sign(buffer, pw, 2, 5); }},
        {"get_osign", true, true, true, [&](const char* pw) { return hk::local::get_osign(text, pw); }},
        {"set_osign", true, true, true, [&](const char* pw) { return hk::local::set_osign("OS", pw); }},
        {"read_block", true, true, true, [&](const char* pw) { return hk::local::read_block(buffer, pw, 2, 1, 100); }},
        {"write_block", true, true, true, [&](const char* pw) { return hk::local::write_block(buffer, pw, 3, 1, 75); }},
        {"read_word", true, true, true, [&](const char* pw) { return hk::local::read_word(&value, pw, 4, 38); }},
        {"write_word", true, true, true, [&](const char* pw) { return hk::local::write_word(7, pw, 1, 1); }},
        {"read_flash", false, true, true, [&](const char*) { return hk::local::read_flash(buffer, 0, 0); }},
        {"write_flash", false, true, false, [&](const char*) { return hk::local::write_flash(buffer, 1, 4); }},
        {"do_arithmetic", false, true, true, [&](const char*) { return hk::local::do_arithmetic(&value, 1, 2, 3); }},
        {"get_count", true, true, true, [&](const char* pw) { return hk::local::get_count(&value, pw); }},
        {"set_count", true, true, true, [&](const char* pw) { return hk::local::set_count(9, pw); }},
        {"inc_count", true, true, true, [&](const char* pw) { return hk::local::inc_count(3, pw); }},
        {"dec_count", true, true, true, [&](const char* pw) { return hk::local::dec_count(2, pw); }},
        {"change_pwd", true, true, true, [&](const char* pw) { return hk::local::change_pwd("", pw); }},
        {"change_wpwd", true, true, true, [&](const char* pw) { return hk::local::change_wpwd("", pw); }},
        {"read_eblock", true, true, true,
         [&](const char* pw) { return hk::local::read_eblock(buffer, pw, 2, 1, 512); }},
        {"write_eblock", true, true, true,
         [&](const char* pw) { return hk::local::write_eblock(buffer, pw, 3, 500, 13); }},
    };
    const std::vector<std::pair<Condition, const char*>> conditions = {
        {Condition::kSuccess, "success"},
        {Condition::kNoKey, "no key"},
        {Condition::kWrongPassword, "wrong password"},
        {Condition::kAnswerLost, "first answer lost"},
        {Condition::kWriteFails, "first report fails"},
    };
    // What one session costs in opens of the key (discovery included): each
    // operation spends exactly that, so a read and a write that belong
    // together (the counters) are never split over two sessions, where a
    // second process could come between them.
    AttachModel("4", nullptr);
    const size_t opens_before = hk::vhid::KeyOpenCount();
    ASSERT_TRUE(Open());
    hk::hid_close_key();
    const size_t session_opens = hk::vhid::KeyOpenCount() - opens_before;
    ASSERT_GE(session_opens, 1u);
    for (const ClosingOp& op : ops) {
        for (const auto& [condition, condition_name] : conditions) {
            if (condition == Condition::kWrongPassword && !op.password)
                continue;
            SCOPED_TRACE(std::string(op.name) + ", " + condition_name);
            std::memset(buffer, 0, sizeof buffer);
            std::function<void(hk::vkey::VirtualKey*)> fault;
            if (condition == Condition::kAnswerLost)
                fault = [](hk::vkey::VirtualKey* k) { k->DropInputs(1); };
            if (condition == Condition::kWriteFails)
                fault = [](hk::vkey::VirtualKey* k) { k->FailOutputs(1); };
            if (condition == Condition::kNoKey)
                Attach({});
            else
                AttachModel("4", fault);
            const size_t opens = hk::vhid::KeyOpenCount();
            const int32_t r = op.call(condition == Condition::kWrongPassword ? "x" : "");
            switch (condition) {
                case Condition::kSuccess:
                    EXPECT_EQ(r, HK_OK);
                    EXPECT_EQ(hk::vhid::KeyOpenCount() - opens, session_opens) << "not one session";
                    break;
                case Condition::kNoKey:
                    EXPECT_EQ(r, HK_ERR_NO_KEY);
                    break;
                case Condition::kWrongPassword:
                    EXPECT_EQ(r, HK_ERR_PASSWORD);
                    break;
                case Condition::kAnswerLost:
                    if (op.reads)
                        EXPECT_NE(r, HK_OK);
                    else
                        EXPECT_EQ(r, HK_OK);
                    break;
                case Condition::kWriteFails:
                    if (op.sends)
                        EXPECT_NE(r, HK_OK);
                    else
                        EXPECT_EQ(r, HK_OK);
                    break;
            }
            EXPECT_EQ(hk::vhid::OpenHandleCount(), 0u) << "the key was left open";
        }
    }
}

TEST_F(LocalOpsTest, AFaultInsideAnOperationLeavesTheKeyClosed) {
    uint8_t buffer[600] = {};
    char text[64];
    int32_t value = 0;
    const std::vector<ClosingCase> cases = {
        {"refused range", nullptr, [&] { return hk::local::read_block(buffer, "", 1, 100, 2); }, HK_ERR_RANGE},
        // Password read: 1 request, 2 answers; counter read: 1 request, 1 answer.
        {"inc_count, counter answer lost", [](auto* k) { k->DropInputs(1, 2); },
         [&] { return hk::local::inc_count(3, ""); }, HK_ERR_TIMEOUT},
        {"inc_count, counter write fails", [](auto* k) { k->FailOutputs(1, 2); },
         [&] { return hk::local::inc_count(3, ""); }, HK_ERR_WRITE},
        {"read_eblock, model without extended blocks", nullptr,
         [&] { return hk::local::read_eblock(buffer, "", 1, 1, 4); }, HK_ERR_NOT_AVAIL, "1"},
        {"get_model, answer lost", [](auto* k) { k->DropInputs(1); }, [&] { return hk::local::get_model(text); },
         HK_ERR_TIMEOUT},
        {"write_flash fails", [](auto* k) { k->FailOutputs(1); }, [&] { return hk::local::write_flash(buffer, 1, 4); },
         HK_ERR_WRITE},
        {"do_arithmetic, answer lost", [](auto* k) { k->DropInputs(1); },
         [&] { return hk::local::do_arithmetic(&value, 1, 2, 3); }, HK_ERR_TIMEOUT},
    };
    for (const ClosingCase& c : cases) {
        SCOPED_TRACE(c.name);
        AttachModel(c.model, c.fault);
        EXPECT_EQ(c.call(), c.expected);
        EXPECT_EQ(hk::vhid::OpenHandleCount(), 0u) << "the key was left open";
    }
}

}  // namespace
}  // namespace hktest
