// hkserver end to end: the network library (and the hybrid library) against
// the server as a child process on loopback with a virtual key image, and raw
// records for what the libraries never send.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "hkapi.h"
#include "local_ops.h"
#include "records.h"
#include "server_fixture.h"
#ifdef _WIN32
#include "prompt_user.h"
#endif

namespace hktest {
namespace {

using hk::vkey::KeyImage;
using hk::vkey::KeyMode;

constexpr uint8_t kCanary = 0xA5;

std::string Formatted(const std::string& path) {
    KeyImage image;
    std::string error;
    EXPECT_TRUE(hk::vkey::LoadKeyImage(path, &image, &error)) << error;
    return hk::vkey::FormatKeyImage(image);
}

// The same calls on one side through the network library and hkserver, on the
// other through the local forms in this process over an identical image: each
// gives the same result and outputs, and both images end the same.
struct Out {
    uint8_t bytes[600];
    int value;
};
struct Case {
    const char* name;
    size_t output_bytes;  // compared output bytes (the network side copies no more)
    std::function<int(const HkLibrary&, Out*)> call;
    bool text = false;  // compared as a text within output_bytes
};

HkLibrary LocalForms() {
    HkLibrary l;
    l.hk_login = [](const char* t) { return static_cast<int>(hk::local::login(t)); };
    l.hk_logout = [] { return static_cast<int>(hk::local::logout()); };
#define HK_LOCAL_FORM(code, Enumerator, name, params, args) \
    l.hk_##name = [] params { return static_cast<int>(hk::local::name args); };
    HK_OPERATIONS(HK_LOCAL_FORM)
#undef HK_LOCAL_FORM
    return l;
}

// Long enough for every length a case passes, the refused ones included.
const uint8_t kBytes[600] = {1, 2, 3, 0, 5, 6, 7, 8, 9, 10, 0xFF, 0x80, 13, 14, 15, 16, 17, 18, 19, 20};

const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        {"get_model", 18, [](const HkLibrary& k, Out* o) { return k.hk_get_model(reinterpret_cast<char*>(o->bytes)); },
         true},
        {"lock_ok", 0, [](const HkLibrary& k, Out*) { return k.hk_lock_ok(); }},
        {"get_id", 9, [](const HkLibrary& k, Out* o) { return k.hk_get_id(reinterpret_cast<char*>(o->bytes), kRead); },
         true},
        {"get_id wrong password", 9,
         [](const HkLibrary& k, Out* o) { return k.hk_get_id(reinterpret_cast<char*>(o->bytes), "nope"); }, true},
        {"set_ID", 0, [](const HkLibrary& k, Out*) { return k.hk_set_ID("TK-42", kWrite); }},
        {"set_ID read password", 0, [](const HkLibrary& k, Out*) { return k.hk_set_ID("TK-43", kRead); }},
        {"get_id after set", 9,
         [](const HkLibrary& k, Out* o) { return k.hk_get_id(reinterpret_cast<char*>(o->bytes), kRead); }, true},
        {"set_batch", 0, [](const HkLibrary& k, Out*) { return k.hk_set_batch("B-7", kWrite); }},
        {"get_batch", 9,
         [](const HkLibrary& k, Out* o) { return k.hk_get_batch(reinterpret_cast<char*>(o->bytes), kRead); }, true},
        {"get_sign", 75, [](const HkLibrary& k, Out* o) { return k.hk_get_sign(o->bytes, kRead); }},
        {"write_sign", 0, [](const HkLibrary& k, Out*) { return k.hk_write_sign(kBytes, kWrite, 3, 10); }},
        {"read_sign", 12, [](const HkLibrary& k, Out* o) { return k.hk_read_sign(o->bytes, kRead, 2, 12); }},
        {"read_sign outside", 12, [](const HkLibrary& k, Out* o) { return k.hk_read_sign(o->bytes, kRead, 70, 12); }},
        {"set_osign", 0, [](const HkLibrary& k, Out*) { return k.hk_set_osign("owner sign", kWrite); }},
        {"get_osign", 51,
         [](const HkLibrary& k, Out* o) { return k.hk_get_osign(reinterpret_cast<char*>(o->bytes), kRead); }, true},
        {"write_block 1", 0, [](const HkLibrary& k, Out*) { return k.hk_write_block(kBytes, kWrite, 1, 95, 6); }},
        {"read_block 1", 6, [](const HkLibrary& k, Out* o) { return k.hk_read_block(o->bytes, kRead, 1, 95, 6); }},
        {"read_block past 100", 7,
         [](const HkLibrary& k, Out* o) { return k.hk_read_block(o->bytes, kRead, 1, 95, 7); }},
        {"read_block 5", 4, [](const HkLibrary& k, Out* o) { return k.hk_read_block(o->bytes, kRead, 5, 1, 4); }},
        {"write_block 4 wrong", 0, [](const HkLibrary& k, Out*) { return k.hk_write_block(kBytes, kRead, 4, 1, 4); }},
        {"write_block 4 over 513", 0,
         [](const HkLibrary& k, Out*) { return k.hk_write_block(kBytes, kWrite, 4, 1, 600); }},
        {"write_word", 0, [](const HkLibrary& k, Out*) { return k.hk_write_word(0x1234, kWrite, 2, 50); }},
        {"read_word", 0, [](const HkLibrary& k, Out* o) { return k.hk_read_word(&o->value, kRead, 2, 50); }},
        {"read_word 51", 0, [](const HkLibrary& k, Out* o) { return k.hk_read_word(&o->value, kRead, 2, 51); }},
        {"write_flash", 0, [](const HkLibrary& k, Out*) { return k.hk_write_flash(kBytes, 5, 20); }},
        {"read_flash", 30, [](const HkLibrary& k, Out* o) { return k.hk_read_flash(o->bytes, 1, 30); }},
        {"read_flash negative", 4, [](const HkLibrary& k, Out* o) { return k.hk_read_flash(o->bytes, -3, 4); }},
        {"do_arithmetic", 0, [](const HkLibrary& k, Out* o) { return k.hk_do_arithmetic(&o->value, 1234, 77, 1); }},
        {"do_arithmetic 3", 0, [](const HkLibrary& k, Out* o) { return k.hk_do_arithmetic(&o->value, 99, 7, 3); }},
        {"write_eblock", 0, [](const HkLibrary& k, Out*) { return k.hk_write_eblock(kBytes, kWrite, 2, 500, 13); }},
        {"read_eblock", 13, [](const HkLibrary& k, Out* o) { return k.hk_read_eblock(o->bytes, kRead, 2, 500, 13); }},
        {"read_eblock past 512", 14,
         [](const HkLibrary& k, Out* o) { return k.hk_read_eblock(o->bytes, kRead, 2, 500, 14); }},
        {"get_count", 0, [](const HkLibrary& k, Out* o) { return k.hk_get_count(&o->value, kRead); }},
        {"set_count", 0, [](const HkLibrary& k, Out*) { return k.hk_set_count(65535, kWrite); }},
        {"inc_count", 0, [](const HkLibrary& k, Out*) { return k.hk_inc_count(2, kWrite); }},
        {"dec_count", 0, [](const HkLibrary& k, Out*) { return k.hk_dec_count(5, kWrite); }},
        {"dec_count wrong", 0, [](const HkLibrary& k, Out*) { return k.hk_dec_count(5, "x"); }},
        {"get_count after", 0, [](const HkLibrary& k, Out* o) { return k.hk_get_count(&o->value, kRead); }},
        {"change_pwd", 0, [](const HkLibrary& k, Out*) { return k.hk_change_pwd("newread", kRead); }},
        {"get_id old password", 9,
         [](const HkLibrary& k, Out* o) { return k.hk_get_id(reinterpret_cast<char*>(o->bytes), kRead); }, true},
        {"change_wpwd", 0, [](const HkLibrary& k, Out*) { return k.hk_change_wpwd("newwrite", kWrite); }},
        {"set_count new password", 0, [](const HkLibrary& k, Out*) { return k.hk_set_count(7, "newwrite"); }},
    };
    return cases;
}

