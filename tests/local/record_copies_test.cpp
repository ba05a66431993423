// The built files that carry the local path hold the configuration record
// once.  A tool that patches a built library's settings takes the first match
// of the record's opening bytes; a second copy (say, a constant "as built"
// record beside the live one) would make it patch the wrong one or leave
// the library with two different settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

namespace hktest {
namespace {

// The record's title, a short string: length byte 16, then the text.  Built
// backwards so that this program's own constants do not contain it.
std::string RecordMarker() {
    std::string m = "noitamrofnI RESU";
    m += '\x10';
    std::reverse(m.begin(), m.end());
    return m;
}

size_t CountIn(const std::string& path, const std::string& needle) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t n = 0;
    for (size_t at = bytes.find(needle); at != std::string::npos; at = bytes.find(needle, at + 1))
        ++n;
    return n;
}

TEST(RecordCopies, EveryBuiltFileWithTheLocalPathHoldsTheRecordOnce) {
    const char* files[] = {
        HK_SCAN_HKLOCAL,       // release static library
        HK_SCAN_HKLOCAL_TEST,  // test-flavour static library
        HK_SCAN_HID_OS_ENUM,   // a program linked with the release library
        HK_SCAN_HKVKEY,        // the image tool, which lays out images from the record
        HK_SCAN_LOCAL_TESTS,   // this program, linked with the test flavour
        HK_SCAN_HYBRID,        // the shipped hybrid library
        HK_SCAN_HYBRID_TEST,   // its test flavour
    };
    const std::string marker = RecordMarker();
    for (const char* file : files) {
        SCOPED_TRACE(file);
        EXPECT_EQ(CountIn(file, marker), 1u);
    }
}

}  // namespace
}  // namespace hktest
