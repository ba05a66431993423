// Discovery and report transport against virtual keys.
#include <chrono>
#include <cstring>
#include <fstream>

#include "local_fixture.h"

using hk::KeyConfig;
using hk::LocalKey;
using hk::vkey::KeyImage;
using hk::vkey::KeyMode;

namespace hktest {
namespace {

using Discovery = LocalKeyTest;

// Which key is open, told by the key itself: its ID area over the fixed channel.
std::string OpenKeyId() {
    // Nine bytes from offset 15 of the fixed area: a length byte, then up to eight ID characters;
    // any FixedRead result but 1 counts as failure.
    uint8_t id[9] = {};
    if (Session().FixedRead(id, 15, 9) != 1)
        return "<read failed>";
    // The length byte is capped at 8, the room left in the buffer; an ID such as "VK009181" fills
    // all eight.
    return std::string(reinterpret_cast<char*>(id + 1), id[0] < 8 ? id[0] : 8);
}

// Keys open in the order Attach lists them, and once the second is closed the search runs off the
// end with both handles left zero.
TEST_F(Discovery, TwoKeysAreOpenedInEnumerationOrderAndTheThirdSearchFails) {
    Attach({MakeImage("a.key", 9181, KeyMode::kConfigured), MakeImage("b.key", 8960, KeyMode::kConfigured)});
    hk::hid_reset();
    ASSERT_TRUE(hk::hid_find_next_key());
    EXPECT_EQ(OpenKeyId(), "VK009181");
    hk::hid_close_key();
    ASSERT_TRUE(hk::hid_find_next_key());
    EXPECT_EQ(OpenKeyId(), "VK008960");
    hk::hid_close_key();
    EXPECT_FALSE(hk::hid_find_next_key());
    EXPECT_EQ(LocalKey.KeyWriteHandle, 0);
    EXPECT_EQ(LocalKey.KeyReadHandle, 0);
    // The list ended at index 2: the cursor points one behind it.
    EXPECT_EQ(KeyConfig.EnumCursor, 3);
    EXPECT_EQ(hk::vhid::OpenHandleCount(), 0u);
}

// One row of the matching table: the customer code and PidOnly set before the search, the vendor
// and product the virtual key reports, and whether the search must open it.
struct MatchCase {
    const char* name;
    const char* customer_code;
    uint8_t pid_only;
    uint16_t vendor;
    uint16_t pid;
    bool match;
    int configured_pid;  // expected ConfiguredPid after a match
    int data_mask;       // expected DataMask after a match
    int family;          // expected Family after a match (fresh process: 1)
};

constexpr int kSeed = HK_DATA_MASK_SEED;
// The sum is kept to one byte, so kSeed8960 is the byte mask the 8960 key uses on the wire.
constexpr int kSeed8960 = (HK_DATA_MASK_SEED + HK_PID8960_MASK_OFFSET) & 0xFF;

// Read by row: a configured code (six letters, five zeros or seven characters) accepts 9181,
// KeyPid and 8960 but refuses range PIDs; "000000" accepts only 9029 to 9284, the rows giving 9029
// family 1, 9080 family 2, 9179 family 3, 9181 family 4 and 9279 family 1; PidOnly accepts OnlyPid
// alone.
const MatchCase kMatchCases[] = {
    {"configured 9181", "TK7Q2M", 0, 0x0925, 9181, true, 1, kSeed, 4},
    {"configured KeyPid", "TK7Q2M", 0, 0x0925, 9500, true, 1, kSeed, 4},
    {"configured 8960 adds the offset", "TK7Q2M", 0, 0x0925, 8960, true, 1, kSeed8960, 4},
    {"configured refuses a range PID", "TK7Q2M", 0, 0x0925, 9100, false, 0, 0, 0},
    {"five zeros are a customer code", "00000", 0, 0x0925, 9181, true, 1, kSeed, 4},
    {"five zeros refuse a range PID", "00000", 0, 0x0925, 9100, false, 0, 0, 0},
    {"seven-character code is configured", "0000000", 0, 0x0925, 8960, true, 1, kSeed8960, 4},
    {"range low end, family 1", "000000", 0, 0x0925, 9029, true, 0, 0, 1},
    {"range family 2", "000000", 0, 0x0925, 9080, true, 0, 0, 2},
    {"range family 3", "000000", 0, 0x0925, 9179, true, 0, 0, 3},
    {"range family 4", "000000", 0, 0x0925, 9181, true, 0, 0, 4},
    {"range family 1 again", "000000", 0, 0x0925, 9279, true, 0, 0, 1},
    {"range 9284 keeps the family", "000000", 0, 0x0925, 9284, true, 0, 0, 1},
    {"range below the blocks", "000000", 0, 0x0925, 9028, false, 0, 0, 0},
    {"range above the blocks", "000000", 0, 0x0925, 9285, false, 0, 0, 0},
    {"range refuses 8960", "000000", 0, 0x0925, 8960, false, 0, 0, 0},
    {"only-PID accepts OnlyPid", "000000", 1, 0x0925, 9186, true, 1, kSeed, 4},
    {"only-PID refuses KeyPid", "TK7Q2M", 1, 0x0925, 9500, false, 0, 0, 0},
    {"only-PID refuses 9181", "TK7Q2M", 1, 0x0925, 9181, false, 0, 0, 0},
    {"other vendor", "TK7Q2M", 0, 0x0926, 9181, false, 0, 0, 0},
};

TEST_F(Discovery, MatchingModes) {
    for (const MatchCase& c : kMatchCases) {
        SCOPED_TRACE(c.name);
        // Every row starts from the loaded state, so no row inherits another's family, and 9284,
        // which keeps the family, shows the fresh value 1.
        ResetLocalState();
        SetCustomerCode(c.customer_code);
        KeyConfig.PidOnly = c.pid_only;
        // KeyPid 9500 and OnlyPid 9186 differ from every compiled-in PID the rows use, so a match
        // on them can only come from these fields.
        KeyConfig.KeyPid = 9500;
        KeyConfig.OnlyPid = 9186;
        // Start from values no match produces, so every field must be set.
        KeyConfig.ConfiguredPid = 7;
        LocalKey.DataMask = 0xEE;
        KeyImage image = hk::vkey::NewKeyImage(c.pid, KeyMode::kConfigured);
        // Only the vendor differs from a fresh image; 0x0926 is refused even with a matching PID
        // and code.
        image.vendor_id = c.vendor;
        Attach({MakeImage("k.key", image)});
        EXPECT_EQ(Open(), c.match);
        if (c.match) {
            EXPECT_EQ(KeyConfig.ConfiguredPid, c.configured_pid);
            EXPECT_EQ(LocalKey.DataMask, c.data_mask);
            EXPECT_EQ(KeyConfig.Family, c.family);
        } else {
            EXPECT_EQ(LocalKey.KeyWriteHandle, 0);
            EXPECT_EQ(LocalKey.KeyReadHandle, 0);
            EXPECT_EQ(hk::vhid::OpenHandleCount(), 0u);
        }
        // Closed after every row, matched or not, so the next row starts with no handle open.
        hk::hid_close_key();
    }
}

TEST_F(Discovery, Pid8960DataTravelsUnderTheOffsetMask) {
    KeyImage image = hk::vkey::NewKeyImage(8960, KeyMode::kConfigured);
    const std::vector<uint8_t> flash = Pattern(12, 0x31);
    // Twelve pattern bytes go to offset 49 of the fixed area, the range the read below asks for.
    std::memcpy(&image.fixed[49], flash.data(), flash.size());
    Attach({MakeImage("k.key", image)});
    ASSERT_TRUE(Open());
    uint8_t got[12] = {};
    // The session removes the mask, so the clear bytes alone cannot show which mask was used; the
    // trace check below does.
    ASSERT_EQ(Session().FixedRead(got, 49, 12), 1);
    EXPECT_EQ(std::vector<uint8_t>(got, got + 12), flash);
    const auto trace = Trace();
    ASSERT_EQ(trace.size(), 3u);
    // On the wire every data byte is masked with seed + offset, not the seed.
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(trace[1].bytes[1 + i], flash[i] ^ kSeed8960) << i;
    // Were the offset to vanish modulo 256, the wire check above would not tell the two masks
    // apart.
    EXPECT_NE(kSeed8960, kSeed);
}

// Alone, a 9280 key gets the compiled-in family 1; found behind a 9100 key it keeps family 2 from
// that match, and range mode leaves ConfiguredPid at 0.
TEST_F(Discovery, Pid9280KeepsTheFamilyOfTheEarlierMatch) {
    SetCustomerCode("000000");
    const std::string f2 = MakeImage("f2.key", 9100, KeyMode::kRange);
    const std::string k9280 = MakeImage("k9280.key", 9280, KeyMode::kRange);
    Attach({k9280});
    ASSERT_TRUE(Open());
    EXPECT_EQ(KeyConfig.Family, 1) << "compiled-in family of a fresh process";
    hk::hid_close_key();
    Attach({f2, k9280});
    ASSERT_TRUE(Open());
    EXPECT_EQ(KeyConfig.Family, 2);
    hk::hid_close_key();
    // The search continues from f2 to the 9280 key without a reset, and the family is not
    // recomputed.
    ASSERT_TRUE(hk::hid_find_next_key());
    EXPECT_EQ(KeyConfig.Family, 2);
    EXPECT_EQ(KeyConfig.ConfiguredPid, 0);
}

TEST_F(Discovery, CursorWrapsAfter255) {
    Attach({MakeImage("k.key", 9181, KeyMode::kConfigured)});
    hk::vhid::SetFillerInterfaces(0, 299);  // the key at index 0, 300 interfaces in all
    // Finding the key at index 0 leaves the cursor one past it, at 1.
    ASSERT_TRUE(Open());
    EXPECT_EQ(KeyConfig.EnumCursor, 1);
    hk::hid_close_key();
    // Indices 1..255 are other devices; the one-byte cursor wraps to 0, where
    // the key is found again.
    ASSERT_TRUE(hk::hid_find_next_key());
    EXPECT_EQ(KeyConfig.EnumCursor, 1);
    hk::hid_close_key();
    EXPECT_EQ(hk::vhid::OpenHandleCount(), 0u);
}

// With 299 fillers first the key is at index 299, beyond a one-byte cursor: the search looks at 0
// to 255, wraps to 0 and gives up.
TEST_F(Discovery, KeyBeyondTheReachableIndicesEndsTheSearch) {
    Attach({MakeImage("k.key", 9181, KeyMode::kConfigured)});
    hk::vhid::SetFillerInterfaces(299, 0);  // the key at index 299
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Open());
    // The full sweep of 256 indices must finish within a second.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(KeyConfig.EnumCursor, 0) << "each of the 256 indices examined once";
    EXPECT_EQ(hk::vhid::OpenHandleCount(), 0u);
}

TEST_F(Discovery, NoKeyAttached) {
    Attach({});
    EXPECT_FALSE(Open());
    // An empty list ends at index 0, so the cursor is left one behind it, at 1, as in the two-key
    // case.
    EXPECT_EQ(KeyConfig.EnumCursor, 1);
    EXPECT_EQ(LocalKey.KeyWriteHandle, 0);
    EXPECT_EQ(LocalKey.KeyReadHandle, 0);
}

TEST_F(Discovery, UnreadableImageIsPassedOver) {
    const std::string bad = (dir_ / "bad.key").string();
    // The parser cannot take this mode line, so the image is passed over and the search moves on
    // to the next one.
    std::ofstream(bad) << "product 9181\nmode sideways\n";
    Attach({bad, MakeImage("good.key", 8960, KeyMode::kConfigured)});
    ASSERT_TRUE(Open());
    EXPECT_EQ(OpenKeyId(), "VK008960");
}

TEST_F(Discovery, UnplugAfterDiscoveryFailsTheReadAfterOneSecondAndClosesTheKey) {
    Attach({MakeImage("k.key", 9181, KeyMode::kConfigured)});
    ASSERT_TRUE(Open());
    Key(0)->Unplug();
    const auto start = std::chrono::steady_clock::now();
    // The read waits out its limit of about one second, fails, and closes both handles.
    EXPECT_FALSE(hk::hid_read_report(LocalKey));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(1000));
    EXPECT_LT(waited, std::chrono::milliseconds(1500));
    EXPECT_EQ(LocalKey.KeyWriteHandle, 0);
    EXPECT_EQ(LocalKey.KeyReadHandle, 0);
    EXPECT_EQ(hk::vhid::OpenHandleCount(), 0u);
    // Unplugged keys are not enumerated; plugged in again, the key is found.
    EXPECT_FALSE(Open());
    // Plugged in again, the same virtual key is seen by a fresh search.
    Key(0)->Replug();
    EXPECT_TRUE(Open());
}