TEST_F(ServerTest, EveryOperationGivesTheResultAndOutputsOfItsLocalForm) {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    ASSERT_NO_FATAL_FAILURE(LoadNetworkLibrary());
    ASSERT_EQ(lib_.hk_login("any text"), HK_OK);
    const std::string local_image = keys_.Make("local.img", TestImage());
    keys_.Attach({local_image});
    const HkLibrary local = LocalForms();
    for (const Case& c : Cases()) {
        Out remote_out, local_out;
        std::memset(&remote_out, kCanary, sizeof remote_out);
        std::memset(&local_out, kCanary, sizeof local_out);
        const int remote = c.call(lib_, &remote_out);
        const int expected = c.call(local, &local_out);
        EXPECT_EQ(remote, expected) << c.name;
        EXPECT_EQ(remote_out.value, local_out.value) << c.name;
        if (c.text) {
            const char* r = reinterpret_cast<const char*>(remote_out.bytes);
            const char* l = reinterpret_cast<const char*>(local_out.bytes);
            EXPECT_EQ(std::string(r, strnlen(r, c.output_bytes)), std::string(l, strnlen(l, c.output_bytes))) << c.name;
        } else {
            EXPECT_EQ(0, std::memcmp(remote_out.bytes, local_out.bytes, c.output_bytes)) << c.name;
        }
    }
    EXPECT_EQ(lib_.hk_logout(), HK_OK);
    EXPECT_EQ(lib_.hk_lock_ok(), HK_ERR_NO_CONN);
    // Save after every write: the server's image is already what the local
    // forms made of theirs.
    EXPECT_EQ(Formatted(image_), Formatted(local_image));
    keys_.Attach({});
}

TEST_F(ServerTest, SetSignStoresTheSeventyFiveBytesSent) {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    ASSERT_NO_FATAL_FAILURE(LoadNetworkLibrary());
    ASSERT_EQ(lib_.hk_login(""), HK_OK);
    uint8_t sign[75], back[76] = {};
    for (int i = 0; i < 75; ++i)
        sign[i] = static_cast<uint8_t>(200 - i);
    ASSERT_EQ(lib_.hk_set_sign(sign, kWrite), HK_OK);
    ASSERT_EQ(lib_.hk_get_sign(back, kRead), HK_OK);
    EXPECT_EQ(0, std::memcmp(sign, back, 75));
}

