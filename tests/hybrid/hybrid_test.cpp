// The hybrid library through its exports: the local key (virtual keys,
// their image files and their report trace) and the dispatch between the
// key server (the scripted server on loopback) and the key.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "connect_delay.h"
#include "hybrid_env.h"
#include "image_areas.h"
#include "net_env.h"
#include "null_cases.h"
#ifdef _WIN32
#include "prompt_user.h"
#endif

namespace hktest {
namespace {

using hk::vkey::KeyImage;
using hk::vkey::KeyMode;
using hk::vkey::NewKeyImage;

constexpr uint8_t kCanary = 0xA5;
constexpr uint16_t kConfiguredPid = 9181;
constexpr uint16_t kRangePid = 9200;  // family 4 in range mode

// Family-memory addresses of the areas (configured layout, range layout).
constexpr int kCounterAt = 253, kRangeCounterAt = 134;
constexpr int kFlashAt = 49;  // fixed-channel memory

KeyImage Edited(KeyImage image, const std::vector<std::pair<std::string, std::string>>& areas) {
    for (const auto& [name, value] : areas) {
        std::string error;
        EXPECT_TRUE(hk::vkey::SetArea(&image, name, value, &error)) << name << ": " << error;
    }
    return image;
}

class HybridTest : public ::testing::Test {
protected:
    void SetUp() override {
        PrepareDocuments();
        Load("HK_TEST_LIB");
    }

    void TearDown() override {
        lib_.Unload();
        RemovePath(HostFile());
    }

    void Load(const char* variable) {
        const char* path = std::getenv(variable);
        ASSERT_NE(path, nullptr) << variable << " is not set";
        std::string error;
        ASSERT_TRUE(lib_.Load(path, &error)) << error;
    }

    // A configured key with passwords "rd" / "wr" attached as the only key.
    std::string AttachConfigured(const std::vector<std::pair<std::string, std::string>>& areas = {}) {
        KeyImage image = Edited(NewKeyImage(kConfiguredPid, KeyMode::kConfigured),
                                {{"read-password", "rd"}, {"write-password", "wr"}});
        const std::string path = keys_.Make("configured.img", Edited(image, areas));
        keys_.Attach({path});
        return path;
    }

    // hk_login where the server cannot be reached: on Windows the address
    // prompt is dismissed with an emptied field, so the local key is tried.
    int LoginWithoutServer() {
        WriteFileBytes(HostFile(), Host(98) + "\r\n");  // nobody listens there
#ifdef _WIN32
        PromptUser user({});
#endif
        return lib_.hk_login("user");
    }

