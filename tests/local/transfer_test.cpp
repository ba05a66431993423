// Memory transfers: report bytes as they crossed, and results, against
// virtual keys of every family.
#include <chrono>
#include <cstring>
#include <functional>

#include "local_fixture.h"

using hk::KeyConfig;
using hk::LocalKey;
using hk::vkey::KeyImage;
using hk::vkey::KeyMode;

namespace hktest {
namespace {

constexpr uint8_t kSeed = HK_DATA_MASK_SEED;
constexpr uint8_t kHk0 = HK_HEADER_KEY0, kHk1 = HK_HEADER_KEY1, kHk2 = HK_HEADER_KEY2, kHk3 = HK_HEADER_KEY3;
constexpr uint8_t kPageRead = HK_HEADER_KEY0 ^ HK_PAGE_READ_MASK;
constexpr uint8_t kByteWrite = HK_HEADER_KEY0 ^ HK_BYTE_WRITE_MASK;

using Clock = std::chrono::steady_clock;

class Transfer : public LocalKeyTest {
protected:
    // Attaches one key whose family memory (or fixed memory) holds a pattern
    // at `address`, and opens it in the mode its image is laid out for.
    void OpenKey(uint16_t pid,
                 KeyMode mode,
                 size_t address = 0,
                 const std::vector<uint8_t>& data = {},
                 bool fixed = false) {
        KeyImage image = hk::vkey::NewKeyImage(pid, mode);
        if (!data.empty())
            std::memcpy((fixed ? image.fixed.data() : image.memory.data()) + address, data.data(), data.size());
        if (mode == KeyMode::kRange)
            SetCustomerCode("000000");
        image_path_ = MakeImage("k.key", image);
        Attach({image_path_});
        ASSERT_TRUE(Open());
        ClearTrace();
    }
    KeyImage Reloaded() {
        KeyImage image;
        std::string error;
        EXPECT_TRUE(hk::vkey::LoadKeyImage(image_path_, &image, &error)) << error;
        return image;
    }
    static std::vector<uint8_t> Bytes(const std::vector<uint8_t>& v, size_t from, size_t n) {
        return std::vector<uint8_t>(v.begin() + static_cast<long>(from), v.begin() + static_cast<long>(from + n));
    }
    std::string image_path_;
};

TEST_F(Transfer, Family4ReadOf13BytesAt0x100) {
    const auto data = Pattern(13, 0x40);
    OpenKey(9181, KeyMode::kConfigured, 0x100, data);
    uint8_t got[13] = {};
    ASSERT_EQ(Session().FamilyRead(got, 0x100, 13), 1);
    EXPECT_EQ(std::vector<uint8_t>(got, got + 13), data);
    const auto t = Trace();
    ASSERT_EQ(t.size(), 3u);
    ASSERT_TRUE(t[0].out);
    EXPECT_EQ(t[0].bytes, (std::vector<uint8_t>{0, 1, 0, 0x00, 0x01, 0x00, 0x00, 13, 0}));
    ASSERT_FALSE(t[1].out);
    ASSERT_FALSE(t[2].out);
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(t[1].bytes[1 + i], data[i] ^ kSeed);
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(t[2].bytes[1 + i], data[8 + i] ^ kSeed);
    EXPECT_EQ(KeyConfig.XferAddress, 0x100);
    EXPECT_EQ(KeyConfig.XferLength, 13);
    EXPECT_NE(LocalKey.KeyWriteHandle, 0) << "success leaves the key open";
}

TEST_F(Transfer, Family4LargestTransferRoundTrip) {
    OpenKey(9181, KeyMode::kConfigured);
    const auto data = Pattern(512, 0x03);
    ASSERT_EQ(Session().FamilyWrite(data.data(), 1536, 512), 1);
    auto t = Trace();
    ASSERT_EQ(t.size(), 128u);
    EXPECT_EQ(Bytes(t[127].bytes, 1, 4),
              (std::vector<uint8_t>{2, 4, uint8_t((1536 + 508) & 0xFF), uint8_t((1536 + 508) >> 8)}));
    std::vector<uint8_t> got(512);
    ClearTrace();
    ASSERT_EQ(Session().FamilyRead(got.data(), 1536, 512), 1);
    EXPECT_EQ(got, data);
    t = Trace();
    EXPECT_EQ(Count(t, true), 1u);
    EXPECT_EQ(Count(t, false), 64u);
    EXPECT_EQ(Bytes(t[0].bytes, 7, 2), (std::vector<uint8_t>{0x00, 0x02}));
}

TEST_F(Transfer, FixedWriteOf6BytesAt49PausesAfterEachReport) {
    OpenKey(9181, KeyMode::kConfigured);
    const auto data = Pattern(6, 0x90);
    const auto start = Clock::now();
    ASSERT_EQ(Session().FixedWrite(data.data(), 49, 6), 1);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(100));
    const auto t = Trace();
    ASSERT_EQ(t.size(), 2u);
    const uint8_t m = kSeed;
    EXPECT_EQ(t[0].bytes, (std::vector<uint8_t>{0, 18, 4, 49, 0, uint8_t(data[0] ^ m), uint8_t(data[1] ^ m),
                                                uint8_t(data[2] ^ m), uint8_t(data[3] ^ m)}));
    // Bytes 7 and 8 are not set by the second report and keep the first's.
    EXPECT_EQ(t[1].bytes, (std::vector<uint8_t>{0, 18, 2, 53, 0, uint8_t(data[4] ^ m), uint8_t(data[5] ^ m),
                                                uint8_t(data[2] ^ m), uint8_t(data[3] ^ m)}));
    const KeyImage after = Reloaded();
    EXPECT_EQ(std::vector<uint8_t>(after.fixed.begin() + 49, after.fixed.begin() + 55), data);
}

// The key drops a fixed write that arrives while it still commits the one
// before; only a host that waits after every report gets all bytes stored.
// The key's clock is held and moved by each pause exactly: on real time a
// loaded machine stretches "back to back" or 20 ms past the commit.
TEST_F(Transfer, FixedWriteReportsArrivingWhileTheKeyCommitsAreLost) {
    struct Case {
        const char* name;
        std::vector<int> gaps_ms;  // pause before each report after the first
        std::vector<bool> stored;  // per report
    };
    const Case cases[] = {
        {"back to back", {0}, {true, false}},
        {"a short pause", {20}, {true, false}},
        {"the full pause", {50}, {true, true}},
        // The key counts from the write it stored, not from the one it dropped.
        {"dropped, then waited", {0, 50}, {true, false, true}},
        {"three paced", {50, 50}, {true, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetLocalState();
        OpenKey(9181, KeyMode::kConfigured);
        Key(0)->HoldClock();
        const auto data = Pattern(4 * c.stored.size(), 0x31);
        for (size_t k = 0; k < c.stored.size(); ++k) {
            if (k > 0)
                Key(0)->AdvanceClock(std::chrono::milliseconds(c.gaps_ms[k - 1]));
            uint8_t* out = LocalKey.OutReport;
            out[1] = 18;
            out[2] = 4;
            out[3] = static_cast<uint8_t>(60 + 4 * k);
            out[4] = 0;
            for (size_t i = 0; i < 4; ++i)
                out[5 + i] = static_cast<uint8_t>(data[4 * k + i] ^ kSeed);
            ASSERT_TRUE(hk::hid_write_report(LocalKey)) << "the key takes the report either way";
        }
        const KeyImage after = Reloaded();
        size_t dropped = 0;
        for (size_t k = 0; k < c.stored.size(); ++k) {
            SCOPED_TRACE(k);
            const auto held = std::vector<uint8_t>(after.fixed.begin() + static_cast<long>(60 + 4 * k),
                                                   after.fixed.begin() + static_cast<long>(64 + 4 * k));
            if (c.stored[k])
                EXPECT_EQ(held, Bytes(data, 4 * k, 4));
            else
                EXPECT_NE(held, Bytes(data, 4 * k, 4));
            dropped += c.stored[k] ? 0 : 1;
        }
        EXPECT_EQ(Key(0)->FixedWritesIgnored(), dropped);
        EXPECT_EQ(Count(Trace(), true), c.stored.size()) << "every report crossed";
        hk::hid_close_key();
    }
}

TEST_F(Transfer, LibraryFixedWriteWaitsForEveryCommit) {
    OpenKey(9181, KeyMode::kConfigured);
    const auto data = Pattern(13, 0xC4);  // four reports, the last one short
    ASSERT_EQ(Session().FixedWrite(data.data(), 100, 13), 1);
    EXPECT_EQ(Key(0)->FixedWritesIgnored(), 0u);
    EXPECT_EQ(Count(Trace(), true), 4u);
    const KeyImage after = Reloaded();
    EXPECT_EQ(std::vector<uint8_t>(after.fixed.begin() + 100, after.fixed.begin() + 113), data);
}

TEST_F(Transfer, Family3WriteOf40BytesKeepsFirstChunkBytesInTheSecondReport) {
    OpenKey(9150, KeyMode::kRange);
    ASSERT_EQ(KeyConfig.Family, 3);
    const auto data = Pattern(40, 0x11);
    ASSERT_EQ(Session().FamilyWrite(data.data(), 300, 40), 1);
    const auto t = Trace();
    ASSERT_EQ(t.size(), 2u);
    const uint8_t cmd = HK_HEADER_KEY0 ^ HK_FAMILY3_WRITE_MASK;
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        const auto& r = t[k].bytes;
        ASSERT_EQ(r.size(), 65u);
        EXPECT_EQ(r[1], cmd);
        EXPECT_EQ(r[2], cmd);
        const uint32_t address = 300 + 32 * k;
        EXPECT_EQ(Bytes(r, 3, 4), (std::vector<uint8_t>{uint8_t(address), uint8_t(address >> 8), 0, 0}));
        EXPECT_EQ(Bytes(r, 7, 4), (std::vector<uint8_t>{uint8_t(k == 0 ? 32 : 8), 0, 0, 0}));
    }
    EXPECT_EQ(Bytes(t[0].bytes, 33, 32), Bytes(data, 0, 32));
    EXPECT_EQ(Bytes(t[1].bytes, 33, 8), Bytes(data, 32, 8));
    EXPECT_EQ(Bytes(t[1].bytes, 41, 24), Bytes(data, 8, 24));
    const KeyImage after = Reloaded();
    EXPECT_EQ(std::vector<uint8_t>(after.memory.begin() + 300, after.memory.begin() + 340), data);
    // And back through the family-3 read: 64-byte chunks, unmasked.
    uint8_t got[40] = {};
    ClearTrace();
    ASSERT_EQ(Session().FamilyRead(got, 300, 40), 1);
    EXPECT_EQ(std::vector<uint8_t>(got, got + 40), data);
    const auto r = Trace();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].bytes[1], HK_HEADER_KEY0 ^ HK_FAMILY3_READ_MASK);
    EXPECT_EQ(Bytes(r[0].bytes, 7, 4), (std::vector<uint8_t>{40, 0, 0, 0}));
    EXPECT_EQ(Bytes(r[1].bytes, 1, 40), data);
}

