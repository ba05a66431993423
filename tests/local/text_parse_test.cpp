// The kit's one parser of typed numbers and hex bytes, and its one hex form of
// bytes (common/text_parse), which the tools, tests and benchmarks share.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "text_parse.h"

namespace hktest {
namespace {

TEST(TextParse, IntegersAreWholeAndInRange) {
    const struct {
        const char* text;
        bool ok;
        long long value;
    } cases[] = {
        {"0", true, 0},    {"65535", true, 65535}, {"+7", true, 7},
        {"-3", true, -3},  {"65536", false, 0},    {"-4", false, 0},
        {"", false, 0},    {" 5", false, 0},       {"5 ", false, 0},
        {"\t5", false, 0}, {"0x10", false, 0},     {"1e3", false, 0},
        {"12a", false, 0}, {"+", false, 0},        {"99999999999999999999", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        long long v = 1234;
        EXPECT_EQ(hk::ParseInteger(c.text, -3, 65535, &v), c.ok);
        EXPECT_EQ(v, c.ok ? c.value : 1234) << "left alone on failure";
    }
}

TEST(TextParse, NumbersAreDecimalAndInRange) {
    const struct {
        const char* text;
        bool ok;
        double value;
    } cases[] = {
        {"15", true, 15},   {"0.5", true, 0.5}, {"3600", true, 3600}, {"3600.5", false, 0},
        {"0.05", false, 0}, {"", false, 0},     {" 1", false, 0},     {"1s", false, 0},
        {"inf", false, 0},  {"nan", false, 0},  {"1e2", false, 0},    {"0x1p3", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        double v = -1;
        EXPECT_EQ(hk::ParseNumber(c.text, 0.1, 3600.0, &v), c.ok);
        EXPECT_EQ(v, c.ok ? c.value : -1);
    }
}

TEST(TextParse, HexBytesBothWays) {
    const std::vector<uint8_t> bytes = {0x00, 0x0a, 0xf1, 0x7f, 0x80, 0xff};
    EXPECT_EQ(hk::HexText(bytes.data(), bytes.size()), "000af17f80ff");
    EXPECT_EQ(hk::HexText(bytes.data(), 0), "");
    std::vector<uint8_t> back;
    size_t bad_at = 99;
    ASSERT_TRUE(hk::ParseHexBytes("000AF17f80Ff", &back, &bad_at));
    EXPECT_EQ(back, bytes);
    EXPECT_FALSE(hk::ParseHexBytes("0a0", &back, &bad_at));
    EXPECT_EQ(bad_at, 3u);
    EXPECT_FALSE(hk::ParseHexBytes("0a g0", &back, &bad_at));
    EXPECT_EQ(bad_at, 2u);
    EXPECT_EQ(back, bytes) << "left alone on failure";
    for (unsigned v = 0; v < 16; ++v)
        EXPECT_EQ(hk::HexDigitValue(static_cast<unsigned char>(hk::HexDigit(v))), static_cast<int>(v));
}

}  // namespace
}  // namespace hktest