    HkLibrary lib_;
    VirtualKeys keys_;
};

struct RangeCase {
    const char* name;
    std::function<int(HkLibrary&, uint8_t*, int*)> call;
    int expected;
};

// Arguments outside the area are refused with 0 before the key is touched;
// the boundaries themselves are served.
TEST_F(HybridTest, RangeChecksAtTheirBoundaries) {
    AttachConfigured({{"model", "4"}});
    const std::vector<RangeCase> cases = {
        {"block 1, last byte", [](HkLibrary& l, uint8_t* b, int*) { return l.hk_read_block(b, "rd", 1, 100, 1); }, 1},
        {"block 1, past the end", [](HkLibrary& l, uint8_t* b, int*) { return l.hk_read_block(b, "rd", 1, 100, 2); },
         0},
        {"block 1, start 0", [](HkLibrary& l, uint8_t* b, int*) { return l.hk_read_block(b, "rd", 1, 0, 1); }, 0},
        {"block 2, length 0", [](HkLibrary& l, uint8_t* b, int*) { return l.hk_read_block(b, "rd", 2, 1, 0); }, 0},
        {"block 2, negative length", [](HkLibrary& l, uint8_t* b, int*) { return l.hk_write_block(b, "wr", 2, 5, -3); },
         0},
        {"block 3, last byte", [](HkLibrary& l, uint8_t* b, int*) { return l.hk_read_block(b, "rd", 3, 75, 1); }, 1},
        {"block 3, start 76", [](HkLibrary& l, uint8_t* b, int*) { return l.hk_read_block(b, "rd", 3, 76, 1); }, 0},
        {"block 5", [](HkLibrary& l, uint8_t* b, int*) { return l.hk_read_block(b, "rd", 5, 1, 1); }, 0},
        {"block 0", [](HkLibrary& l, uint8_t* b, int*) { return l.hk_write_block(b, "wr", 0, 1, 1); }, 0},
        {"huge length", [](HkLibrary& l, uint8_t* b, int*) { return l.hk_read_block(b, "rd", 1, 2, 0x7FFFFFFF); }, 0},
        {"bank 2, word 50", [](HkLibrary& l, uint8_t*, int* v) { return l.hk_read_word(v, "rd", 2, 50); }, 1},
        {"bank 2, word 51", [](HkLibrary& l, uint8_t*, int* v) { return l.hk_read_word(v, "rd", 2, 51); }, 0},
        {"bank 4, word 38", [](HkLibrary& l, uint8_t*, int* v) { return l.hk_read_word(v, "rd", 4, 38); }, 1},
        // Word 39 of banks 3 and 4 would be the two bytes after the block.
        {"bank 3, word 39", [](HkLibrary& l, uint8_t*, int* v) { return l.hk_read_word(v, "rd", 3, 39); }, 0},
        {"bank 4, write word 39", [](HkLibrary& l, uint8_t*, int*) { return l.hk_write_word(7, "wr", 4, 39); }, 0},
        {"bank 0", [](HkLibrary& l, uint8_t*, int* v) { return l.hk_read_word(v, "rd", 0, 1); }, 0},
        {"bank 5", [](HkLibrary& l, uint8_t*, int*) { return l.hk_write_word(1, "wr", 5, 1); }, 0},
        {"eblock, last byte", [](HkLibrary& l, uint8_t* b, int*) { return l.hk_read_eblock(b, "rd", 3, 512, 1); }, 1},
        {"eblock, past the end", [](HkLibrary& l, uint8_t* b, int*) { return l.hk_read_eblock(b, "rd", 1, 512, 2); },
         0},
        {"eblock 4", [](HkLibrary& l, uint8_t* b, int*) { return l.hk_read_eblock(b, "rd", 4, 1, 1); }, 0},
        {"eblock 0, wrong password too",
         [](HkLibrary& l, uint8_t* b, int*) { return l.hk_write_eblock(b, "x", 0, 1, 1); }, 0},
        {"sign, last byte", [](HkLibrary& l, uint8_t* b, int*) { return l.hk_read_sign(b, "rd", 76, 1); }, 1},
        {"sign, past the end", [](HkLibrary& l, uint8_t* b, int*) { return l.hk_read_sign(b, "rd", 76, 2); }, 0},
        {"sign, negative start", [](HkLibrary& l, uint8_t* b, int*) { return l.hk_write_sign(b, "wr", -1, 2); }, 0},
        {"sign, start of 65536 is 0: whole area",
         [](HkLibrary& l, uint8_t* b, int*) { return l.hk_read_sign(b, "rd", 65536, 9999); }, 1},
        {"flash, last byte", [](HkLibrary& l, uint8_t* b, int*) { return l.hk_read_flash(b, 76, 1); }, 1},
        {"flash, past the end", [](HkLibrary& l, uint8_t* b, int*) { return l.hk_read_flash(b, 77, 1); }, 0},
        {"flash, length 0", [](HkLibrary& l, uint8_t* b, int*) { return l.hk_write_flash(b, 3, 0); }, 0},
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> buffer(700, kCanary);
        int value = 1234;
        keys_.ClearTrace();
        EXPECT_EQ(c.call(lib_, buffer.data(), &value), c.expected);
        if (c.expected == 0) {
            EXPECT_TRUE(keys_.Trace().empty()) << "the key was spoken to";
            EXPECT_EQ(buffer, std::vector<uint8_t>(700, kCanary));
            EXPECT_EQ(value, 1234);
        }
    }
}

struct PasswordCase {
    const char* name;
    const char* stored;  // read password on the key
    const char* given;
    int expected;
};

TEST_F(HybridTest, PasswordsAreComparedWhole) {
    const std::vector<PasswordCase> cases = {
        {"right", "rd", "rd", 1},
        {"case counts", "rd", "RD", -3},
        {"no trimming", "rd", "rd ", -3},
        {"empty given", "rd", "", -3},
        {"empty stored, empty given", "", "", 1},
        {"empty stored, null given", "", nullptr, 1},
        {"8 characters", "12345678", "12345678", 1},
        {"9 characters never match", "12345678", "123456789", -3},
    };
    for (const PasswordCase& c : cases) {
        SCOPED_TRACE(c.name);
        AttachConfigured({{"read-password", c.stored}, {"id", "ID-7"}});
        char id[32];
        std::memset(id, kCanary, sizeof id);
        const int r = lib_.hk_get_id(id, c.given);
        EXPECT_EQ(r, c.expected);
        if (c.expected == 1 && r == 1) {
            EXPECT_STREQ(id, "ID-7");
        } else {
            EXPECT_EQ(static_cast<uint8_t>(id[0]), kCanary);
        }
    }
    // The write operations present the write password.
    const std::string path = AttachConfigured();
    EXPECT_EQ(lib_.hk_set_batch("B-2", "rd"), -3);
    EXPECT_EQ(lib_.hk_set_batch("B-2", "wr"), 1);
    char batch[16] = {};
    EXPECT_EQ(lib_.hk_get_batch(batch, "rd"), 1);
    EXPECT_STREQ(batch, "B-2");
    EXPECT_EQ(lib_.hk_change_wpwd("new", "wr"), 1);
    EXPECT_EQ(lib_.hk_set_count(5, "wr"), -3);
    EXPECT_EQ(lib_.hk_set_count(5, "new"), 1);
    EXPECT_EQ(lib_.hk_change_pwd("r2", "rd"), 1);
    int count = 0;
    EXPECT_EQ(lib_.hk_get_count(&count, "rd"), -3);
    EXPECT_EQ(lib_.hk_get_count(&count, "r2"), 1);
    EXPECT_EQ(count, 5);
}

struct PasswordUseCase {
    const char* name;
    const char* takes;  // the password the operation presents: "rd" or "wr"
    bool writes;        // changes the key when it succeeds
    std::function<int(HkLibrary&, const char* password, uint8_t* buffer, int* value)> call;
};

// Every operation that takes a password, given the other password (-3, the
// key and the outputs unchanged) and its own (1).  change_pwd writes under
// the read password.
TEST_F(HybridTest, EachOperationTakesItsOwnPassword) {
    auto text = [](uint8_t* b) { return reinterpret_cast<char*>(b); };
    const std::vector<PasswordUseCase> cases = {
        {"get_id", "rd", false, [&](HkLibrary& l, const char* p, uint8_t* b, int*) { return l.hk_get_id(text(b), p); }},
        {"get_batch", "rd", false,
         [&](HkLibrary& l, const char* p, uint8_t* b, int*) { return l.hk_get_batch(text(b), p); }},
        {"get_sign", "rd", false, [](HkLibrary& l, const char* p, uint8_t* b, int*) { return l.hk_get_sign(b, p); }},
        {"read_sign", "rd", false,
         [](HkLibrary& l, const char* p, uint8_t* b, int*) { return l.hk_read_sign(b, p, 3, 5); }},
        {"get_osign", "rd", false,
         [&](HkLibrary& l, const char* p, uint8_t* b, int*) { return l.hk_get_osign(text(b), p); }},
        {"read_block", "rd", false,
         [](HkLibrary& l, const char* p, uint8_t* b, int*) { return l.hk_read_block(b, p, 2, 1, 10); }},
        {"read_word", "rd", false,
         [](HkLibrary& l, const char* p, uint8_t*, int* v) { return l.hk_read_word(v, p, 3, 2); }},
        {"get_count", "rd", false, [](HkLibrary& l, const char* p, uint8_t*, int* v) { return l.hk_get_count(v, p); }},
        {"read_eblock", "rd", false,
         [](HkLibrary& l, const char* p, uint8_t* b, int*) { return l.hk_read_eblock(b, p, 3, 500, 10); }},
        {"set_ID", "wr", true, [](HkLibrary& l, const char* p, uint8_t*, int*) { return l.hk_set_ID("ID-9", p); }},
        {"set_batch", "wr", true, [](HkLibrary& l, const char* p, uint8_t*, int*) { return l.hk_set_batch("B-9", p); }},
        {"set_sign", "wr", true, [](HkLibrary& l, const char* p, uint8_t* b, int*) { return l.hk_set_sign(b, p); }},
        {"write_sign", "wr", true,
         [](HkLibrary& l, const char* p, uint8_t* b, int*) { return l.hk_write_sign(b, p, 70, 7); }},
        {"set_osign", "wr", true, [](HkLibrary& l, const char* p, uint8_t*, int*) { return l.hk_set_osign("OS", p); }},
        {"write_block", "wr", true,
         [](HkLibrary& l, const char* p, uint8_t* b, int*) { return l.hk_write_block(b, p, 4, 70, 6); }},
        {"write_word", "wr", true,
         [](HkLibrary& l, const char* p, uint8_t*, int*) { return l.hk_write_word(0x1234, p, 1, 50); }},
        {"set_count", "wr", true, [](HkLibrary& l, const char* p, uint8_t*, int*) { return l.hk_set_count(5, p); }},
        {"inc_count", "wr", true, [](HkLibrary& l, const char* p, uint8_t*, int*) { return l.hk_inc_count(3, p); }},
        {"dec_count", "wr", true, [](HkLibrary& l, const char* p, uint8_t*, int*) { return l.hk_dec_count(1, p); }},
        {"change_wpwd", "wr", true,
         [](HkLibrary& l, const char* p, uint8_t*, int*) { return l.hk_change_wpwd("new", p); }},
        {"write_eblock", "wr", true,
         [](HkLibrary& l, const char* p, uint8_t* b, int*) { return l.hk_write_eblock(b, p, 1, 1, 512); }},
        {"change_pwd", "rd", true,
         [](HkLibrary& l, const char* p, uint8_t*, int*) { return l.hk_change_pwd("new", p); }},
    };
    for (const PasswordUseCase& c : cases) {
        for (const bool own : {false, true}) {
            const char* given = own ? c.takes : (std::strcmp(c.takes, "rd") == 0 ? "wr" : "rd");
            SCOPED_TRACE(testing::Message() << c.name << " with \"" << given << "\"");
            const std::string path = AttachConfigured({{"model", "4"}});  // a model with extended blocks
            const KeyImage before = keys_.Load(path);
            std::vector<uint8_t> buffer(700, kCanary);
            int value = 1234;
            EXPECT_EQ(c.call(lib_, given, buffer.data(), &value), own ? 1 : -3);
            const KeyImage after = keys_.Load(path);
            const bool unchanged = after.memory == before.memory && after.fixed == before.fixed;
            const bool untouched = buffer == std::vector<uint8_t>(700, kCanary) && value == 1234;
            if (!own) {
                EXPECT_TRUE(unchanged) << "the key was changed";
                EXPECT_TRUE(untouched) << "an output was written";
            } else if (c.writes) {
                EXPECT_FALSE(unchanged) << "nothing was written";
            } else {
                EXPECT_TRUE(unchanged) << "a read changed the key";
                EXPECT_FALSE(untouched) << "nothing was read";
            }
        }
    }
}

TEST_F(HybridTest, TextsAreCutToTheirArea) {
    AttachConfigured();
    EXPECT_EQ(lib_.hk_set_ID("ABCDEFGHIJKL", "wr"), 1);
    char id[32];
    std::memset(id, kCanary, sizeof id);
    EXPECT_EQ(lib_.hk_get_id(id, "rd"), 1);
    EXPECT_STREQ(id, "ABCDEFGH");
    EXPECT_EQ(static_cast<uint8_t>(id[9]), kCanary) << "9 bytes written";

    // The osign area takes a text: its characters and zeros after them.
    EXPECT_EQ(lib_.hk_set_osign("OS", "wr"), 1);
    char osign[64];
    std::memset(osign, kCanary, sizeof osign);
    EXPECT_EQ(lib_.hk_get_osign(osign, "rd"), 1);
    EXPECT_EQ(std::string(osign, 3), std::string("OS\0", 3));
    EXPECT_EQ(std::vector<uint8_t>(osign + 2, osign + 51), std::vector<uint8_t>(49, 0));
    EXPECT_EQ(static_cast<uint8_t>(osign[51]), kCanary) << "51 bytes written, no terminator";
}

struct CounterCase {
    const char* name;
    int start;
    std::function<int(HkLibrary&)> change;
    int stored;
};

TEST_F(HybridTest, CounterWraps) {
    const std::vector<CounterCase> cases = {
        {"set -1 stores 255", 0, [](HkLibrary& l) { return l.hk_set_count(-1, "wr"); }, 255},
        {"set 65536 stores 0", 7, [](HkLibrary& l) { return l.hk_set_count(65536, "wr"); }, 0},
        {"set -256 stores 65280", 0, [](HkLibrary& l) { return l.hk_set_count(-256, "wr"); }, 65280},
        {"dec 1 from 0", 0, [](HkLibrary& l) { return l.hk_dec_count(1, "wr"); }, 255},
        {"inc 1 from 65535", 65535, [](HkLibrary& l) { return l.hk_inc_count(1, "wr"); }, 0},
        {"inc 300 from 10", 10, [](HkLibrary& l) { return l.hk_inc_count(300, "wr"); }, 310},
        {"dec 10 from 310", 310, [](HkLibrary& l) { return l.hk_dec_count(10, "wr"); }, 300},
    };
    for (const CounterCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = AttachConfigured({{"counter", std::to_string(c.start)}});
        ASSERT_EQ(c.change(lib_), 1);
        const KeyImage image = keys_.Load(path);
        EXPECT_EQ(image.memory[kCounterAt] + 256 * image.memory[kCounterAt + 1], c.stored);
        int count = -7;
        EXPECT_EQ(lib_.hk_get_count(&count, "rd"), 1);
        EXPECT_EQ(count, c.stored);
    }
}

struct ModelCase {
    const char* name;
    bool range;
    const char* code;
    const char* expected;
};

// Every code of both name lists, and the codes beside them: a configured key
// names its model from one list, a key matched in range mode from the other.
TEST_F(HybridTest, ModelNames) {
    const std::vector<ModelCase> cases = {
        {"configured 0", false, "0", "Unknown"},
        {"configured 1", false, "1", "HK-vKEY"},
        {"configured 2", false, "2", "HK_sKEY"},
        {"configured 3", false, "3", "HK-uKEY"},
        {"configured 4", false, "4", "HK_vKEY2"},
        {"configured 5", false, "5", "HK-sKEY2"},
        {"configured 6", false, "6", "HK_uKEY2"},
        {"configured 7", false, "7", "HK-NetvKEY"},
        {"configured 8", false, "8", "HK_NetsKEY"},
        {"configured 9", false, "9", "HK-NetuKEY"},
        {"configured 10", false, "10", "HK_NetvKEY2"},
        {"configured 11", false, "11", "HK-NetsKEY2"},
        {"configured 12", false, "12", "HK_NetuKEY2"},
        {"configured 13", false, "13", "Unknown"},
        {"configured 255", false, "255", "Unknown"},
        {"range 0", true, "0", "Unknown"},
        {"range 4", true, "4", "Unknown"},
        {"range 5", true, "5", "tessaril-USB"},
        {"range 6", true, "6", "tessaril-NetUSB"},
        {"range 7", true, "7", "tessaril-USB"},
        {"range 8", true, "8", "tessaril-NetUSB"},
        {"range 9", true, "9", "tessaril-USB2"},
        {"range 10", true, "10", "tessaril-NetUSB2"},
        {"range 11", true, "11", "tessaril-USB3"},
        {"range 12", true, "12", "tessaril-NetUSB3"},
        {"range 13", true, "13", "tessaril-USB3T"},
        {"range 14", true, "14", "tessaril-NetUSB3T"},
        {"range 15", true, "15", "Unknown"},
        {"range 255", true, "255", "Unknown"},
    };
    const char* loaded = "HK_TEST_LIB";
    for (const ModelCase& c : cases) {
        SCOPED_TRACE(c.name);
        const char* library = c.range ? "HK_TEST_RANGE_LIB" : "HK_TEST_LIB";
        if (std::getenv(library) == nullptr)
            continue;  // no such build on this target
        if (std::strcmp(library, loaded) != 0) {
            Load(library);
            loaded = library;
        }
        const KeyImage image =
            c.range ? NewKeyImage(kRangePid, KeyMode::kRange) : NewKeyImage(kConfiguredPid, KeyMode::kConfigured);
        keys_.Attach({keys_.Make("model.img", Edited(image, {{"model", c.code}}))});
        char model[32];
        std::memset(model, kCanary, sizeof model);
        EXPECT_EQ(lib_.hk_get_model(model), 1);
        EXPECT_STREQ(model, c.expected);
    }
}

TEST_F(HybridTest, SignSizeAndModelWithoutKey) {
    AttachConfigured();
    std::vector<uint8_t> sign(100, kCanary);
    EXPECT_EQ(lib_.hk_get_sign(sign.data(), "rd"), 1);
    EXPECT_EQ(sign[75], 0) << "76 bytes";
    EXPECT_EQ(sign[76], kCanary);

    keys_.Attach({});
    char model[32];
    std::memset(model, kCanary, sizeof model);
    EXPECT_EQ(lib_.hk_get_model(model), -1);
    EXPECT_EQ(static_cast<uint8_t>(model[0]), kCanary);
}

// Extended blocks exist on configured keys of models 4-6 and 10-12.
TEST_F(HybridTest, ExtendedBlocksNeedTheirModels) {
    for (const char* model : {"1", "3", "7", "9", "13"}) {
        SCOPED_TRACE(model);
        AttachConfigured({{"model", model}});
        uint8_t buffer[8];
        std::memset(buffer, kCanary, sizeof buffer);
        EXPECT_EQ(lib_.hk_read_eblock(buffer, "rd", 1, 1, 4), -4);
        EXPECT_EQ(lib_.hk_read_eblock(buffer, "bad", 1, 1, 4), -3);
        EXPECT_EQ(buffer[0], kCanary);
    }
    for (const char* model : {"4", "6", "10", "12"}) {
        SCOPED_TRACE(model);
        const std::string path = AttachConfigured({{"model", model}});
        const uint8_t data[4] = {1, 2, 3, 4};
        EXPECT_EQ(lib_.hk_write_eblock(data, "wr", 2, 510, 3), 1);
        EXPECT_EQ(keys_.Load(path).memory[1024 + 509], 1);
        uint8_t back[4] = {};
        EXPECT_EQ(lib_.hk_read_eblock(back, "rd", 2, 510, 3), 1);
        EXPECT_EQ(std::memcmp(back, data, 3), 0);
    }
}

// What crosses to the key for the operations whose reports matter.
TEST_F(HybridTest, ReportBytes) {
    const std::string path = AttachConfigured();

    // Arithmetic: command 19, the function, then the low bytes of the smaller
    // and the larger operand; no password is read first.
    keys_.ClearTrace();
    int result = -1;
    EXPECT_EQ(lib_.hk_do_arithmetic(&result, 0x1207, 0x0305, 2), 1);
    std::vector<TraceReport> trace = keys_.Trace();
    ASSERT_EQ(trace.size(), 2u);
    ASSERT_TRUE(trace[0].out);
    EXPECT_EQ(std::vector<uint8_t>(trace[0].bytes.begin() + 1, trace[0].bytes.begin() + 5),
              (std::vector<uint8_t>{19, 2, 0x05, 0x07}));
    EXPECT_EQ(result, trace[1].bytes[1] + 256 * trace[1].bytes[2]);

    // A flash write goes over the fixed channel in four-byte writes, without
    // a password.
    keys_.ClearTrace();
    const uint8_t data[10] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
    EXPECT_EQ(lib_.hk_write_flash(data, 3, 10), 1);
    trace = keys_.Trace();
    std::vector<int> addresses;
    for (const TraceReport& r : trace) {
        if (r.out) {
            EXPECT_EQ(r.bytes[1], 18);
            addresses.push_back(r.bytes[3] + 256 * r.bytes[4]);
        }
    }
    EXPECT_EQ(addresses, (std::vector<int>{kFlashAt + 2, kFlashAt + 6, kFlashAt + 10}));
    const KeyImage image = keys_.Load(path);
    EXPECT_EQ(std::vector<uint8_t>(image.fixed.begin() + kFlashAt + 2, image.fixed.begin() + kFlashAt + 12),
              std::vector<uint8_t>(data, data + 10));

    // A block read on a family-4 key: the read password, then one request
    // (command 1) for the block bytes.
    keys_.ClearTrace();
    uint8_t block[20];
    EXPECT_EQ(lib_.hk_read_block(block, "rd", 2, 4, 20), 1);
    std::vector<std::vector<uint8_t>> requests;
    for (const TraceReport& r : keys_.Trace())
        if (r.out)
            requests.push_back(r.bytes);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1], (std::vector<uint8_t>{0, 1, 0, 152 + 3, 0, 0, 0, 20, 0}));
}