TEST_F(Transfer, Family1PageCacheSurvivesReopening) {
    const auto data = Pattern(100, 0x22);
    OpenKey(9030, KeyMode::kRange, 260, data);
    ASSERT_EQ(KeyConfig.Family, 1);
    uint8_t got[100] = {};
    ASSERT_EQ(Session().FamilyRead(got, 260, 100), 1);
    EXPECT_EQ(std::vector<uint8_t>(got, got + 100), data);
    auto t = Trace();
    ASSERT_EQ(Count(t, true), 1u);
    EXPECT_EQ(Count(t, false), 512u) << "three discarded collections and the kept one";
    EXPECT_EQ(t[0].bytes, (std::vector<uint8_t>{0, 0, 0, 0, 0, kPageRead, 0, uint8_t(0xAA ^ kHk1), 0}));
    // The family-1 answer: offset and data under their keys.
    const uint8_t offset = t[1].bytes[4] ^ HK_OFFSET_MASK;
    EXPECT_EQ(offset % 4, 0);
    EXPECT_EQ(KeyConfig.CachedPage, 1);

    // The next operation opens the key anew; the page is still selected.
    hk::hid_close_key();
    ASSERT_TRUE(Open());
    ClearTrace();
    std::memset(got, 0, sizeof got);
    ASSERT_EQ(Session().FamilyRead(got, 270, 20), 1);
    EXPECT_EQ(std::vector<uint8_t>(got, got + 20), Bytes(data, 10, 20));
    t = Trace();
    EXPECT_EQ(Count(t, true), 0u);
    EXPECT_EQ(Count(t, false), 128u);

    // Another page switches again.
    ClearTrace();
    ASSERT_EQ(Session().FamilyRead(got, 15, 9), 1);
    // The key streams the old page a while after a switch; the discarded
    // collections keep that out of the result.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(got), 9),
              "\x08"
              "BATCH001");
    t = Trace();
    EXPECT_EQ(Count(t, true), 1u);
    EXPECT_EQ(Count(t, false), 512u);
    EXPECT_EQ(t[0].bytes[7], uint8_t(0xA8 ^ kHk1));
    EXPECT_EQ(KeyConfig.CachedPage, 0);
}

