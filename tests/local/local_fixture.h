// Fixture of the local-path tests: key images in a scratch folder, attached
// to the virtual HID backend, and the trace of what crossed.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "hid_transport.h"
#include "hid_virtual.h"
#include "image_areas.h"
#include "key_areas.h"
#include "key_image.h"
#include "local_test_state.h"

namespace hktest {

struct Report {
    bool out;                    // true: host to key
    std::vector<uint8_t> bytes;  // whole report, report ID first
};

class LocalKeyTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes an image; `edit` may change it first.
    std::string MakeImage(const std::string& name, const hk::vkey::KeyImage& image);
    std::string MakeImage(const std::string& name, uint16_t pid, hk::vkey::KeyMode mode);

    // Attaches the images as keys in this order and starts a new trace.
    void Attach(const std::vector<std::string>& images);
    hk::vkey::VirtualKey* Key(size_t index) { return hk::vhid::AttachedKey(index); }

    // Every report in the trace file, checked against the trace line format.
    std::vector<Report> Trace();
    void ClearTrace();
    static size_t Count(const std::vector<Report>& trace, bool out);

    // Sets the customer code of the running KeyConfig.
    static void SetCustomerCode(const std::string& code);

    // Opens the first key, as every local operation does.
    static bool Open();

    std::filesystem::path dir_;
    std::string trace_path_;
};

// The library's local state as it was loaded, and every virtual key detached.
inline void ResetLocalState() {
    hk::ResetLocalStateForTest();
    hk::vhid::Reset();
}

// The key session the tests run transfers in, on the key the fixture opened:
// like an operation's session, it gives the key up after a failed transfer.
hk::KeySession& Session();

// A pattern that differs at every position and from the default contents.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed);

}  // namespace hktest