// Faults from the key: a clear result, and the next operation works once the
// key is back.
struct FaultCase {
    const char* name;
    const char* faults;
    int expected;
};

TEST_F(HybridTest, FaultsFromTheKey) {
    const std::vector<FaultCase> cases = {
        {"dropped answer", "0:drop-inputs=1", -2},
        {"failed write", "0:fail-outputs=1", -5},
        {"unplugged", "0:unplugged=1", -1},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = AttachConfigured({{"counter", "40"}});
        keys_.Faults(c.faults);
        keys_.Attach({path, ""});  // the same key, attached anew with the fault
        int count = 1234;
        EXPECT_EQ(lib_.hk_get_count(&count, "rd"), c.expected);
        EXPECT_EQ(count, 1234);
        keys_.Faults("");
        keys_.Attach({path});
        EXPECT_EQ(lib_.hk_get_count(&count, "rd"), 1);
        EXPECT_EQ(count, 40);
    }
    // A failed arithmetic request leaves 0 in the result.
    const std::string path = AttachConfigured();
    keys_.Faults("0:drop-inputs=1");
    keys_.Attach({path, ""});
    int result = 1234;
    EXPECT_EQ(lib_.hk_do_arithmetic(&result, 1, 2, 1), -2);
    EXPECT_EQ(result, 0);
    keys_.Faults("");
}