// The client's record keeps in Data what earlier requests left there, and
// sends it so.  A write through the server stores only the caller's bytes:
// a start-0 write (the whole area) has zeros after them, and set_sign's 75
// bytes leave the key's 76th alone.  Each case first leaves bytes in the
// record that no case writes (a 100-byte block write, or a new write
// password), and compares the whole area on the key image afterwards.
TEST_F(ServerTest, WritesStoreOnlyTheCallersBytes) {
    static constexpr uint8_t kKept = 0x5A;   // every byte of sign and flash before the writes
    static constexpr uint8_t kStale = 0xEE;  // left in the record's Data
    KeyImage image = TestImage();
    std::string error;
    std::string kept_area;
    for (int i = 0; i < 76; ++i)
        kept_area += "5a";
    ASSERT_TRUE(hk::vkey::SetArea(&image, "sign", "hex:" + kept_area, &error)) << error;
    ASSERT_TRUE(hk::vkey::SetArea(&image, "flash", "hex:" + kept_area, &error)) << error;
    image_ = keys_.Make("stale.img", image);
    ASSERT_NO_FATAL_FAILURE(StartServer());
    ASSERT_NO_FATAL_FAILURE(LoadNetworkLibrary());
    ASSERT_EQ(lib_.hk_login(""), HK_OK);

    using Bytes = std::vector<uint8_t>;
    const auto stale_block = [](const HkLibrary& k) {
        const Bytes stale(100, kStale);
        return k.hk_write_block(stale.data(), kWrite, 1, 1, 100);
    };
    Bytes sign75(75);
    for (size_t i = 0; i < sign75.size(); ++i)
        sign75[i] = static_cast<uint8_t>(0x10 + i);
    const uint8_t one[1] = {0x01};
    // What each area holds after its case; sign and flash are 76 bytes.
    const auto area = [](Bytes head, uint8_t rest) {
        head.resize(76, rest);
        return head;
    };
    Bytes after_set_sign = sign75;
    after_set_sign.push_back(kKept);
    struct Case {
        const char* name;
        std::function<int(const HkLibrary&)> leave_stale;
        std::function<int(const HkLibrary&)> write;
        const char* area;
        Bytes stored;
    };
    const Case cases[] = {
        {"set_sign keeps the 76th byte", stale_block,
         [&](const HkLibrary& k) { return k.hk_set_sign(sign75.data(), kWrite); }, "sign", after_set_sign},
        {"write_sign start 0", stale_block, [&](const HkLibrary& k) { return k.hk_write_sign(one, kWrite, 0, 1); },
         "sign", area({0x01}, 0)},
        {"write_flash start 0", stale_block, [&](const HkLibrary& k) { return k.hk_write_flash(one, 0, 1); }, "flash",
         area({0x01}, 0)},
        {"write_flash start 0, three bytes", stale_block,
         [&](const HkLibrary& k) { return k.hk_write_flash(sign75.data(), 0, 3); }, "flash",
         area({0x10, 0x11, 0x12}, 0)},
        // A new write password stays in the record: it must not reach the
        // signature.
        {"write_sign start 0 after change_wpwd",
         [](const HkLibrary& k) { return k.hk_change_wpwd("S3cretPW", kWrite); },
         [&](const HkLibrary& k) { return k.hk_write_sign(one, "S3cretPW", 0, 1); }, "sign", area({0x01}, 0)},
        {"write_flash start 0 after change_wpwd",
         [](const HkLibrary& k) { return k.hk_change_wpwd("S3cretPW", "S3cretPW"); },
         [&](const HkLibrary& k) { return k.hk_write_flash(one, 0, 1); }, "flash", area({0x01}, 0)},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(c.leave_stale(lib_), HK_OK) << c.name;
        ASSERT_EQ(c.write(lib_), HK_OK) << c.name;
        std::string want = std::string(c.area) + ": hex:";
        char hex[3];
        for (uint8_t b : c.stored) {
            std::snprintf(hex, sizeof hex, "%02x", b);
            want += hex;
        }
        const std::vector<std::string> shown = hk::vkey::ShowAreas(keys_.Load(image_));
        EXPECT_NE(std::find(shown.begin(), shown.end(), want), shown.end()) << c.name << ": want " << want;
    }
}

TEST_F(ServerTest, LoginTextMustMatchWhenConfigured) {
    ASSERT_NO_FATAL_FAILURE(StartServer({"--login-text", "open sesame"}));
    ASSERT_NO_FATAL_FAILURE(LoadNetworkLibrary());
    EXPECT_EQ(lib_.hk_login("open says me"), HK_ERR_PASSWORD);
    EXPECT_EQ(lib_.hk_login("open sesame"), HK_OK);
    int count = 0;
    EXPECT_EQ(lib_.hk_get_count(&count, kRead), HK_OK);
    EXPECT_EQ(count, 100);
}

