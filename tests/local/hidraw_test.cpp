// Report lengths from hidraw report descriptors.
#include <gtest/gtest.h>

#include <vector>

#include "hid/hid_linux.h"

namespace {

// One descriptor with the summary expected from it: the longest input and output report in bytes,
// the report ID byte included, and whether reports are numbered.
struct DescriptorCase {
    const char* name;
    std::vector<uint8_t> bytes;
    size_t input, output;
    bool numbered;
};

TEST(HidrawDescriptor, ReportLengthsIncludeTheReportIdByte) {
    // From "item cut off" on, the rows hold malformed or empty bytes, which must still give a
    // result without reading past the data.
    const DescriptorCase cases[] = {
        {"vendor page, 8 bytes each way, unnumbered",
         {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08,
          0x95, 0x08, 0x09, 0x01, 0x81, 0x02, 0x95, 0x08, 0x09, 0x01, 0x91, 0x02, 0xC0},
         9,
         9,
         false},
        {"numbered: the longest report counts",
         {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x01, 0x75, 0x08, 0x95,
          0x40, 0x81, 0x02, 0x85, 0x02, 0x95, 0x04, 0x81, 0x02, 0x91, 0x02, 0xC0},
         65,
         5,
         true},
        {"bits add up within one report",
         {0x75, 0x01, 0x95, 0x03, 0x81, 0x02, 0x75, 0x05, 0x95, 0x01, 0x81, 0x03},
         2,
         0,
         false},
        {"push and pop restore the globals",
         {0x75, 0x08, 0x95, 0x02, 0xA4, 0x95, 0x10, 0x81, 0x02, 0xB4, 0x91, 0x02},
         17,
         3,
         false},
        {"item cut off at the end", {0x75, 0x08, 0x96, 0x40}, 0, 0, false},
        {"long item skipped", {0xFE, 0x02, 0x10, 0xAA, 0xBB, 0x75, 0x08, 0x95, 0x02, 0x81, 0x02}, 3, 0, false},
        {"long item running off the end", {0x75, 0x08, 0xFE, 0xFF}, 0, 0, false},
        {"empty", {}, 0, 0, false},
    };
    for (const DescriptorCase& c : cases) {
        SCOPED_TRACE(c.name);
        // An exact-size heap copy, so a read past the end shows under ASan.
        std::vector<uint8_t> exact(c.bytes);
        const hk::ReportDescriptorSummary s = hk::SummariseReportDescriptor(exact.data(), exact.size());
        EXPECT_EQ(s.input, c.input);
        EXPECT_EQ(s.output, c.output);
        EXPECT_EQ(s.numbered, c.numbered);
    }
}

}  // namespace