// --- Dispatch between the server and the key --------------------------------

TEST_F(HybridTest, WithoutLoginCallsGoToTheKey) {
    AttachConfigured({{"model", "5"}});
    char model[32] = {};
    EXPECT_EQ(lib_.hk_get_model(model), 1);
    EXPECT_STREQ(model, "HK-sKEY2");
    EXPECT_EQ(lib_.hk_logout(), 1);  // probes the key, changes nothing
    EXPECT_EQ(lib_.hk_lock_ok(), 1);
    keys_.Attach({});
    EXPECT_EQ(lib_.hk_lock_ok(), -1);
    EXPECT_EQ(lib_.hk_logout(), -1);
}

TEST_F(HybridTest, ReachableServerServesEveryCall) {
    AttachConfigured();
    ScriptServer server(Host(80));
    ASSERT_TRUE(server.Listening());
    WriteFileBytes(HostFile(), Host(80) + "\r\n");
    server.SetScript([](const Bytes&, size_t) {
        Bytes data = {'S', 'E', 'R', 'V', 'E', 'R', 0};
        return Reply(1, data, 0, 0);
    });
    ASSERT_EQ(lib_.hk_login("user"), 1);
    char model[600] = {};
    EXPECT_EQ(lib_.hk_get_model(model), 1);
    EXPECT_STREQ(model, "SERVER");
    keys_.ClearTrace();
    int count = 0;
    EXPECT_EQ(lib_.hk_get_count(&count, "rd"), 1);
    EXPECT_TRUE(keys_.Trace().empty()) << "the key was spoken to";
    EXPECT_EQ(server.RequestCount(), 3u);
    EXPECT_EQ(lib_.hk_logout(), 1);
    // Stranded: the network form without a connection, whatever key is there.
    EXPECT_EQ(lib_.hk_lock_ok(), -9);
    EXPECT_EQ(lib_.hk_get_model(model), -9);
    EXPECT_EQ(lib_.hk_logout(), -9);
}