// Every request that changes the key, and some that only read it.
std::vector<std::pair<const char*, std::vector<uint8_t>>> KeyRequests() {
    const std::string bytes(76, 'x');
    return {
        {"get_model", Request(hk::kCmdGetModel)},
        {"lock_ok", Request(hk::kCmdLockOk)},
        {"get_count", Request(hk::kCmdGetCount, kRead)},
        {"read_flash", Request(hk::kCmdReadFlash, "", "", 0, 1, 20)},
        {"do_arithmetic", Request(hk::kCmdDoArithmetic, "", "", 1, 3, 4)},
        {"set_count", Request(hk::kCmdSetCount, kWrite, "", 0, 0, 0, 0, 4242)},
        {"inc_count", Request(hk::kCmdIncCount, kWrite, "", 0, 0, 0, 7)},
        {"dec_count", Request(hk::kCmdDecCount, kWrite, "", 0, 0, 0, 7)},
        {"write_block", Request(hk::kCmdWriteBlock, kWrite, bytes, 1, 1, 50)},
        {"write_eblock", Request(hk::kCmdWriteEblock, kWrite, bytes, 1, 1, 50)},
        {"write_word", Request(hk::kCmdWriteWord, kWrite, "", 1, 1, 0, 0x5A5A)},
        {"write_flash", Request(hk::kCmdWriteFlash, "", bytes, 0, 1, 76)},
        {"write_sign", Request(hk::kCmdWriteSign, kWrite, bytes, 0, 1, 20)},
        {"set_sign", Request(hk::kCmdSetSign, kWrite, bytes)},
        {"set_osign", Request(hk::kCmdSetOsign, kWrite, "intruder")},
        {"set_batch", Request(hk::kCmdSetBatch, kWrite, "B-666")},
        {"set_ID", Request(hk::kCmdSetId, kWrite, "TK-666")},
        {"change_pwd", Request(hk::kCmdChangePwd, kRead, "mine")},
        {"change_wpwd", Request(hk::kCmdChangeWpwd, kWrite, "mine")},
    };
}

// A connection that has not logged in successfully gets -11 for everything
// but a login or logout, whether or not a login text is configured, and the
// key is not touched.
struct NoLoginCase {
    const char* name;
    std::vector<std::string> server_args;
    const char* login_text;  // nullptr: no login sent
    int32_t login_result;
};

TEST_F(ServerTest, ConnectionWithoutASuccessfulLoginGetsNoKeyWork) {
    const std::vector<NoLoginCase> table = {
        {"no login, no login text configured", {}, nullptr, 0},
        {"no login, login text configured", {"--login-text", "sesame"}, nullptr, 0},
        {"wrong login text", {"--login-text", "sesame"}, "sesame!", HK_ERR_PASSWORD},
        {"login text prefix", {"--login-text", "sesame"}, "sesam", HK_ERR_PASSWORD},
        {"empty login text", {"--login-text", "sesame"}, "", HK_ERR_PASSWORD},
    };
    for (const NoLoginCase& t : table) {
        ASSERT_NO_FATAL_FAILURE(StartServer(t.server_args)) << t.name;
        const std::string before = Formatted(image_);
        RawClient c;
        Connected(c);
        if (t.login_text != nullptr) {
            EXPECT_EQ(Exchange(c, Request(hk::kCmdLogin, "", t.login_text)), t.login_result) << t.name;
        }
        for (const auto& [name, request] : KeyRequests())
            EXPECT_EQ(Exchange(c, request), HK_ERR_NOT_LOGGED) << t.name << ": " << name;
        EXPECT_EQ(Formatted(image_), before) << t.name;
        // A client that does log in is served on the same key.
        RawClient d;
        std::vector<uint8_t> reply;
        const std::string text = t.server_args.empty() ? "" : "sesame";
        EXPECT_EQ(Exchange(LoggedIn(d, text), Request(hk::kCmdGetCount, kRead), &reply), HK_OK) << t.name;
        EXPECT_EQ(CountOf(reply.data()), 100) << t.name;
        server_.Kill();
    }
}

TEST_F(ServerTest, LoginTextFromAFileOrTheEnvironment) {
    const std::string file = image_ + ".login";
    WriteFileBytes(file, "from a file\r\nsecond line\n");
    struct Source {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> environment;
        std::string text;
    };
    const std::vector<Source> table = {
        {"file", {"--login-text-file", file}, {}, "from a file"},
        {"environment", {}, {"HKSERVER_LOGIN_TEXT=from the environment"}, "from the environment"},
        {"option before environment", {"--login-text", "option"}, {"HKSERVER_LOGIN_TEXT=environment"}, "option"},
    };
    for (const Source& t : table) {
        ASSERT_NO_FATAL_FAILURE(StartServer(t.args, t.environment)) << t.name;
        RawClient wrong, right;
        EXPECT_EQ(Exchange(Connected(wrong), Request(hk::kCmdLogin, "", t.text + "x")), HK_ERR_PASSWORD) << t.name;
        EXPECT_EQ(Exchange(Connected(right), Request(hk::kCmdLogin, "", t.text)), HK_OK) << t.name;
        server_.Kill();
    }
}

TEST_F(ServerTest, ClientThatNeverReadsGivesItsSeatBack) {
    // The idle timeout is far off: only the reply's own deadline can free
    // the seat.
    ASSERT_NO_FATAL_FAILURE(StartServer({"--max-clients", "1", "--idle-timeout", "600"}));
    RawClient greedy;
    greedy.SetReceiveBuffer(4096);
    greedy.SetSendTimeout(1000);
    LoggedIn(greedy);
    // Requests until none goes out any more, replies never read: the socket
    // buffers are full and the server's reply cannot go out.
    const std::vector<uint8_t> r = Request(hk::kCmdGetModel);
    while (greedy.Send(r.data(), r.size())) {
    }
    const auto start = std::chrono::steady_clock::now();
    int32_t result = HK_ERR_REFUSED;
    while (result != HK_OK && std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        RawClient other;
        if (other.Connect(Host(kServerHost)))
            result = Exchange(other, Request(hk::kCmdLogin));
    }
    EXPECT_EQ(result, HK_OK) << "the seat never came back";
    EXPECT_NE(server_.Log().find("reply not taken in time"), std::string::npos) << server_.Log();
}

