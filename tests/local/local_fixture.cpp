/*
 * Implements the LocalKeyTest fixture: each test gets its own scratch folder and trace file,
 * images saved there are attached to the virtual HID backend as one colon-joined list, and the
 * trace is read back and checked line by line. SetUp and TearDown bracket every test with
 * ResetLocalState, and TearDown fails the test if any handle is still open. Session and Pattern
 * are shared helpers for all tests.
 */
#include "local_fixture.h"

#include <cstdlib>
#include <fstream>
#include <random>

#include "text_parse.h"

namespace hktest {

void LocalKeyTest::SetUp() {
    ResetLocalState();
    std::random_device rd;
    // A random number plus the test name keeps the folders of repeated or parallel runs apart.
    dir_ = std::filesystem::temp_directory_path() /
           ("hk-local-" + std::to_string(rd()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    trace_path_ = (dir_ / "trace.txt").string();
    // The tests link the backend, so they name their keys by its call; the
    // environment is for programs that reach it only through a library.
    hk::vhid::UseImages("");
    // Points the virtual keys' trace at this test's folder; TearDown unsets it again.
    setenv("HK_VKEY_TRACE", trace_path_.c_str(), 1);
}

void LocalKeyTest::TearDown() {
    hk::hid_close_key();
    EXPECT_EQ(hk::vhid::OpenHandleCount(), 0u) << "a handle was left open";
    hk::vhid::UseImages("");
    unsetenv("HK_VKEY_TRACE");
    ResetLocalState();
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::filesystem::remove_all(dir_, ec);
}

std::string LocalKeyTest::MakeImage(const std::string& name, const hk::vkey::KeyImage& image) {
    const std::string path = (dir_ / name).string();
    std::string error;
    EXPECT_TRUE(hk::vkey::SaveKeyImage(path, image, &error)) << error;
    return path;
}

std::string LocalKeyTest::MakeImage(const std::string& name, uint16_t pid, hk::vkey::KeyMode mode) {
    return MakeImage(name, hk::vkey::NewKeyImage(pid, mode));
}

void LocalKeyTest::Attach(const std::vector<std::string>& images) {
    std::string list;
    for (const std::string& image : images)
        list += (list.empty() ? "" : ":") + image;
    hk::vhid::UseImages(list);
    ClearTrace();
}

void LocalKeyTest::ClearTrace() {
    // Opening with trunc and closing at once leaves the file empty.
    std::ofstream(trace_path_, std::ios::trunc);
}

std::vector<Report> LocalKeyTest::Trace() {
    std::vector<Report> reports;
    std::ifstream in(trace_path_);
    std::string line;
    while (std::getline(in, line)) {
        // A line is "out " or "in " followed by hex, and the prefix length picks where the hex
        // starts.
        const bool out = line.rfind("out ", 0) == 0;
        const bool inward = line.rfind("in ", 0) == 0;
        EXPECT_TRUE(out || inward) << line;
        const std::string hex = line.substr(out ? 4 : 3);
        Report r{out, {}};
        size_t bad_at = 0;
        // Whole pairs of lower-case digits.
        EXPECT_TRUE(hex.find_first_of("ABCDEF") == std::string::npos && hk::ParseHexBytes(hex, &r.bytes, &bad_at))
            << line;
        EXPECT_EQ(r.bytes.at(0), 0) << "report ID first: " << line;
        reports.push_back(std::move(r));
    }
    return reports;
}

size_t LocalKeyTest::Count(const std::vector<Report>& trace, bool out) {
    size_t n = 0;
    for (const Report& r : trace)
        n += r.out == out ? 1 : 0;
    return n;
}

void LocalKeyTest::SetCustomerCode(const std::string& code) {
    // Byte 0 holds the whole length, but at most six characters are copied: "0000000" stores
    // length 7 with six characters behind it.
    hk::KeyConfig.CustomerCode[0] = static_cast<uint8_t>(code.size());
    for (size_t i = 0; i < code.size() && i < 6; ++i)
        hk::KeyConfig.CustomerCode[1 + i] = static_cast<uint8_t>(code[i]);
}

bool LocalKeyTest::Open() {
    hk::hid_reset();
    return hk::hid_find_next_key();
}

hk::KeySession& Session() {
    // Closes nothing when it goes: the fixture has reset the key state by then.
    static hk::KeySession session;
    return session;
}

std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> p(n);
    for (size_t i = 0; i < n; ++i)
        p[i] = static_cast<uint8_t>(seed + 37 * i + (i >> 3));
    return p;
}

}  // namespace hktest