struct FallbackCase {
    const char* name;
    bool server;       // a server listens
    bool refuse;       // it refuses every client with -6
    int login_answer;  // its answer to the login request
};

// A server that cannot be reached, refuses the client or rejects the login
// leads to the local key; its calls then go to the key.
TEST_F(HybridTest, LoginFallsBackToTheKey) {
    const std::vector<FallbackCase> cases = {
        {"no server", false, false, 0},
        {"server refuses with -6", true, true, 1},
        {"server rejects the login", true, false, -3},
    };
    int n = 81;
    for (const FallbackCase& c : cases) {
        SCOPED_TRACE(c.name);
        AttachConfigured({{"model", "6"}});
        std::unique_ptr<ScriptServer> server;
        if (c.server) {
            server = std::make_unique<ScriptServer>(Host(n));
            ASSERT_TRUE(server->Listening());
            if (c.refuse)
                server->SetGreeting(MakeReply(-6));
            server->AnswerAll(c.login_answer);
            WriteFileBytes(HostFile(), Host(n) + "\r\n");
            ++n;
            {
                // The refusal reaches the library before its login request
                // goes out, so the network form keeps the connection open
                // and only the fallback's own release closes it.  (Crossing
                // the request, the refusal is its answer and the network
                // form closes the connection itself.)
                std::unique_ptr<ConnectDelay> delay;
                if (c.refuse && ConnectDelay::Available())
                    delay = std::make_unique<ConnectDelay>(std::chrono::milliseconds(300));
                EXPECT_EQ(lib_.hk_login("user"), 1);
            }
            // The fallback closes the connection, so the client keeps no seat
            // on the server.  Once the server has seen that close it has
            // recorded every request sent: a refusal may have crossed the
            // login request, which the server reads after hk_login returned.
            EXPECT_TRUE(server->WaitConnectionsEnded(1, static_cast<int>(Room(5).count())))
                << "a connection to the server remains";
            if (c.refuse && ConnectDelay::Available()) {
                EXPECT_EQ(server->RequestCount(), 0u) << "the refusal came after the login request";
            }
        } else {
            EXPECT_EQ(LoginWithoutServer(), 1);
        }
        const size_t requests = server ? server->RequestCount() : 0;
        char model[32] = {};
        EXPECT_EQ(lib_.hk_get_model(model), 1);
        EXPECT_STREQ(model, "HK_uKEY2");
        EXPECT_EQ(lib_.hk_logout(), 1);
        EXPECT_EQ(lib_.hk_lock_ok(), 1) << "the Local state stays after logout";
        if (server) {
            EXPECT_EQ(server->RequestCount(), requests) << "nothing more went to the server";
        }
    }
}