TEST_F(ServerTest, SeatIsFreeAsSoonAsTheLogoutIsAnswered) {
    ASSERT_NO_FATAL_FAILURE(StartServer({"--max-clients", "1"}));
    int refused = 0, other = 0;
    for (int i = 0; i < 500; ++i) {
        RawClient c;
        ASSERT_TRUE(c.Connect(Host(kServerHost)));
        // A client beyond the seats reads the refusal as its answer.
        const int32_t login = Exchange(c, Request(hk::kCmdLogin));
        if (login == HK_ERR_REFUSED) {
            ++refused;
            continue;
        }
        if (login != HK_OK || Exchange(c, Request(hk::kCmdLogout)) != HK_OK)
            ++other;
    }
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(other, 0);
}

TEST_F(ServerTest, ClientBeyondMaxClientsGetsOneRefusal) {
    ASSERT_NO_FATAL_FAILURE(StartServer({"--max-clients", "2"}));
    RawClient a, b, c;
    ASSERT_EQ(Exchange(Connected(a), Request(hk::kCmdLogin)), HK_OK);
    ASSERT_EQ(Exchange(Connected(b), Request(hk::kCmdLogin)), HK_OK);
    ASSERT_NO_FATAL_FAILURE(LoadNetworkLibrary());
    EXPECT_EQ(lib_.hk_login(""), HK_ERR_REFUSED);
    uint8_t refusal[hk::kReplySize];
    Connected(c);
    ASSERT_TRUE(c.Receive(refusal, sizeof refusal));
    EXPECT_EQ(ResultOf(refusal), HK_ERR_REFUSED);
    EXPECT_TRUE(c.ClosedByServer(15000));
    // A seat given back is taken again.
    a.Close();
    lib_.Unload();
    ASSERT_NO_FATAL_FAILURE(LoadNetworkLibrary());
    for (int attempt = 0; attempt < 50 && lib_.hk_login("") != HK_OK; ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(lib_.hk_lock_ok(), HK_OK);
    EXPECT_NE(server_.Log().find("seats taken"), std::string::npos);
}

TEST_F(ServerTest, AddressOutsideEveryAllowedNetworkIsClosedBeforeAnyRecord) {
    // The client connects from 127.0.0.1: outside both loopback networks.
    ASSERT_NO_FATAL_FAILURE(StartServer({"--allow", "127.0.200.0/24", "--allow", "127.255.0.0/16"}));
    RawClient c;
    Connected(c);
    EXPECT_TRUE(c.ClosedByServer(15000));
    ASSERT_NO_FATAL_FAILURE(LoadNetworkLibrary());
#ifdef _WIN32
    PromptUser user({std::nullopt});  // the library asks for another address: Cancel
#endif
    EXPECT_NE(lib_.hk_login(""), HK_OK);
    EXPECT_NE(server_.Log().find("address not allowed"), std::string::npos);
}

TEST_F(ServerTest, AllowedNetworkIsAdmitted) {
    // The library connects from 127.0.0.1 whatever loopback address it calls.
    ASSERT_NO_FATAL_FAILURE(StartServer({"--allow", "127.0.200.0/24", "--allow", "127.0.0.1/32"}));
    ASSERT_NO_FATAL_FAILURE(LoadNetworkLibrary());
    EXPECT_EQ(lib_.hk_login(""), HK_OK);
    EXPECT_EQ(lib_.hk_lock_ok(), HK_OK);
}

struct BadRecord {
    const char* name;
    std::vector<uint8_t> request;
    int32_t result;
};

TEST_F(ServerTest, BadRecordsGetAResultCodeAndTheServerGoesOn) {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    std::vector<uint8_t> unterminated = Request(hk::kCmdSetBatch, kWrite);
    std::memset(unterminated.data() + offsetof(hk::TKeyRequest, Data), 'x', hk::kDataSize);
    std::vector<uint8_t> long_password = Request(hk::kCmdGetCount);
    std::memset(long_password.data() + offsetof(hk::TKeyRequest, Password), 'p', hk::kPasswordSize);
    const std::vector<BadRecord> table = {
        {"command 0", Request(0), HK_ERR_RANGE},
        {"command 29", Request(29), HK_ERR_RANGE},
        {"command -1", Request(-1), HK_ERR_RANGE},
        {"garbage", std::vector<uint8_t>(hk::kRequestSize, 0xEE), HK_ERR_RANGE},
        {"batch without terminator", unterminated, HK_OK},  // cut at the field's end
        {"password without terminator", long_password, HK_ERR_PASSWORD},
        {"read length 100000", Request(hk::kCmdReadEblock, kRead, "", 1, 1, 100000), HK_ERR_RANGE},
        {"write length -5", Request(hk::kCmdWriteBlock, kWrite, "", 1, 1, -5), HK_ERR_RANGE},
        {"flash length 600", Request(hk::kCmdReadFlash, "", "", 0, 1, 600), HK_ERR_RANGE},
        {"sign start 1000", Request(hk::kCmdWriteSign, kWrite, "", 0, 1000, 10), HK_ERR_RANGE},
    };
    RawClient c;
    LoggedIn(c);
    for (const BadRecord& r : table)
        EXPECT_EQ(Exchange(c, r.request), r.result) << r.name;
    std::vector<uint8_t> reply;
    EXPECT_EQ(Exchange(c, Request(hk::kCmdGetCount, kRead), &reply), HK_OK);
    EXPECT_EQ(CountOf(reply.data()), 100);
}

TEST_F(ServerTest, RequestArrivingInPiecesIsGathered) {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    RawClient c;
    LoggedIn(c);
    const std::vector<uint8_t> r = Request(hk::kCmdGetCount, kRead);
    for (size_t at = 0; at < r.size(); at += 100) {
        ASSERT_TRUE(c.Send(r.data() + at, std::min<size_t>(100, r.size() - at)));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    uint8_t reply[hk::kReplySize];
    ASSERT_TRUE(c.Receive(reply, sizeof reply));
    EXPECT_EQ(ResultOf(reply), HK_OK);
    EXPECT_EQ(CountOf(reply), 100);
}

TEST_F(ServerTest, ClientSilentInsideARecordIsDroppedOthersAreServed) {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    RawClient silent, killed, other;
    const std::vector<uint8_t> r = Request(hk::kCmdIncCount, kWrite, "", 0, 0, 0, 1);
    ASSERT_TRUE(Connected(silent).Send(r.data(), 200));
    ASSERT_TRUE(Connected(killed).Send(r.data(), 300));
    killed.Close();
    LoggedIn(other);
    EXPECT_EQ(Exchange(other, Request(hk::kCmdGetCount, kRead)), HK_OK);
    EXPECT_TRUE(silent.ClosedByServer(30000));
    std::vector<uint8_t> reply;
    EXPECT_EQ(Exchange(other, Request(hk::kCmdGetCount, kRead), &reply), HK_OK);
    EXPECT_EQ(CountOf(reply.data()), 100);  // no half record was served
    EXPECT_NE(server_.Log().find("record not completed in time"), std::string::npos);
}

TEST_F(ServerTest, IdleClientLosesItsSeat) {
    ASSERT_NO_FATAL_FAILURE(StartServer({"--idle-timeout", "1"}));
    RawClient c;
    ASSERT_EQ(Exchange(Connected(c), Request(hk::kCmdLogin)), HK_OK);
    EXPECT_TRUE(c.ClosedByServer(30000));
}

// Concurrent updates lose nothing: every update answered 1 is in the
// counter, once.  On a loaded machine an update may meet the reply limit; its
// connection then ends and the client goes on with its next update on a new
// one.  Only a dropped update (begun by the key or not) has an open fate, so
// the counter is checked against the answered updates with the dropped ones
// either way: no assertion depends on how fast the machine is.
TEST_F(ServerTest, ConcurrentClientsLoseNoCounterUpdate) {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    constexpr int kClients = 32, kEach = 40;
    std::atomic<int> answered{0}, dropped{0}, open_low{0}, open_high{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; ++i) {
        threads.emplace_back([&, i] {
            RawClient c;
            bool connected = false;
            for (int n = 0; n < kEach; ++n) {
                if (!connected) {
                    connected = c.Connect(Host(kServerHost)) && Exchange(c, Request(hk::kCmdLogin)) == HK_OK;
                    ASSERT_TRUE(connected) << "client " << i;
                }
                const bool up = (n + i) % 4 != 0;
                const int delta = up ? 3 : -1;
                const int32_t result =
                    Exchange(c, Request(up ? hk::kCmdIncCount : hk::kCmdDecCount, kWrite, "", 0, 0, 0, up ? 3 : 1));
                if (result == HK_OK) {
                    answered += delta;
                    continue;
                }
                // Dropped at the reply limit: the connection is gone.
                EXPECT_LT(result, -100) << "an update was answered " << result;
                ++dropped;
                (delta > 0 ? open_high : open_low) += delta;
                connected = false;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    RawClient c;
    std::vector<uint8_t> reply;
    ASSERT_EQ(Exchange(LoggedIn(c), Request(hk::kCmdGetCount, kRead), &reply), HK_OK);
    const int count = CountOf(reply.data());
    EXPECT_GE(count, 100 + answered.load() + open_low.load()) << dropped.load() << " updates dropped";
    EXPECT_LE(count, 100 + answered.load() + open_high.load()) << dropped.load() << " updates dropped";
}

#ifndef _WIN32
// On Windows the hybrid library asks for an address when the server is gone,
// and the server is stopped only by ending it.
TEST_F(ServerTest, HybridLibraryWorksThroughTheServerAndFallsBackToItsOwnKey) {
    KeyImage own = TestImage();
    std::string error;
    ASSERT_TRUE(hk::vkey::SetArea(&own, "counter", "7", &error)) << error;
    keys_.Attach({keys_.Make("own.img", own)});
    ASSERT_NO_FATAL_FAILURE(StartServer());
    const char* path = std::getenv("HK_TEST_HYBRID_LIB");
    ASSERT_NE(path, nullptr);
    ASSERT_TRUE(lib_.Load(path, &error)) << error;
    ASSERT_EQ(lib_.hk_login(""), HK_OK);
    int count = 0;
    ASSERT_EQ(lib_.hk_inc_count(5, kWrite), HK_OK);
    ASSERT_EQ(lib_.hk_get_count(&count, kRead), HK_OK);
    EXPECT_EQ(count, 105);  // the server's key
    server_.Kill();
    EXPECT_EQ(lib_.hk_login(""), HK_OK);
    ASSERT_EQ(lib_.hk_get_count(&count, kRead), HK_OK);
    EXPECT_EQ(count, 7);  // its own key
    keys_.Attach({});
}

TEST_F(ServerTest, ServerKilledWhileAClientWaitsGivesMinusNinePromptly) {
    // Every answer from the key is late, so the request is with the key
    // when the server dies.
    ASSERT_NO_FATAL_FAILURE(StartServer({}, {"HK_VKEY_FAULTS=0:delay-inputs=1000@200"}));
    ASSERT_NO_FATAL_FAILURE(LoadNetworkLibrary());
    ASSERT_EQ(lib_.hk_login(""), HK_OK);
    std::thread killer([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        server_.Kill();
    });
    int count = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(lib_.hk_get_count(&count, kRead), HK_ERR_NO_CONN);
    // -9 from the closed connection, not -10 from a wait that ran out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(9));
    killer.join();
}

TEST_F(ServerTest, RestartWithTheSameImageKeepsEveryWrite) {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    RawClient c;
    LoggedIn(c);
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(Exchange(c, Request(hk::kCmdIncCount, kWrite, "", 0, 0, 0, 1)), HK_OK);
    ASSERT_EQ(Exchange(c, Request(hk::kCmdSetId, kWrite, "KEEP-ME")), HK_OK);
    EXPECT_EQ(server_.Stop(), 0);  // SIGTERM: a clean stop
    EXPECT_TRUE(c.ClosedByServer(15000));
    ASSERT_NO_FATAL_FAILURE(StartServer());
    RawClient d;
    std::vector<uint8_t> reply;
    ASSERT_EQ(Exchange(LoggedIn(d), Request(hk::kCmdGetCount, kRead), &reply), HK_OK);
    EXPECT_EQ(CountOf(reply.data()), 120);
    ASSERT_EQ(Exchange(d, Request(hk::kCmdGetId, kRead), &reply), HK_OK);
    EXPECT_STREQ(reinterpret_cast<const char*>(reply.data() + offsetof(hk::TKeyReply, Data)), "KEEP-ME");
}

TEST_F(ServerTest, StopAnswersTheRequestWithTheKeyFirst) {
    ASSERT_NO_FATAL_FAILURE(StartServer({}, {"HK_VKEY_FAULTS=0:delay-inputs=1000@100"}));
    RawClient c;
    const std::vector<uint8_t> r = Request(hk::kCmdIncCount, kWrite, "", 0, 0, 0, 5);
    ASSERT_TRUE(LoggedIn(c).Send(r.data(), r.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::thread stopper([this] { EXPECT_EQ(server_.Stop(), 0); });
    uint8_t reply[hk::kReplySize];
    EXPECT_TRUE(c.Receive(reply, sizeof reply));
    EXPECT_EQ(ResultOf(reply), HK_OK);
    EXPECT_TRUE(c.ClosedByServer(15000));
    stopper.join();
    KeyImage image;
    std::string error;
    ASSERT_TRUE(hk::vkey::LoadKeyImage(image_, &image, &error)) << error;
    const auto areas = hk::vkey::ShowAreas(image);
    EXPECT_NE(std::find(areas.begin(), areas.end(), "counter: 105"), areas.end());
}

// The key image on a file system of its own that the server sees full: a
// user and mount namespace with a small tmpfs, filled up, that only the
// server's process sees; the test reaches it through /proc/PID/root.
TEST_F(ServerTest, WriteThatCannotBeSavedIsNotAcknowledged) {
    if (std::system("unshare -rm true 2>/dev/null") != 0)
        GTEST_SKIP() << "no user and mount namespaces on this machine";
    const std::string source = image_;
    const std::string dir = image_.substr(0, image_.rfind('/')) + "/full";
    std::filesystem::create_directories(dir);
    image_ = dir + "/server.img";
    const char* script =
        "mount -t tmpfs -o size=64k tmpfs \"$HK_FULL_DIR\" && cp \"$HK_SOURCE\" \"$HK_FULL_DIR/server.img\" &&"
        " { cat /dev/zero >\"$HK_FULL_DIR/filler\" 2>/dev/null; exec \"$@\"; }";
    const std::string dir_env = "HK_FULL_DIR=" + dir, source_env = "HK_SOURCE=" + source;
    ASSERT_NO_FATAL_FAILURE(StartServer({}, {dir_env, source_env}, {"unshare", "-rm", "sh", "-c", script, "sh"}));
    const std::string seen = "/proc/" + std::to_string(server_.Pid()) + "/root" + dir;
    auto counter = [&] {
        KeyImage image;
        std::string error;
        EXPECT_TRUE(hk::vkey::LoadKeyImage(seen + "/server.img", &image, &error)) << error;
        const auto areas = hk::vkey::ShowAreas(image);
        const auto line =
            std::find_if(areas.begin(), areas.end(), [](const std::string& a) { return a.rfind("counter: ", 0) == 0; });
        return line == areas.end() ? std::string() : *line;
    };

    RawClient c;
    LoggedIn(c);
    std::vector<uint8_t> reply;
    EXPECT_EQ(Exchange(c, Request(hk::kCmdSetCount, kWrite, "", 0, 0, 0, 0, 777)), HK_ERR_WRITE);
    EXPECT_EQ(Exchange(c, Request(hk::kCmdIncCount, kWrite, "", 0, 0, 0, 1)), HK_ERR_WRITE);
    ASSERT_EQ(Exchange(c, Request(hk::kCmdGetCount, kRead), &reply), HK_OK);
    EXPECT_EQ(CountOf(reply.data()), 100);  // what the image holds
    EXPECT_EQ(counter(), "counter: 100");
    // Why, once for the two writes.
    std::string log = server_.Log();
    const std::string why = "the key image cannot be saved";
    ASSERT_NE(log.find(why), std::string::npos) << log;
    EXPECT_NE(log.find("No space left on device"), std::string::npos) << log;
    EXPECT_EQ(log.find(why, log.find(why) + 1), std::string::npos) << log;

    // Room again: writes are stored and acknowledged.
    ASSERT_EQ(std::remove((seen + "/filler").c_str()), 0);
    EXPECT_EQ(Exchange(c, Request(hk::kCmdSetCount, kWrite, "", 0, 0, 0, 0, 778)), HK_OK);
    EXPECT_EQ(counter(), "counter: 778");
    EXPECT_NE(server_.Log().find("saved again"), std::string::npos) << server_.Log();
}

// Busy clients each hold the key for about a second per request (a 76-byte
// flash write: nineteen four-byte writes that each wait for the key to
// commit), with the key's own report timing on.  An honest client's quick
// request waits for the one request already with the key, not for one of
// every busy client.
TEST_F(ServerTest, QuickRequestIsServedWhileBusyClientsWriteFlash) {
    ASSERT_NO_FATAL_FAILURE(StartServer({}, {"HK_VKEY_FAULTS=0:full-speed=1"}));
    // In turns the honest client would wait for about six seconds.
    constexpr int kBusy = 6;
    std::atomic<bool> done{false};
    std::atomic<int> served{0};
    std::vector<std::thread> busy;
    const std::string flash(76, 'f');
    for (int i = 0; i < kBusy; ++i) {
        busy.emplace_back([&] {
            // A busy client dropped at the reply limit (a slow machine) comes
            // back.
            while (!done) {
                RawClient c;
                if (!c.Connect(Host(kServerHost)) || Exchange(c, Request(hk::kCmdLogin)) != HK_OK)
                    return;
                while (!done && Exchange(c, Request(hk::kCmdWriteFlash, "", flash, 0, 1, 76)) == HK_OK)
                    ++served;
            }
        });
    }
    // Every busy client has had the key, and has a request waiting for it.
    const auto loaded = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (served.load() < kBusy && std::chrono::steady_clock::now() < loaded)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    RawClient honest;
    LoggedIn(honest);
    for (int i = 0; i < 3; ++i) {
        const int before = served.load();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Exchange(honest, Request(hk::kCmdGetModel)), HK_OK) << "request " << i;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const int waited_for = served.load() - before;
        // Inside the reply limit (8 s), behind the request with the key, and
        // at most two more that finished around the moment it was sent.
        EXPECT_LT(seconds, 8.0) << "request " << i;
        EXPECT_LE(waited_for, 3) << "request " << i << " took " << seconds << " s";
    }
    done = true;
    server_.Kill();  // the busy clients' last requests end with the server
    for (std::thread& t : busy)
        t.join();
}

TEST_F(ServerTest, UnpluggedKeyGivesItsResultCodeAndIsUsedAgainWhenBack) {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    constexpr int kClients = 4;
    std::atomic<bool> done{false};
    std::atomic<int> ok{0}, no_key{0}, other{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; ++i) {
        threads.emplace_back([&] {
            RawClient c;
            if (!c.Connect(Host(kServerHost)) || Exchange(c, Request(hk::kCmdLogin)) != HK_OK)
                return;
            while (!done) {
                const int32_t r = Exchange(c, Request(hk::kCmdIncCount, kWrite, "", 0, 0, 0, 1));
                (r == HK_OK ? ok : r == HK_ERR_NO_KEY ? no_key : other)++;
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    server_.Signal(SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    server_.Signal(SIGUSR2);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    done = true;
    for (auto& t : threads)
        t.join();
    EXPECT_GT(no_key.load(), 0);
    RawClient c;
    std::vector<uint8_t> reply;
    ASSERT_EQ(Exchange(LoggedIn(c), Request(hk::kCmdGetCount, kRead), &reply), HK_OK);
    // An update cut by the unplug may or may not have reached the key; every
    // one answered 1 did.
    EXPECT_GE(CountOf(reply.data()), 100 + ok.load());
    EXPECT_LE(CountOf(reply.data()), 100 + ok.load() + other.load());
}
#endif

}  // namespace
}  // namespace hktest