TEST_F(Transfer, Family2ReadAt496SkipsReportsWithOtherOffsets) {
    const auto data = Pattern(16, 0x70);
    OpenKey(9100, KeyMode::kRange, 496, data);
    ASSERT_EQ(KeyConfig.Family, 2);
    Key(0)->InjectWrongOffsets(3);
    uint8_t got[16] = {};
    const auto start = Clock::now();
    ASSERT_EQ(Session().FamilyRead(got, 496, 16), 1);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(20));
    EXPECT_EQ(std::vector<uint8_t>(got, got + 16), data);
    const auto t = Trace();
    ASSERT_EQ(t.size(), 1u + 3u + 4u);
    EXPECT_EQ(t[0].bytes, (std::vector<uint8_t>{0, 0, 0, 0, 0, kPageRead, 240, uint8_t(0xAA ^ kHk1), 0}));
    const int expected[] = {240, 244, 248, 252};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(t[4 + i].bytes[4] ^ HK_OFFSET_MASK, expected[i]);
}

TEST_F(Transfer, Family2EndlessWrongOffsetsEndTheReadInsteadOfHanging) {
    OpenKey(9100, KeyMode::kRange);
    Key(0)->InjectWrongOffsets(400);
    uint8_t got[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(Session().FamilyRead(got, 0, 8), -2);
    EXPECT_EQ(got[0], 1) << "a failed read leaves the caller's buffer alone";
    EXPECT_EQ(LocalKey.KeyWriteHandle, 0);
}

TEST_F(Transfer, ArithmeticSendsSmallerThenLargerLowByte) {
    OpenKey(9181, KeyMode::kConfigured);
    struct Case {
        int32_t first, second, op;
        uint8_t b2, b3, b4;
    } cases[] = {{300, 5, 2, 2, 5, 44}, {5, 300, 2, 2, 5, 44}, {-1, 5, 0x101, 1, 0xFF, 5}, {7, 7, 4, 4, 7, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        ClearTrace();
        int32_t result = -77;
        ASSERT_EQ(Session().Arithmetic(&result, c.first, c.second, c.op), 1);
        const auto t = Trace();
        ASSERT_EQ(t.size(), 2u);
        EXPECT_EQ(Bytes(t[0].bytes, 1, 4), (std::vector<uint8_t>{19, c.b2, c.b3, c.b4}));
        EXPECT_EQ(result, t[1].bytes[1] + 256 * t[1].bytes[2]);
    }
    int32_t product = 0;
    ASSERT_EQ(Session().Arithmetic(&product, 300, 5, 2), 1);
    EXPECT_EQ(product, 5 * 44) << "function 2 of this key multiplies";
}

TEST_F(Transfer, Family2VerifiedWriteMatchesOnTheSecondReadBack) {
    OpenKey(9100, KeyMode::kRange);
    const auto data = Pattern(8, 0x5A);
    Key(0)->CorruptInputs(1);  // the first read-back sees a garbled group
    ASSERT_EQ(Session().FamilyWrite(data.data(), 264, 8), 1);
    const auto t = Trace();
    std::vector<const Report*> outs;
    for (const Report& r : t)
        if (r.out)
            outs.push_back(&r);
    ASSERT_EQ(outs.size(), 8u + 2u) << "one pass: eight byte writes and two read-backs";
    for (size_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Bytes(outs[i]->bytes, 1, 8),
                  (std::vector<uint8_t>{0, 0, 0, 0, kByteWrite, uint8_t(0xAA ^ kHk2), uint8_t((8 + i) ^ kHk1),
                                        uint8_t(data[i] ^ kHk3)}));
    }
    EXPECT_EQ(outs[8]->bytes[5], kPageRead);
    EXPECT_EQ(outs[9]->bytes[6], 8);
    EXPECT_EQ(KeyConfig.ByteWriteAddress, 272);
    EXPECT_EQ(KeyConfig.ByteWriteLow, 15);
    EXPECT_EQ(KeyConfig.ByteWriteSelect, 0xAA);
    EXPECT_EQ(KeyConfig.ByteWriteData, data[7]);
    const KeyImage after = Reloaded();
    EXPECT_EQ(std::vector<uint8_t>(after.memory.begin() + 264, after.memory.begin() + 272), data);
}

TEST_F(Transfer, Family2VerifiedWriteThatNeverMatchesFailsAfterThreePasses) {
    OpenKey(9100, KeyMode::kRange);
    const auto data = Pattern(4, 0x10);
    Key(0)->CorruptInputs(1000);
    EXPECT_EQ(Session().FamilyWrite(data.data(), 0, 4), -5);
    const auto t = Trace();
    EXPECT_EQ(Count(t, true), 3u * (4u + 2u));
    EXPECT_EQ(LocalKey.KeyWriteHandle, 0);
    EXPECT_EQ(LocalKey.KeyReadHandle, 0);
}

TEST_F(Transfer, Family2VerifiedWriteWhoseWriteFailsReadsNothingBack) {
    OpenKey(9100, KeyMode::kRange);
    const auto data = Pattern(4, 0x10);
    Key(0)->FailOutputs(1);
    EXPECT_EQ(Session().FamilyWrite(data.data(), 0, 4), -5);
    EXPECT_TRUE(Trace().empty()) << "no byte write got through, no read-back was asked for";
    EXPECT_EQ(LocalKey.KeyWriteHandle, 0);
}

TEST_F(Transfer, Family1VerifiedWriteRoundTrip) {
    OpenKey(9030, KeyMode::kRange);
    const auto data = Pattern(9, 0x61);
    ASSERT_EQ(Session().FamilyWrite(data.data(), 136, 9), 1);
    const auto t = Trace();
    EXPECT_EQ(Count(t, true), 9u + 1u) << "nine byte writes, then one page switch for the read-back";
    const KeyImage after = Reloaded();
    EXPECT_EQ(std::vector<uint8_t>(after.memory.begin() + 136, after.memory.begin() + 145), data);
}

struct ZeroCase {
    const char* name;
    uint16_t pid;
    KeyMode mode;
    bool fixed;
    bool write;
    size_t outs, ins;
};

TEST_F(Transfer, ZeroLengths) {
    const ZeroCase cases[] = {
        {"fixed read", 9181, KeyMode::kConfigured, true, false, 1, 0},
        {"fixed write", 9181, KeyMode::kConfigured, true, true, 0, 0},
        {"family-4 read", 9181, KeyMode::kConfigured, false, false, 1, 0},
        {"family-4 write", 9181, KeyMode::kConfigured, false, true, 0, 0},
        {"family-3 read", 9150, KeyMode::kRange, false, false, 1, 0},
        {"family-3 write", 9150, KeyMode::kRange, false, true, 0, 0},
        {"family-2 read", 9100, KeyMode::kRange, false, false, 1, 0},
        {"family-2 write reads back once", 9100, KeyMode::kRange, false, true, 1, 0},
        {"family-1 read still collects", 9030, KeyMode::kRange, false, false, 1, 512},
        {"family-1 write reads back once", 9030, KeyMode::kRange, false, true, 1, 512},
    };
    for (const ZeroCase& c : cases) {
        SCOPED_TRACE(c.name);
        ResetLocalState();
        OpenKey(c.pid, c.mode);
        uint8_t buffer[1] = {0x33};
        int32_t r;
        if (c.fixed)
            r = c.write ? Session().FixedWrite(buffer, 20, 0) : Session().FixedRead(buffer, 20, 0);
        else
            r = c.write ? Session().FamilyWrite(buffer, 20, 0) : Session().FamilyRead(buffer, 20, 0);
        EXPECT_EQ(r, 1);
        EXPECT_EQ(buffer[0], 0x33);
        const auto t = Trace();
        EXPECT_EQ(Count(t, true), c.outs);
        EXPECT_EQ(Count(t, false), c.ins);
        hk::hid_close_key();
    }
}

// The transport closes the key only when a report was not written or did not
// arrive; every other failure leaves it open for the session to give up.  The
// outcome says which, since the result code alone cannot (HK_ERR_WRITE is
// both a failed write and a write that never matched).
TEST_F(Transfer, OutcomeSaysWhetherTheTransportClosedTheKey) {
    struct Case {
        const char* name;
        uint16_t pid;
        KeyMode mode;
        std::function<void(hk::vkey::VirtualKey*)> fault;
        bool write;
        int32_t length;
        int32_t result;
        bool closed;
    };
    const Case cases[] = {
        {"refused request", 9181, KeyMode::kConfigured, [](hk::vkey::VirtualKey*) {}, false, -1, 0, false},
        {"failed output report", 9181, KeyMode::kConfigured, [](hk::vkey::VirtualKey* k) { k->FailOutputs(1); }, false,
         4, -5, true},
        {"missing answer", 9181, KeyMode::kConfigured, [](hk::vkey::VirtualKey* k) { k->DropInputs(1); }, false, 4, -2,
         true},
        {"verified write never matched", 9100, KeyMode::kRange, [](hk::vkey::VirtualKey* k) { k->CorruptInputs(1000); },
         true, 4, -5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetLocalState();
        OpenKey(c.pid, c.mode);
        c.fault(Key(0));
        uint8_t buffer[8] = {1, 2, 3, 4};
        const hk::KeyLink link{LocalKey, KeyConfig};
        const hk::TransferOutcome o =
            c.write ? hk::key_family_write(link, buffer, 0, c.length) : hk::key_family_read(link, buffer, 0, c.length);
        EXPECT_EQ(o.result, c.result);
        EXPECT_EQ(o.key_closed, c.closed);
        EXPECT_EQ(hk::vhid::OpenHandleCount(), c.closed ? 0u : 2u);
        // The session gives up what the transport left open.
        Session().Settle(o);
        EXPECT_EQ(hk::vhid::OpenHandleCount(), 0u);
    }
}

TEST_F(Transfer, FamilyOutsideOneToFourSendsNothing) {
    OpenKey(9181, KeyMode::kConfigured);
    KeyConfig.Family = 7;
    uint8_t buffer[4] = {9, 9, 9, 9};
    EXPECT_EQ(Session().FamilyRead(buffer, 0, 4), 0);
    EXPECT_EQ(LocalKey.KeyWriteHandle, 0);
    EXPECT_EQ(LocalKey.KeyReadHandle, 0);
    ASSERT_TRUE(Open());
    KeyConfig.Family = 7;
    EXPECT_EQ(Session().FamilyWrite(buffer, 0, 4), 0);
    EXPECT_EQ(LocalKey.KeyWriteHandle, 0);
    EXPECT_TRUE(Trace().empty());
    EXPECT_EQ(buffer[0], 9);
}

TEST_F(Transfer, RequestsOutsideTheLimitsAreRefusedBeforeAnythingIsSent) {
    struct Case {
        const char* name;
        uint16_t pid;
        KeyMode mode;
        int32_t (*call)(uint8_t*, int32_t, int32_t);
        int32_t address, length;
    };
    auto fixed_write = [](uint8_t* b, int32_t a, int32_t l) { return Session().FixedWrite(b, a, l); };
    auto family_write = [](uint8_t* b, int32_t a, int32_t l) { return Session().FamilyWrite(b, a, l); };
    auto family_read = [](uint8_t* b, int32_t a, int32_t l) { return Session().FamilyRead(b, a, l); };
    auto fixed_read = [](uint8_t* b, int32_t a, int32_t l) { return Session().FixedRead(b, a, l); };
    const Case cases[] = {
        {"negative length", 9181, KeyMode::kConfigured, fixed_read, 0, -1},
        {"negative address", 9181, KeyMode::kConfigured, family_read, -8, 4},
        {"longer than the buffers", 9181, KeyMode::kConfigured, family_read, 0, 513},
        {"fixed write over 132 bytes", 9181, KeyMode::kConfigured, fixed_write, 0, 133},
        {"family-2 read across a page", 9100, KeyMode::kRange, family_read, 250, 16},
        {"family-1 read across a page", 9030, KeyMode::kRange, family_read, 200, 100},
        {"family-2 write beyond page 3", 9100, KeyMode::kRange, family_write, 1024, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetLocalState();
        OpenKey(c.pid, c.mode);
        std::vector<uint8_t> buffer(600, 0x44);
        const auto start = Clock::now();
        EXPECT_EQ(c.call(buffer.data(), c.address, c.length), 0);
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
        EXPECT_TRUE(Trace().empty());
        EXPECT_EQ(LocalKey.KeyWriteHandle, 0);
        EXPECT_EQ(buffer[0], 0x44);
    }
}

TEST_F(Transfer, MissingAnswerFailsAfterOneSecondAndLeavesTheBufferAlone) {
    const auto data = Pattern(13, 0x40);
    OpenKey(9181, KeyMode::kConfigured, 0, data);
    Key(0)->DropInputs(1);
    uint8_t got[13] = {};
    const auto start = Clock::now();
    EXPECT_EQ(Session().FamilyRead(got, 0, 13), -2);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_EQ(got[12], 0);
    EXPECT_EQ(LocalKey.KeyWriteHandle, 0);
    EXPECT_EQ(LocalKey.KeyReadHandle, 0);
}

TEST_F(Transfer, LateAnswerWithinTheLimitIsTaken) {
    const auto data = Pattern(16, 0x21);
    OpenKey(9181, KeyMode::kConfigured, 0, data);
    Key(0)->DelayInputs(1, 300);
    uint8_t got[16] = {};
    ASSERT_EQ(Session().FamilyRead(got, 0, 16), 1);
    EXPECT_EQ(std::vector<uint8_t>(got, got + 16), data);
}

TEST_F(Transfer, AnswerThatArrivesAfterTheTimeOutIsFlushedBeforeTheNextRequest) {
    const auto data = Pattern(16, 0x21);
    OpenKey(9181, KeyMode::kConfigured, 0, data);
    Key(0)->DelayInputs(1, 1100);
    uint8_t got[8] = {};
    ASSERT_EQ(Session().FamilyRead(got, 0, 8), -2);
    // The key sends the late answer on its own clock, to whatever handles are
    // open by then: the next operation's.
    ASSERT_TRUE(Open());
    Key(0)->AdvanceClock(std::chrono::milliseconds(200));
    ASSERT_EQ(hk::vhid::QueuedInputReports(LocalKey.KeyReadHandle), 1u) << "the late answer is queued";
    ASSERT_EQ(Session().FamilyRead(got, 8, 8), 1);
    EXPECT_EQ(std::vector<uint8_t>(got, got + 8), Bytes(data, 8, 8));
}

// Every handle has its own input queue.  An answer nobody collected waits on
// the read handle; the flush before a read request has to empty exactly that
// handle, or the stale answer is taken for the fresh one.
TEST_F(Transfer, StaleAnswerOnTheReadHandleIsFlushedBeforeTheRequest) {
    struct Case {
        const char* name;
        uint16_t pid;
        KeyMode mode;
        std::vector<uint8_t> stale_request;  // bytes 1.. of an output report nobody reads the answer of
        size_t stale_answers;
        std::function<int32_t(uint8_t*)> call;  // the request under test; fills 16 bytes of the buffer
        std::function<std::vector<uint8_t>(const KeyImage&)> expected;
        size_t fresh_answers;
    };
    const uint8_t f3read = HK_HEADER_KEY0 ^ HK_FAMILY3_READ_MASK;
    auto family = [](int32_t address) {
        return [address](uint8_t* b) { return Session().FamilyRead(b, address, 16); };
    };
    auto memory = [](size_t address, bool fixed) {
        return [=](const KeyImage& image) {
            std::vector<uint8_t> v(16);
            for (size_t i = 0; i < 16; ++i)
                v[i] = fixed ? image.fixed[address + i] : image.memory[address + i];
            return v;
        };
    };
    const Case cases[] = {
        {"family-4 read",
         9181,
         KeyMode::kConfigured,
         {1, 0, 0x00, 0x02, 0, 0, 16, 0},
         2,
         family(0x100),
         memory(0x100, false),
         2},
        {"fixed read",
         9181,
         KeyMode::kConfigured,
         {17, 0, 100, 0, 0, 0, 16, 0},
         2,
         [](uint8_t* b) { return Session().FixedRead(b, 20, 16); },
         memory(20, true),
         2},
        {"family-3 read",
         9150,
         KeyMode::kRange,
         {f3read, f3read, 0x90, 0x01, 0, 0, 16, 0, 0, 0},
         1,
         family(300),
         memory(300, false),
         1},
        // Page 1 from offset 240: groups with exactly the offsets a page-0 read
        // at 240 expects.
        {"family-2 read",
         9100,
         KeyMode::kRange,
         {0, 0, 0, 0, kPageRead, 240, uint8_t(0xAA ^ kHk1), 0},
         4,
         family(240),
         memory(240, false),
         4},
        {"arithmetic",
         9181,
         KeyMode::kConfigured,
         {19, 1, 3, 4},
         1,
         [](uint8_t* b) {
             int32_t r = 0;
             const int32_t result = Session().Arithmetic(&r, 300, 5, 2);
             std::memcpy(b, &r, 4);
             return result;
         },
         [](const KeyImage&) {
             std::vector<uint8_t> v(16, 0);
             const int32_t product = 5 * 44;
             std::memcpy(v.data(), &product, 4);
             return v;
         },
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetLocalState();
        KeyImage image = hk::vkey::NewKeyImage(c.pid, c.mode);
        // Every place holds other bytes, so an answer from the wrong address shows.
        const auto fill = Pattern(image.memory.size(), 0x17);
        std::copy(fill.begin(), fill.end(), image.memory.begin());
        std::copy(fill.begin() + 7, fill.begin() + 7 + static_cast<long>(image.fixed.size()), image.fixed.begin());
        if (c.mode == KeyMode::kRange)
            SetCustomerCode("000000");
        image_path_ = MakeImage("k.key", image);
        Attach({image_path_});
        ASSERT_TRUE(Open());
        std::memset(LocalKey.OutReport, 0, LocalKey.OutReportLength);
        std::copy(c.stale_request.begin(), c.stale_request.end(), LocalKey.OutReport + 1);
        ASSERT_TRUE(hk::hid_write_report(LocalKey));
        Key(0)->AdvanceClock(std::chrono::milliseconds(100));  // the unread answer has arrived by now
        ASSERT_EQ(hk::vhid::QueuedInputReports(LocalKey.KeyReadHandle), c.stale_answers);
        ASSERT_EQ(hk::vhid::QueuedInputReports(LocalKey.KeyWriteHandle), c.stale_answers);
        ClearTrace();
        std::vector<uint8_t> got(16, 0);
        ASSERT_EQ(c.call(got.data()), 1);
        EXPECT_EQ(got, c.expected(image));
        const auto t = Trace();
        EXPECT_EQ(Count(t, true), 1u);
        EXPECT_EQ(Count(t, false), c.fresh_answers) << "the stale answers never reached the library";
        EXPECT_EQ(hk::vhid::QueuedInputReports(LocalKey.KeyReadHandle), 0u);
        // Only the fixed read empties the write handle as well; the write
        // handle is never read, so it keeps the answers that came after.
        const bool fixed = c.stale_request[0] == 17;
        EXPECT_EQ(hk::vhid::QueuedInputReports(LocalKey.KeyWriteHandle),
                  (fixed ? 0 : c.stale_answers) + c.fresh_answers);
        hk::hid_close_key();
    }
}

// The queues of the two handles are independent: flushing one leaves the
// other's reports, and reading one does not consume the other's.
TEST_F(Transfer, EachHandleHasItsOwnInputQueue) {
    OpenKey(9181, KeyMode::kConfigured);
    const hk::HidHandle reader = LocalKey.KeyReadHandle, writer = LocalKey.KeyWriteHandle;
    std::memset(LocalKey.OutReport, 0, LocalKey.OutReportLength);
    LocalKey.OutReport[1] = 19;  // arithmetic, function 1: 3 + 4
    LocalKey.OutReport[2] = 1;
    LocalKey.OutReport[3] = 3;
    LocalKey.OutReport[4] = 4;
    ASSERT_TRUE(hk::hid_write_report(LocalKey));
    ASSERT_EQ(hk::vhid::QueuedInputReports(reader), 1u);
    ASSERT_EQ(hk::vhid::QueuedInputReports(writer), 1u);
    ASSERT_TRUE(hk::kHidBackend.flush(writer));
    EXPECT_EQ(hk::vhid::QueuedInputReports(writer), 0u);
    EXPECT_EQ(hk::vhid::QueuedInputReports(reader), 1u) << "a flush empties only its own handle";
    ASSERT_TRUE(hk::hid_read_report(LocalKey));
    EXPECT_EQ(LocalKey.InReport[1], 7);
    EXPECT_EQ(hk::vhid::QueuedInputReports(reader), 0u);
    // A report sent now reaches both; reading it on the reader leaves the writer's copy.
    ASSERT_TRUE(hk::hid_write_report(LocalKey));
    ASSERT_TRUE(hk::hid_read_report(LocalKey));
    EXPECT_EQ(hk::vhid::QueuedInputReports(writer), 1u);
    // A handle opened later sees only what the key sends after it opened.
    const hk::HidHandle late = hk::kHidBackend.open("vkey:0", true);
    ASSERT_NE(late, 0);
    EXPECT_EQ(hk::vhid::QueuedInputReports(late), 0u);
    ASSERT_TRUE(hk::hid_write_report(LocalKey));
    EXPECT_EQ(hk::vhid::QueuedInputReports(late), 1u);
    EXPECT_EQ(hk::vhid::QueuedInputReports(reader), 1u);
    EXPECT_EQ(hk::vhid::QueuedInputReports(writer), 2u);
    hk::kHidBackend.close(late);
    const auto t = Trace();
    EXPECT_EQ(Count(t, false), 2u) << "only reports actually read crossed";
}

TEST_F(Transfer, RepluggedFamily1KeyIsSwitchedToItsPageAgain) {
    const auto data = Pattern(20, 0x33);
    OpenKey(9030, KeyMode::kRange, 40, data);
    uint8_t got[20] = {};
    ASSERT_EQ(Session().FamilyRead(got, 40, 20), 1);
    hk::hid_close_key();
    Key(0)->Unplug();
    Key(0)->Replug();  // powers up with no page selected
    ASSERT_TRUE(Open());
    EXPECT_EQ(Session().FamilyRead(got, 40, 20), -2);
    ASSERT_TRUE(Open());
    std::memset(got, 0, sizeof got);
    ASSERT_EQ(Session().FamilyRead(got, 40, 20), 1);
    EXPECT_EQ(std::vector<uint8_t>(got, got + 20), data);
}

// A family-1 key streams its page all the time, so while the host does other
// things groups of the old page pile up in the read handle.  The flush before
// the read request is what keeps them out of the next page's image.
TEST_F(Transfer, Family1ReadAfterTheHostWasBusyTakesNoStaleGroups) {
    const auto memory = Pattern(1024, 0x2B);
    OpenKey(9030, KeyMode::kRange, 0, memory);
    uint8_t got[100] = {};
    ASSERT_EQ(Session().FamilyRead(got, 15, 9), 1);
    EXPECT_EQ(std::vector<uint8_t>(got, got + 9), Bytes(memory, 15, 9));
    Key(0)->AdvanceClock(std::chrono::milliseconds(1000));
    ASSERT_GT(hk::vhid::QueuedInputReports(LocalKey.KeyReadHandle), 512u) << "page-0 groups piled up";
    ASSERT_EQ(Session().FamilyRead(got, 260, 100), 1);
    EXPECT_EQ(std::vector<uint8_t>(got, got + 100), Bytes(memory, 260, 100));
    // The same page again after another busy spell: the key's memory changed
    // meanwhile, and only groups sent after the request may count.
    const auto fresh = Pattern(9, 0xC1);
    ASSERT_EQ(Session().FamilyWrite(fresh.data(), 300, 9), 1);
    Key(0)->AdvanceClock(std::chrono::milliseconds(1000));
    ASSERT_EQ(Session().FamilyRead(got, 300, 9), 1);
    EXPECT_EQ(std::vector<uint8_t>(got, got + 9), fresh);
}

// A family-1 verified write reads back up to three times before it writes
// the bytes again.
TEST_F(Transfer, Family1VerifiedWriteReadsBackThreeTimesBeforeWritingAgain) {
    OpenKey(9030, KeyMode::kRange);
    uint8_t got[9] = {};
    ASSERT_EQ(Session().FamilyRead(got, 136, 9), 1);  // the key streams page 0 now
    ClearTrace();
    Key(0)->CorruptInputs(2 * 128);  // the first two read-backs see garbled groups
    const auto data = Pattern(9, 0x4D);
    ASSERT_EQ(Session().FamilyWrite(data.data(), 136, 9), 1);
    const auto t = Trace();
    EXPECT_EQ(Count(t, true), 9u) << "one pass of nine byte writes; the page was already selected";
    EXPECT_EQ(Count(t, false), 3u * 128u) << "three read-backs";
    const KeyImage after = Reloaded();
    EXPECT_EQ(std::vector<uint8_t>(after.memory.begin() + 136, after.memory.begin() + 145), data);
}

// A family-2 key needs time to prepare a page answer; polled earlier, its
// endpoint hands out the report it sent last.  Here that report has exactly
// the offset the next read expects, but another page's bytes.
TEST_F(Transfer, Family2ReadWaitsUntilTheKeyHasPreparedItsAnswer) {
    const auto memory = Pattern(1024, 0x5E);
    OpenKey(9100, KeyMode::kRange, 0, memory);
    ASSERT_NE(Bytes(memory, 252, 4), Bytes(memory, 508, 4));
    uint8_t got[4] = {};
    ASSERT_EQ(Session().FamilyRead(got, 252, 4), 1);
    EXPECT_EQ(std::vector<uint8_t>(got, got + 4), Bytes(memory, 252, 4));
    ASSERT_EQ(Session().FamilyRead(got, 508, 4), 1);
    EXPECT_EQ(std::vector<uint8_t>(got, got + 4), Bytes(memory, 508, 4));
}

// The family of a range-mode key follows its product-ID block; the key
// speaks only its own family's dialect.  Both sides of every block boundary.
TEST_F(Transfer, RangeModeKeysAreSpokenToInTheirFamilysDialect) {
    const struct {
        uint16_t pid;
        int family;
    } cases[] = {{9029, 1}, {9079, 1}, {9080, 2}, {9129, 2}, {9130, 3},
                 {9179, 3}, {9180, 4}, {9229, 4}, {9230, 1}, {9279, 1}};
    const auto memory = Pattern(256, 0x0F);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pid);
        ResetLocalState();
        OpenKey(c.pid, KeyMode::kRange, 0, memory);
        EXPECT_EQ(KeyConfig.Family, c.family);
        uint8_t got[8] = {};
        ASSERT_EQ(Session().FamilyRead(got, 24, 8), 1);
        EXPECT_EQ(std::vector<uint8_t>(got, got + 8), Bytes(memory, 24, 8));
        hk::hid_close_key();
    }
}

// Every routine starts from a cleared output report.  Otherwise the bytes of
// one request stay in the next where that one sets nothing, and the key
// refuses a request with bytes its layout does not have.
TEST_F(Transfer, EveryRequestStartsFromAClearedReport) {
    struct Case {
        const char* name;
        uint16_t pid;
        std::function<int32_t()> before;  // leaves bytes in the output report
        std::function<int32_t()> call;
        std::vector<uint8_t> request;  // bytes 1.. of the call's request; the rest of the report is 0
    };
    const auto data = Pattern(40, 0x99);
    auto family_write = [&data](int32_t n) {
        return [&data, n] { return Session().FamilyWrite(data.data(), 300, n); };
    };
    auto fixed_write = [&data] { return Session().FixedWrite(data.data(), 49, 6); };
    auto arithmetic = [] {
        int32_t r = 0;
        return Session().Arithmetic(&r, 300, 5, 2);
    };
    auto fixed_read = [] {
        uint8_t b[9];
        return Session().FixedRead(b, 15, 9);
    };
    auto family_read = [](int32_t address, int32_t n) {
        return [=] {
            uint8_t b[64];
            return Session().FamilyRead(b, address, n);
        };
    };
    const uint8_t f3read = HK_HEADER_KEY0 ^ HK_FAMILY3_READ_MASK;
    const Case cases[] = {
        {"fixed read after a family-3 write", 9150, family_write(40), fixed_read, {17, 0, 15, 0, 0, 0, 9, 0}},
        {"arithmetic after a family-3 write", 9150, family_write(40), arithmetic, {19, 2, 5, 44}},
        {"family-3 read after a family-3 write",
         9150,
         family_write(40),
         family_read(300, 40),
         {f3read, f3read, 0x2C, 0x01, 0, 0, 40, 0, 0, 0}},
        {"family-2 read after arithmetic",
         9100,
         arithmetic,
         family_read(240, 16),
         {0, 0, 0, 0, kPageRead, 240, uint8_t(0xA8 ^ kHk1), 0}},
        {"arithmetic after a fixed write", 9181, fixed_write, arithmetic, {19, 2, 5, 44}},
        {"fixed read after a family-4 write", 9181, family_write(7), fixed_read, {17, 0, 15, 0, 0, 0, 9, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetLocalState();
        OpenKey(c.pid, c.pid == 9181 ? KeyMode::kConfigured : KeyMode::kRange);
        ASSERT_EQ(c.before(), 1);
        ClearTrace();
        EXPECT_EQ(c.call(), 1);
        const auto t = Trace();
        ASSERT_FALSE(t.empty());
        ASSERT_TRUE(t[0].out);
        std::vector<uint8_t> expected(t[0].bytes.size(), 0);
        std::copy(c.request.begin(), c.request.end(), expected.begin() + 1);
        EXPECT_EQ(t[0].bytes, expected);
        EXPECT_EQ(Key(0)->RequestsRefused(), 0u);
        hk::hid_close_key();
    }
}

TEST_F(Transfer, FullSpeedTimingCostsOneMillisecondPerReport) {
    OpenKey(9181, KeyMode::kConfigured);
    Key(0)->SetFullSpeedTiming(true);
    uint8_t got[64];
    const auto start = Clock::now();
    ASSERT_EQ(Session().FamilyRead(got, 0, 64), 1);  // one request, eight answers
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(9));
}

}  // namespace
}  // namespace hktest