TEST_F(HybridTest, NeitherServerNorKeyStrandsUntilTheNextLogin) {
    keys_.Attach({});
    EXPECT_EQ(LoginWithoutServer(), -1);
    EXPECT_EQ(lib_.hk_lock_ok(), -9);
    const std::string path = AttachConfigured();  // plugged in afterwards
    EXPECT_EQ(lib_.hk_lock_ok(), -9);
    int count = 77;
    EXPECT_EQ(lib_.hk_get_count(&count, "rd"), -9);
    EXPECT_EQ(count, 77);
    EXPECT_EQ(lib_.hk_logout(), -9);
    EXPECT_EQ(LoginWithoutServer(), 1);
    EXPECT_EQ(lib_.hk_lock_ok(), 1);
}

struct MaskCase {
    const char* name;
    const char* library;  // variable naming the library under test
    KeyMode mode;
};

// Product ID 8960: in configured mode the data mask is the seed plus a fixed
// offset; a library that accepts 8960 alone uses the plain seed, since that
// mode is decided before the configured product IDs are looked at.  The key
// made for each library agrees, so the key stores the caller's bytes as they
// are, on the family channel and on the fixed one.
TEST_F(HybridTest, DataMaskOfProductId8960) {
    const std::vector<MaskCase> cases = {
        {"configured library", "HK_TEST_LIB", KeyMode::kConfigured},
        {"library accepting 8960 alone", "HK_TEST_ONLYPID_LIB", KeyMode::kOnlyPid},
    };
    for (const MaskCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::getenv(c.library) == nullptr)
            continue;  // no such build on this target
        Load(c.library);
        const std::string path = keys_.Make(
            "8960.img", Edited(NewKeyImage(8960, c.mode), {{"read-password", "rd"}, {"write-password", "wr"}}));
        keys_.Attach({path});
        const uint8_t data[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
        ASSERT_EQ(lib_.hk_write_block(data, "wr", 2, 1, 20), 1);
        ASSERT_EQ(lib_.hk_write_flash(data, 1, 8), 1);
        const KeyImage image = keys_.Load(path);
        EXPECT_EQ(std::vector<uint8_t>(image.memory.begin() + 152, image.memory.begin() + 172),
                  std::vector<uint8_t>(data, data + 20));
        EXPECT_EQ(std::vector<uint8_t>(image.fixed.begin() + kFlashAt, image.fixed.begin() + kFlashAt + 8),
                  std::vector<uint8_t>(data, data + 8));
        uint8_t back[20] = {};
        EXPECT_EQ(lib_.hk_read_block(back, "rd", 2, 1, 20), 1);
        EXPECT_EQ(std::memcmp(back, data, 20), 0);
        EXPECT_EQ(lib_.hk_read_flash(back, 1, 8), 1);
        EXPECT_EQ(std::memcmp(back, data, 8), 0);
        if (c.mode == KeyMode::kOnlyPid) {
            // That library accepts no other product ID, the configured one
            // included.
            keys_.Attach({keys_.Make("9181.img", NewKeyImage(kConfiguredPid, KeyMode::kConfigured))});
            EXPECT_EQ(lib_.hk_lock_ok(), -1);
        }
    }
}