TEST_F(Discovery, FailedWriteClosesTheKey) {
    Attach({MakeImage("k.key", 9181, KeyMode::kConfigured)});
    ASSERT_TRUE(Open());
    // The next output report is refused, so the write returns false and nothing reaches the trace.
    Key(0)->FailOutputs(1);
    EXPECT_FALSE(hk::hid_write_report(LocalKey));
    EXPECT_EQ(LocalKey.KeyWriteHandle, 0);
    EXPECT_EQ(LocalKey.KeyReadHandle, 0);
    EXPECT_TRUE(Trace().empty()) << "a report the key refused did not cross";
}

TEST_F(Discovery, ReportLengthsComeFromTheKey) {
    SetCustomerCode("000000");
    Attach({MakeImage("f3.key", 9150, KeyMode::kRange)});
    ASSERT_TRUE(Open());
    // Both lengths come from the key's own reports, 64 data bytes plus the report ID byte.
    EXPECT_EQ(LocalKey.InReportLength, 65);
    EXPECT_EQ(LocalKey.OutReportLength, 65);
}

TEST_F(Discovery, KeyWithReportsLongerThan513BytesIsPassedOver) {
    KeyImage big = hk::vkey::NewKeyImage(9181, KeyMode::kConfigured);
    // One byte over the 513 the transport accepts; the search skips this key and opens the one at
    // index 1, leaving the cursor at 2.
    big.input_length = 514;
    big.output_length = 514;
    Attach({MakeImage("big.key", big), MakeImage("k.key", 8960, KeyMode::kConfigured)});
    ASSERT_TRUE(Open());
    EXPECT_EQ(KeyConfig.EnumCursor, 2);
    EXPECT_EQ(OpenKeyId(), "VK008960");
}

}  // namespace
}  // namespace hktest