struct NullSideCase {
    const char* library;  // variable naming the library under test
    uint16_t pid;
    KeyMode mode;
};

// A null output or byte input is refused with 0 on both sides of the hybrid
// library, before the key is spoken to or anything goes to the server.  (A
// fresh key's empty passwords do not match "p": any call that got through
// would leave a trace.)
TEST_F(HybridTest, NullPointersAreRefusedOnBothSides) {
    const std::vector<NullSideCase> libraries = {
        {"HK_TEST_LIB", kConfiguredPid, KeyMode::kConfigured},
        {"HK_TEST_RANGE_LIB", kRangePid, KeyMode::kRange},
    };
    int host = 85;
    for (const NullSideCase& side : libraries) {
        if (std::getenv(side.library) == nullptr)
            continue;  // no such build on this target
        SCOPED_TRACE(side.library);
        Load(side.library);
        keys_.Attach({keys_.Make("null.img", NewKeyImage(side.pid, side.mode))});
        for (const NullCase& c : NullPointerCases()) {
            SCOPED_TRACE(c.name + ", the key");
            keys_.ClearTrace();
            EXPECT_EQ(c.call(lib_), 0);
            EXPECT_TRUE(keys_.Trace().empty()) << "the key was spoken to";
        }
        ScriptServer server(Host(host));
        ASSERT_TRUE(server.Listening());
        WriteFileBytes(HostFile(), Host(host++) + "\r\n");
        ASSERT_EQ(lib_.hk_login("user"), 1);
        keys_.ClearTrace();
        for (const NullCase& c : NullPointerCases()) {
            SCOPED_TRACE(c.name + ", the server");
            EXPECT_EQ(c.call(lib_), 0);
        }
        EXPECT_EQ(server.RequestCount(), 1u) << "only the login was sent";
        EXPECT_TRUE(keys_.Trace().empty()) << "the key was spoken to";
    }
}

// A key laid out for range mode, through the library built for range mode.
class RangeHybridTest : public HybridTest {
protected:
    void SetUp() override {
        if (std::getenv("HK_TEST_RANGE_LIB") == nullptr)
            GTEST_SKIP() << "no range-mode build of the library on this target";
        PrepareDocuments();
        Load("HK_TEST_RANGE_LIB");
    }