namespace hktest {
namespace {

// Faults are joined with commas; each bad text lacks a value, has a negative or malformed count,
// an unknown name, a missing or empty delay, or a delay where none is allowed.
TEST(FaultText, AppliesKnownFaultsAndRefusesOthers) {
    hk::vkey::VirtualKey key("unused");
    std::string error;
    EXPECT_TRUE(key.ApplyFaults("drop-inputs=2,delay-inputs=1@300,fail-outputs=1,full-speed=1,unplug-after=3", &error))
        << error;
    const char* bad[] = {"drop-inputs",     "drop-inputs=-1", "delay-inputs=1", "delay-inputs=1@",
                         "fail-outputs=1x", "melt=1",         "full-speed=1@5", "unplug-after=-2"};
    for (const char* text : bad) {
        EXPECT_FALSE(key.ApplyFaults(text, &error)) << text;
        EXPECT_FALSE(error.empty());
    }
}

using FaultEnvironment = LocalKeyTest;

TEST_F(FaultEnvironment, FaultsFromTheEnvironmentReachTheNamedKey) {
    // The text before the colon names key index 1, b.key, and the fault reaches that key only.
    setenv("HK_VKEY_FAULTS", "1:fail-outputs=1", 1);
    Attach({MakeImage("a.key", 9181, KeyMode::kConfigured), MakeImage("b.key", 8960, KeyMode::kConfigured)});
    uint8_t id[9];
    ASSERT_TRUE(Open());
    // a.key carries no fault, so its read returns 1.
    EXPECT_EQ(Session().FixedRead(id, 15, 9), 1);
    ASSERT_TRUE(hk::hid_find_next_key());
    // On b.key the failed output makes FixedRead return -5.
    EXPECT_EQ(Session().FixedRead(id, 15, 9), -5);
    // Open resets the search to a.key; the following find opens b.key again, whose single failed
    // output was spent above.
    ASSERT_TRUE(Open());
    ASSERT_TRUE(hk::hid_find_next_key());
    EXPECT_EQ(Session().FixedRead(id, 15, 9), 1) << "the fault was used up";
    unsetenv("HK_VKEY_FAULTS");
}

}  // namespace
}  // namespace hktest