    std::string AttachRange(const std::vector<std::pair<std::string, std::string>>& areas = {}) {
        const KeyImage image =
            Edited(NewKeyImage(kRangePid, KeyMode::kRange), {{"read-password", "rd"}, {"write-password", "wr"}});
        const std::string path = keys_.Make("range.img", Edited(image, areas));
        keys_.Attach({path});
        return path;
    }
};

TEST_F(RangeHybridTest, AbsentAreasAndUnavailableOperations) {
    const std::string path = AttachRange({{"model", "9"}, {"counter", "300"}});
    std::vector<uint8_t> buffer(700, kCanary);
    int value = 1234;
    EXPECT_EQ(lib_.hk_read_block(buffer.data(), "rd", 3, 1, 10), 1);
    EXPECT_EQ(lib_.hk_write_block(buffer.data(), "wr", 4, 1, 10), 1);
    EXPECT_EQ(lib_.hk_read_word(&value, "rd", 4, 2), 1);
    EXPECT_EQ(buffer, std::vector<uint8_t>(700, kCanary));
    EXPECT_EQ(value, 1234);

    // Not available on a range key, and known before the key is opened (the
    // model's check would give -4 too, after speaking to the key).
    const std::vector<RangeCase> unavailable = {
        {"read_flash", [](HkLibrary& l, uint8_t* b, int*) { return l.hk_read_flash(b, 1, 4); }, -4},
        {"write_flash", [](HkLibrary& l, uint8_t* b, int*) { return l.hk_write_flash(b, 1, 4); }, -4},
        {"do_arithmetic", [](HkLibrary& l, uint8_t*, int* v) { return l.hk_do_arithmetic(v, 1, 2, 3); }, -4},
        {"read_eblock", [](HkLibrary& l, uint8_t* b, int*) { return l.hk_read_eblock(b, "rd", 1, 1, 4); }, -4},
        {"write_eblock", [](HkLibrary& l, uint8_t* b, int*) { return l.hk_write_eblock(b, "wr", 1, 1, 4); }, -4},
    };
    for (const RangeCase& c : unavailable) {
        SCOPED_TRACE(c.name);
        keys_.ClearTrace();
        EXPECT_EQ(c.call(lib_, buffer.data(), &value), c.expected);
        EXPECT_TRUE(keys_.Trace().empty()) << "the key was spoken to";
    }
    EXPECT_EQ(buffer, std::vector<uint8_t>(700, kCanary));
    EXPECT_EQ(value, 1234);

    char model[32] = {};
    EXPECT_EQ(lib_.hk_get_model(model), 1);
    EXPECT_STREQ(model, "tessaril-USB2");
    EXPECT_EQ(lib_.hk_get_sign(buffer.data(), "rd"), 1);
    EXPECT_EQ(buffer[74], 0) << "75 bytes";
    EXPECT_EQ(buffer[75], kCanary);
    EXPECT_EQ(lib_.hk_read_sign(buffer.data(), "rd", 75, 2), 0);

    EXPECT_EQ(lib_.hk_dec_count(1, "wr"), 1);
    const KeyImage image = keys_.Load(path);
    EXPECT_EQ(image.memory[kRangeCounterAt] + 256 * image.memory[kRangeCounterAt + 1], 299);
}

// A key matched in range mode keeps its ID and batch code at addresses of
// their own (texts: a length byte, then the characters).
TEST_F(RangeHybridTest, IdAndBatchAtTheirRangeAddresses) {
    constexpr size_t kIdAt = 24, kBatchAt = 15, kTextArea = 9;
    KeyImage image =
        Edited(NewKeyImage(kRangePid, KeyMode::kRange), {{"read-password", "rd"}, {"write-password", "wr"}});
    auto put = [](KeyImage* k, size_t at, const std::string& text) {
        std::fill(k->memory.begin() + at, k->memory.begin() + at + kTextArea, 0);
        k->memory[at] = static_cast<uint8_t>(text.size());
        std::copy(text.begin(), text.end(), k->memory.begin() + at + 1);
    };
    put(&image, kIdAt, "RID-42");
    put(&image, kBatchAt, "RB-7");
    const std::string path = keys_.Make("range.img", image);
    keys_.Attach({path});
    char text[32];
    std::memset(text, kCanary, sizeof text);
    EXPECT_EQ(lib_.hk_get_id(text, "rd"), 1);
    EXPECT_STREQ(text, "RID-42");
    std::memset(text, kCanary, sizeof text);
    EXPECT_EQ(lib_.hk_get_batch(text, "rd"), 1);
    EXPECT_STREQ(text, "RB-7");

    // Setting them changes their nine bytes and nothing else.
    ASSERT_EQ(lib_.hk_set_ID("NEW-ID", "wr"), 1);
    put(&image, kIdAt, "NEW-ID");
    EXPECT_EQ(keys_.Load(path).memory, image.memory);
    ASSERT_EQ(lib_.hk_set_batch("NB-1", "wr"), 1);
    put(&image, kBatchAt, "NB-1");
    EXPECT_EQ(keys_.Load(path).memory, image.memory);
    EXPECT_EQ(keys_.Load(path).fixed, image.fixed);
}

}  // namespace
}  // namespace hktest
