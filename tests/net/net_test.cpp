// The network key-access library against the scripted key server on
// loopback: request bytes, outputs, connection states, host file, waits.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "net_env.h"
#include "null_cases.h"

namespace hktest {
namespace {

using Clock = std::chrono::steady_clock;

// Elapsed wall time in seconds, used for the timing bounds such as the five-second limits below.
double SecondsSince(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// A text with its terminating zero, as the library writes text into a field: Text("ab") is three
// bytes.
Bytes Text(const std::string& s) {
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    return b;
}

// Byte i is seed + 7i cut to eight bits, so Pattern(3, 1) is 1, 8, 15; neighbouring bytes differ,
// so a shifted or short copy shows.
Bytes Pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(seed + i * 7);
    return b;
}

// The four-byte integer encoding that WriteI32 produces, the same one ReadI32 decodes when the
// scripts read the command at offset 4.
Bytes Le32(int32_t v) {
    Bytes b(4);
    WriteI32(b.data(), v);
    return b;
}

// Request field offsets.
enum : size_t {
    // Bytes 0 to 3, before the command, are reserved and checked to stay zero.
    kCommand = 4,
    // The long password case shows that at most eight characters and a terminator land here, in
    // bytes 8 to 16.
    kPassword = 8,
    // 513 bytes, up to byte 529; text is cut to 512 characters plus a terminator, and byte data to
    // 513 bytes. Bytes 530 to 540 are reserved.
    kData = 17,
    // Count, value, selector, start and length take four bytes each, from 541 to 560; the four
    // bytes after them are reserved.
    kCount = 541,
    kValue = 545,
    kSelector = 549,
    kStart = 553,
    kLength = 557
};

// The bytes an operation is expected to write at one offset of the request.
struct Field {
    size_t offset;
    Bytes bytes;
};

class NetTest : public NetLibraryTest {
protected:
    // Counts relative to the server's earlier requests, so it also holds for a second login, which
    // must send exactly one request.
    void LoginTo(ScriptServer& server) {
        const size_t before = server.RequestCount();
        ASSERT_EQ(lib_.hk_login("user"), 1);
        ASSERT_EQ(server.RequestCount(), before + 1);
    }
};

// --- Request bytes --------------------------------------------------------

struct RequestCase {
    // Shown by SCOPED_TRACE, so a failure names its case.
    const char* name;
    // Makes one library call and returns its result; the test requires 1.
    std::function<int(HkLibrary&)> call;
    std::vector<Field> fields;  // what the operation writes besides older content
};

// Every request is the previous one with the operation's fields written over
// it: fields an operation does not fill go out as an earlier one left them,
// and the reserved bytes stay zero.
TEST_F(NetTest, EveryOperationSendsItsFieldsOverThePreviousRequest) {
    auto server = Serve(1);
    uint8_t out[600];
    int value = 0;
    const Bytes sign = Pattern(75, 1);
    const Bytes bytes = Pattern(600, 9);
    // 700 characters, longer than the 513-byte data field, for the long text case.
    const std::string long_text(700, 'T');

    // The cases run in order on one connection, each building on the request the previous one
    // left.
    const std::vector<RequestCase> cases = {
        {"login",
         [](HkLibrary& l) { return l.hk_login("LOGIN-TEXT"); },
         {{kCommand, Le32(1)}, {kData, Text("LOGIN-TEXT")}}},
        {"get_model",
         [&](HkLibrary& l) { return l.hk_get_model(reinterpret_cast<char*>(out)); },
         {{kCommand, Le32(2)}}},
        {"lock_ok", [](HkLibrary& l) { return l.hk_lock_ok(); }, {{kCommand, Le32(3)}}},
        {"get_id",
         [&](HkLibrary& l) { return l.hk_get_id(reinterpret_cast<char*>(out), "rpw1"); },
         {{kCommand, Le32(4)}, {kPassword, Text("rpw1")}}},
        {"get_batch",
         [&](HkLibrary& l) { return l.hk_get_batch(reinterpret_cast<char*>(out), "r2"); },
         {{kCommand, Le32(5)}, {kPassword, Text("r2")}}},
        {"set_batch",
         [](HkLibrary& l) { return l.hk_set_batch("BATCH-7", "wpw"); },
         {{kCommand, Le32(6)}, {kData, Text("BATCH-7")}, {kPassword, Text("wpw")}}},
        {"get_sign",
         [&](HkLibrary& l) { return l.hk_get_sign(out, "s"); },
         {{kCommand, Le32(7)}, {kPassword, Text("s")}}},
        {"set_sign",
         [&](HkLibrary& l) { return l.hk_set_sign(sign.data(), "ws"); },
         {{kCommand, Le32(8)}, {kPassword, Text("ws")}, {kData, sign}}},
        {"read_sign",
         [&](HkLibrary& l) { return l.hk_read_sign(out, "rs", 3, 10); },
         {{kCommand, Le32(9)}, {kPassword, Text("rs")}, {kStart, Le32(3)}, {kLength, Le32(10)}}},
        {"write_sign",
         [&](HkLibrary& l) { return l.hk_write_sign(bytes.data(), "w", 2, 5); },
         {{kCommand, Le32(10)},
          {kPassword, Text("w")},
          {kStart, Le32(2)},
          {kLength, Le32(5)},
          {kData, Bytes(bytes.begin(), bytes.begin() + 5)}}},
        {"get_osign",
         [&](HkLibrary& l) { return l.hk_get_osign(reinterpret_cast<char*>(out), "o"); },
         {{kCommand, Le32(11)}, {kPassword, Text("o")}}},
        {"set_osign",
         [](HkLibrary& l) { return l.hk_set_osign("OS", "wo"); },
         {{kCommand, Le32(12)}, {kData, Text("OS")}, {kPassword, Text("wo")}}},
        {"read_block",
         [&](HkLibrary& l) { return l.hk_read_block(out, "pw", 2, 1, 20); },
         {{kCommand, Le32(13)}, {kPassword, Text("pw")}, {kSelector, Le32(2)}, {kStart, Le32(1)}, {kLength, Le32(20)}}},
        {"write_block",
         [&](HkLibrary& l) { return l.hk_write_block(bytes.data(), "wb", 3, 4, 7); },
         {{kCommand, Le32(14)},
          {kPassword, Text("wb")},
          {kSelector, Le32(3)},
          {kStart, Le32(4)},
          {kLength, Le32(7)},
          {kData, Bytes(bytes.begin(), bytes.begin() + 7)}}},
        {"read_word",
         [&](HkLibrary& l) { return l.hk_read_word(&value, "rw", 1, 9); },
         {{kCommand, Le32(15)}, {kSelector, Le32(1)}, {kStart, Le32(9)}, {kPassword, Text("rw")}}},
        {"write_word",
         [](HkLibrary& l) { return l.hk_write_word(0x12345678, "ww", 2, 3); },
         {{kCommand, Le32(16)},
          {kSelector, Le32(2)},
          {kStart, Le32(3)},
          {kValue, Le32(0x12345678)},
          {kPassword, Text("ww")}}},
        // Flash and arithmetic carry no password: the last one stays in the field.
        {"read_flash",
         [&](HkLibrary& l) { return l.hk_read_flash(out, 5, 6); },
         {{kCommand, Le32(17)}, {kStart, Le32(5)}, {kLength, Le32(6)}}},
        {"write_flash",
         [&](HkLibrary& l) { return l.hk_write_flash(bytes.data() + 100, 7, 3); },
         {{kCommand, Le32(18)},
          {kStart, Le32(7)},
          {kLength, Le32(3)},
          {kData, Bytes(bytes.begin() + 100, bytes.begin() + 103)}}},
        {"do_arithmetic",
         [&](HkLibrary& l) { return l.hk_do_arithmetic(&value, 300, 5, 2); },
         {{kCommand, Le32(19)}, {kSelector, Le32(2)}, {kStart, Le32(300)}, {kLength, Le32(5)}}},
        {"get_count",
         [&](HkLibrary& l) { return l.hk_get_count(&value, "gc"); },
         {{kCommand, Le32(20)}, {kPassword, Text("gc")}}},
        {"set_count",
         [](HkLibrary& l) { return l.hk_set_count(-77, "sc"); },
         {{kCommand, Le32(21)}, {kPassword, Text("sc")}, {kCount, Le32(-77)}}},
        {"inc_count",
         [](HkLibrary& l) { return l.hk_inc_count(5, "ic"); },
         {{kCommand, Le32(22)}, {kPassword, Text("ic")}, {kValue, Le32(5)}}},
        {"dec_count",
         [](HkLibrary& l) { return l.hk_dec_count(6, "dc"); },
         {{kCommand, Le32(23)}, {kPassword, Text("dc")}, {kValue, Le32(6)}}},
        {"change_pwd",
         [](HkLibrary& l) { return l.hk_change_pwd("newpw", "old"); },
         {{kCommand, Le32(24)}, {kData, Text("newpw")}, {kPassword, Text("old")}}},
        {"change_wpwd",
         [](HkLibrary& l) { return l.hk_change_wpwd("neww", "oldw"); },
         {{kCommand, Le32(25)}, {kData, Text("neww")}, {kPassword, Text("oldw")}}},
        {"read_eblock",
         [&](HkLibrary& l) { return l.hk_read_eblock(out, "re", 1, 2, 3); },
         {{kCommand, Le32(27)}, {kPassword, Text("re")}, {kSelector, Le32(1)}, {kStart, Le32(2)}, {kLength, Le32(3)}}},
        {"write_eblock",
         [&](HkLibrary& l) { return l.hk_write_eblock(bytes.data() + 50, "we", 3, 1, 4); },
         {{kCommand, Le32(28)},
          {kPassword, Text("we")},
          {kSelector, Le32(3)},
          {kStart, Le32(1)},
          {kLength, Le32(4)},
          {kData, Bytes(bytes.begin() + 50, bytes.begin() + 54)}}},
        {"set_ID",
         [](HkLibrary& l) { return l.hk_set_ID("ID-1", "wi"); },
         {{kCommand, Le32(31)}, {kData, Text("ID-1")}, {kPassword, Text("wi")}}},
        // Input longer than its field is cut to the field with a terminator;
        // byte counts outside 1..513 go out as given but copy at most 513 bytes.
        {"long password",
         [](HkLibrary& l) { return l.hk_set_count(1, "0123456789ABC"); },
         {{kCommand, Le32(21)}, {kPassword, Text("01234567")}, {kCount, Le32(1)}}},
        {"long text",
         [&](HkLibrary& l) { return l.hk_set_batch(long_text.c_str(), "p"); },
         {{kCommand, Le32(6)}, {kData, Text(long_text.substr(0, 512))}, {kPassword, Text("p")}}},
        {"length above 513",
         [&](HkLibrary& l) { return l.hk_write_block(bytes.data(), "p", 1, 0, 600); },
         {{kCommand, Le32(14)},
          {kPassword, Text("p")},
          {kSelector, Le32(1)},
          {kStart, Le32(0)},
          {kLength, Le32(600)},
          {kData, Bytes(bytes.begin(), bytes.begin() + 513)}}},
        {"negative length",
         [&](HkLibrary& l) { return l.hk_write_flash(bytes.data(), 0, -1); },
         {{kCommand, Le32(18)}, {kStart, Le32(0)}, {kLength, Le32(-1)}}},
        {"logout", [](HkLibrary& l) { return l.hk_logout(); }, {{kCommand, Le32(26)}}},
    };

    Bytes expected(kRequestSize, 0);  // a fresh library sends zeros where nothing was written
    for (const RequestCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Counted before the call, so the check below sees exactly one new request per case.
        const size_t before = server->RequestCount();
        ASSERT_EQ(c.call(lib_), 1);
        const auto requests = server->Requests();
        ASSERT_EQ(requests.size(), before + 1);
        for (const Field& f : c.fields)
            std::copy(f.bytes.begin(), f.bytes.end(), expected.begin() + f.offset);
        const Bytes& got = requests.back();
        ASSERT_EQ(got.size(), kRequestSize);
        EXPECT_EQ(got, expected);
        // The three reserved ranges, 0 to 3, 530 to 540 and 561 to the end, are checked separately
        // so that a failure names the region.
        EXPECT_EQ(Bytes(got.begin(), got.begin() + 4), Bytes(4, 0)) << "Reserved0";
        EXPECT_EQ(Bytes(got.begin() + 530, got.begin() + 541), Bytes(11, 0)) << "Reserved530";
        EXPECT_EQ(Bytes(got.begin() + 561, got.end()), Bytes(4, 0)) << "Reserved561";
    }
}

// --- Outputs --------------------------------------------------------------

constexpr uint8_t kCanary = 0xA5;

// One call of an operation that has an output, with the reply data, count and value the server
// sends for it.
struct OutputCase {
    const char* name;
    Bytes reply_data;
    // The count and value the reply carries, for the integer outputs.
    int32_t count, value;
    std::function<int(HkLibrary&, uint8_t*, int*)> call;
    Bytes expected;    // bytes at the start of the caller's buffer after result 1
    int expected_int;  // the caller's integer after result 1
};

TEST_F(NetTest, OutputsAreCopiedOnlyOnResultOne) {
    auto server = Serve(2);
    LoginTo(*server);
    // The junk after the terminator shows that text outputs stop at the first zero.
    Bytes text_reply = Text("MODEL-X");
    text_reply.insert(text_reply.end(), {'J', 'U', 'N', 'K'});
    Bytes sign(75, 0);
    sign[0] = 0x11;
    sign[40] = 0x22;
    sign[74] = 0x33;  // zeros inside and no terminator after
    const Bytes block = Pattern(513, 3);
    // 513 bytes with no zero at all, so only the library's cut can end the text.
    const Bytes unterminated(513, 'Q');

    const std::vector<OutputCase> cases = {
        {"text up to its terminator", text_reply, 0, 0,
         [](HkLibrary& l, uint8_t* b, int*) { return l.hk_get_model(reinterpret_cast<char*>(b)); }, Text("MODEL-X"),
         1000},
        {"id", text_reply, 0, 0,
         [](HkLibrary& l, uint8_t* b, int*) { return l.hk_get_id(reinterpret_cast<char*>(b), "p"); }, Text("MODEL-X"),
         1000},
        {"unterminated text is cut to 512 and terminated", unterminated, 0, 0,
         [](HkLibrary& l, uint8_t* b, int*) { return l.hk_get_batch(reinterpret_cast<char*>(b), "p"); },
         [&] {
             // 512 characters plus the terminator the library adds: 513 bytes.
             Bytes e(512, 'Q');
             e.push_back(0);
             return e;
         }(),
         1000},
        // The osign area holds 51 bytes: HK_OSIGN_SIZE holds what any server sends.
        {"osign is cut to 51 and terminated", unterminated, 0, 0,
         [](HkLibrary& l, uint8_t* b, int*) { return l.hk_get_osign(reinterpret_cast<char*>(b), "p"); },
         [&] {
             // 51 characters and the terminator: 52 bytes in all.
             Bytes e(51, 'Q');
             e.push_back(0);
             return e;
         }(),
         1000},
        {"sign is exactly 75 bytes", sign, 0, 0, [](HkLibrary& l, uint8_t* b, int*) { return l.hk_get_sign(b, "p"); },
         sign, 1000},
        {"read_block copies length bytes", block, 0, 0,
         [](HkLibrary& l, uint8_t* b, int*) { return l.hk_read_block(b, "p", 1, 0, 20); },
         Bytes(block.begin(), block.begin() + 20), 1000},
        {"read_eblock", block, 0, 0, [](HkLibrary& l, uint8_t* b, int*) { return l.hk_read_eblock(b, "p", 1, 0, 3); },
         Bytes(block.begin(), block.begin() + 3), 1000},
        {"read_flash of 513", block, 0, 0, [](HkLibrary& l, uint8_t* b, int*) { return l.hk_read_flash(b, 0, 513); },
         block, 1000},
        {"length above 513 copies the whole field", block, 0, 0,
         [](HkLibrary& l, uint8_t* b, int*) { return l.hk_read_sign(b, "p", 0, 700); }, block, 1000},
        {"length 0 copies nothing",
         block,
         0,
         0,
         [](HkLibrary& l, uint8_t* b, int*) { return l.hk_read_flash(b, 0, 0); },
         {},
         1000},
        {"read_word takes Value",
         {},
         77,
         -5,
         [](HkLibrary& l, uint8_t*, int* v) { return l.hk_read_word(v, "p", 0, 0); },
         {},
         -5},
        {"arithmetic takes Value",
         {},
         77,
         305,
         [](HkLibrary& l, uint8_t*, int* v) { return l.hk_do_arithmetic(v, 300, 5, 1); },
         {},
         305},
        {"get_count takes Count",
         {},
         77,
         -5,
         [](HkLibrary& l, uint8_t*, int* v) { return l.hk_get_count(v, "p"); },
         {},
         77},
    };

    // Only result 1 copies outputs; with -3, 0 and an arbitrary 42 the call must return the
    // server's code with the buffer and the integer untouched.
    for (const int32_t result : {1, -3, 0, 42}) {
        for (const OutputCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", server result " + std::to_string(result));
            // Each case replaces the script, so the server answers this case's call with this
            // result.
            server->SetScript([&](const Bytes&, size_t) { return Reply(result, c.reply_data, c.count, c.value); });
            // 700 canary bytes, more than any output may take, so a copy past the expected length
            // shows as a changed byte.
            Bytes buffer(700, kCanary);
            int integer = 1000;
            // Whatever result the server sends is what the call returns.
            ASSERT_EQ(c.call(lib_, buffer.data(), &integer), result);
            Bytes want(700, kCanary);
            int want_int = 1000;
            // The wanted buffer is all canary and the integer 1000, unless the result is 1; then
            // the expected prefix and integer replace them.
            if (result == 1) {
                std::copy(c.expected.begin(), c.expected.end(), want.begin());
                want_int = c.expected_int;
            }
            EXPECT_EQ(buffer, want);
            EXPECT_EQ(integer, want_int);
        }
    }
}

TEST_F(NetTest, WritesLeaveTheCallersBufferAsItWas) {
    auto server = Serve(3);
    LoginTo(*server);
    // The reply carries its own 513 data bytes, which must not be copied into the buffers that the
    // write calls take.
    server->SetScript([](const Bytes&, size_t) { return Reply(1, Pattern(513, 200)); });
    const Bytes original = Pattern(600, 5);
    Bytes buffer = original;
    // Length 600 sends only 513 bytes; the buffer holds all 600 bytes the length names.
    EXPECT_EQ(lib_.hk_write_block(buffer.data(), "p", 1, 0, 600), 1);
    EXPECT_EQ(lib_.hk_set_sign(buffer.data(), "p"), 1);
    EXPECT_EQ(lib_.hk_write_eblock(buffer.data(), "p", 1, 0, 100), 1);
    // The three writes, each answered with 1, left every byte as it was.
    EXPECT_EQ(buffer, original);
}

// A missing output or write buffer is a refused argument and nothing is
// sent, whatever the length; a missing text is the empty text.
TEST_F(NetTest, NullPointersAreRefusedOrTakenAsEmptyText) {
    auto server = Serve(4);
    // A null login text goes out as the empty text: the data field begins with its terminator.
    ASSERT_EQ(lib_.hk_login(nullptr), 1);
    ASSERT_EQ(server->Requests().back()[kData], 0);
    // Each null case must return 0 without sending; the count check after the loop shows that none
    // reached the server.
    for (const NullCase& c : NullPointerCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(lib_), 0);
    }
    EXPECT_EQ(server->RequestCount(), 1u);
    // A null data text and a null password are both taken as empty texts, so the call is sent and
    // answered.
    EXPECT_EQ(lib_.hk_set_batch(nullptr, nullptr), 1);
    EXPECT_EQ(server->RequestCount(), 2u);
    const Bytes last = server->Requests().back();
    EXPECT_EQ(last[kData], 0);
    EXPECT_EQ(last[kPassword], 0);
}

// --- Connection states ----------------------------------------------------

TEST_F(NetTest, NothingIsSentBeforeLoginOrAfterLogout) {
    auto server = Serve(5);
    uint8_t buf[600];
    int value = 3;
    // Before any login, every call returns -9 and leaves its output untouched, and no connection
    // is opened, as Connections() stays 0.
    EXPECT_EQ(lib_.hk_lock_ok(), -9);
    EXPECT_EQ(lib_.hk_read_block(buf, "p", 1, 0, 5), -9);
    EXPECT_EQ(lib_.hk_get_count(&value, "p"), -9);
    EXPECT_EQ(value, 3);
    EXPECT_EQ(lib_.hk_logout(), -9);
    EXPECT_EQ(server->Connections(), 0);

    LoginTo(*server);
    // Only the logout, command 26, is refused with -3; every other request is answered with 1.
    server->SetScript([](const Bytes& q, size_t) { return Reply(ReadI32(&q[4]) == 26 ? -3 : 1); });
    EXPECT_EQ(lib_.hk_logout(), -3);  // refused: still logged in
    EXPECT_EQ(lib_.hk_lock_ok(), 1);
    server->AnswerAll(1);
    EXPECT_EQ(lib_.hk_logout(), 1);
    // After a successful logout no call reaches the server: the count stays where it was.
    const size_t sent = server->RequestCount();
    EXPECT_EQ(lib_.hk_lock_ok(), -9);
    EXPECT_EQ(lib_.hk_logout(), -9);
    EXPECT_EQ(server->RequestCount(), sent);
}

TEST_F(NetTest, RejectedLoginDisconnects) {
    auto server = Serve(6);
    // -3 answers the login request and the library drops the connection, so lock_ok is refused
    // locally and only one request arrives.
    server->AnswerAll(-3);
    EXPECT_EQ(lib_.hk_login("bad"), -3);
    EXPECT_EQ(lib_.hk_lock_ok(), -9);
    EXPECT_EQ(server->RequestCount(), 1u);
}

// A -6 that is already there when the connection is reported ends the login
// before the login request (later calls: -11); one that arrives after the
// request went out answers it (the login disconnects; later calls: -9).
TEST_F(NetTest, RefusalRightAfterAccepting) {
    auto server = Serve(7);
    // The refusal is sent as soon as the connection is accepted, and the script answers nothing,
    // so the refusal is the only record that can end the login.
    server->SetGreeting(MakeReply(-6));
    server->SetScript([](const Bytes&, size_t) {
        Action a;
        a.kind = Action::kSilence;
        return a;
    });
    EXPECT_EQ(lib_.hk_login("user"), -6);
    const int later = lib_.hk_lock_ok();
    // The outcome depends on whether the refusal arrived before the login request went out; both
    // outcomes are accepted.
    if (later == -11) {
        // Waiting 200 ms gives a request that did go out time to show up in the count.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(server->RequestCount(), 0u);  // neither the login request nor lock_ok went out
    } else {
        EXPECT_EQ(later, -9);
        EXPECT_TRUE(server->WaitRequests(1, 5000));
        EXPECT_EQ(server->RequestCount(), 1u);  // the login request, answered by the refusal
    }
}

TEST_F(NetTest, RefusalAfterTheLoginRequestAnswersIt) {
    auto server = Serve(8);
    // With 300 passed alongside the refusal, this test expects the refusal only after the login
    // request, so only the -9 outcome is accepted below.
    server->SetGreeting(MakeReply(-6), 300);
    server->SetScript([](const Bytes&, size_t) {
        Action a;
        a.kind = Action::kSilence;
        return a;
    });
    EXPECT_EQ(lib_.hk_login("user"), -6);
    EXPECT_TRUE(server->WaitRequests(1, 5000));
    EXPECT_EQ(lib_.hk_lock_ok(), -9);
    EXPECT_EQ(server->RequestCount(), 1u);
}

TEST_F(NetTest, ServerClosingDuringAWaitEndsItAtOnce) {
    auto server = Serve(9);
    LoginTo(*server);
    server->SetScript([](const Bytes&, size_t) {
        // The server closes the connection instead of answering the next request.
        Action a;
        a.kind = Action::kClose;
        return a;
    });
    const auto t = Clock::now();
    EXPECT_EQ(lib_.hk_lock_ok(), -9);
    // Well under the ten-second wait for a reply: the close ends the wait.
    EXPECT_LT(SecondsSince(t), 5.0);
    EXPECT_EQ(lib_.hk_lock_ok(), -9);  // no longer connected: nothing sent
    // The login and the first lock_ok; the second lock_ok never went out.
    EXPECT_EQ(server->RequestCount(), 2u);
}

TEST_F(NetTest, ReplyInPiecesIsGatheredWhole) {
    auto server = Serve(10);
    LoginTo(*server);
    server->SetScript([](const Bytes&, size_t) {
        Action a = Reply(1, Text("PIECES"), 0, 0);
        // The reply reaches the client in pieces of 1, 3, 100 and 200 bytes; the library must keep
        // reading until the record is whole.
        a.pieces = {1, 3, 100, 200};
        return a;
    });
    char out[600];
    EXPECT_EQ(lib_.hk_get_model(out), 1);
    EXPECT_STREQ(out, "PIECES");
}

// A reply that nobody waits for (a second reply sent after the first, or a
// late one after its request gave up) is never taken as a later answer.
TEST_F(NetTest, UnaskedRepliesAreNotTakenLater) {
    auto server = Serve(11);
    LoginTo(*server);
    server->SetScript([](const Bytes& q, size_t) {
        Action a = Reply(1, {}, 5, 0);
        if (ReadI32(&q[4]) == 3) {  // lock_ok: answered twice
            const Bytes extra = MakeReply(99, {}, 99, 99);
            a.reply.insert(a.reply.end(), extra.begin(), extra.end());
        }
        return a;
    });
    // lock_ok takes the first record; the second one, with result 99, stays unasked.
    EXPECT_EQ(lib_.hk_lock_ok(), 1);
    int count = 0;
    EXPECT_EQ(lib_.hk_get_count(&count, "p"), 1);
    // Count 5 comes from get_count's own answer, not the 99 from the stray record.
    EXPECT_EQ(count, 5);
}

TEST_F(NetTest, SilenceRunsOutAfterTenSecondsAndTheLateReplyIsDropped) {
    auto server = Serve(12);
    LoginTo(*server);
    server->SetScript([](const Bytes& q, size_t) {
        if (ReadI32(&q[4]) == 3) {  // lock_ok: answered after the client gave up
            Action a = Reply(77, {}, 77, 77);
            // 12.5 seconds is past the library's ten-second wait, so the reply arrives only after
            // lock_ok has returned -10.
            a.delay_ms = 12500;
            return a;
        }
        return Reply(1, {}, 5, 0);
    });
    const auto t = Clock::now();
    EXPECT_EQ(lib_.hk_lock_ok(), -10);
    const double waited = SecondsSince(t);
    // These bounds are unscaled: this is a time the library itself must keep.
    EXPECT_GE(waited, 9.9);
    EXPECT_LT(waited, 11.5);  // about ten seconds, with room for a loaded machine
    int count = 0;
    // The late 77 record is dropped, and get_count receives its own reply with count 5.
    EXPECT_EQ(lib_.hk_get_count(&count, "p"), 1);
    EXPECT_EQ(count, 5);
}

TEST_F(NetTest, SecondLoginClosesTheFirstConnection) {
    auto server = Serve(13);
    LoginTo(*server);
    // The server serves one connection at a time: the second login can only
    // be answered if the first connection was closed.
    const auto t = Clock::now();
    EXPECT_EQ(lib_.hk_login("again"), 1);
    EXPECT_LT(SecondsSince(t), 5.0);
    EXPECT_EQ(server->Connections(), 2);
    EXPECT_EQ(lib_.hk_lock_ok(), 1);
}

// --- Host file ------------------------------------------------------------

struct HostFileCase {
    const char* name;
    const char* content;   // nullptr: no host file
    bool directory;        // the host file's name is taken by a folder
    bool default_address;  // where the server listens: the built-in default, or Host(20)
    int32_t login_answer;
    const char* after;  // the file afterwards; nullptr: not a file
};

TEST_F(NetTest, HostFileRules) {
    const std::string host = Host(20);
    const std::string def = HK_TEST_DEFAULT_HOST;
    const std::vector<HostFileCase> cases = {
        {"no file: the default address, then saved", nullptr, false, true, 1, "D\r\n"},
        {"first line only, rewritten as one line", "H\r\n127.0.0.250\r\njunk", false, false, 1, "H\r\n"},
        {"LF line ends", "H\nother\n", false, false, 1, "H\r\n"},
        {"no line end", "H", false, false, 1, "H\r\n"},
        {"saved before the login request is rejected", nullptr, false, true, -3, "D\r\n"},
        {"a file that cannot be read or written fails nothing", nullptr, true, true, 1, nullptr},
    };
    // Copies s with each H replaced by Host(20) and each D by the default host, so the pattern H,
    // CR, LF becomes Host(20) followed by CR and LF.
    auto expand = [&](const char* s) {
        std::string out;
        for (const char* p = s; *p; ++p) {
            if (*p == 'H')
                out += host;
            else if (*p == 'D')
                out += def;
            else
                out += *p;
        }
        return out;
    };
    for (const HostFileCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the file, or the folder the previous case left under the same name.
        RemovePath(HostFile());
        if (c.content != nullptr)
            WriteFileBytes(HostFile(), expand(c.content));
        if (c.directory)
            MakeDirectory(HostFile());
        // The server listens only where the library is expected to connect, the default address or
        // Host(20), so connecting anywhere else fails the login.
        ScriptServer server(c.default_address ? def : host);
        ASSERT_TRUE(server.Listening());
        server.AnswerAll(c.login_answer);
        std::string error;
        // Loaded after the case's file or folder is in place and unloaded at the end of the case,
        // so each case meets a fresh library.
        ASSERT_TRUE(LoadLibraryUnderTest(&lib_, &error)) << error;
        EXPECT_EQ(lib_.hk_login("user"), c.login_answer);
        // Exactly one request, the login, whatever its answer.
        EXPECT_EQ(server.RequestCount(), 1u);
        std::string content;
        // The folder case has no file to read; its check is that the login still succeeded.
        if (c.after != nullptr) {
            ASSERT_TRUE(ReadFileBytes(HostFile(), &content));
            EXPECT_EQ(content, expand(c.after));
        }
        lib_.Unload();
        RemovePath(HostFile());
    }
}

#ifndef _WIN32
// Without an input box, a failed attempt ends the login at once and nothing
// is written to the host file.
TEST_F(NetTest, FailedAttemptWithoutPromptEndsTheLogin) {
    WriteFileBytes(HostFile(), Host(21) + "\r\n");  // nobody listens there
    const auto t = Clock::now();
    // -9 within five seconds: without a prompt there is no second attempt.
    EXPECT_EQ(lib_.hk_login("user"), -9);
    EXPECT_LT(SecondsSince(t), 5.0);
    EXPECT_EQ(lib_.hk_lock_ok(), -9);
    std::string content;
    ASSERT_TRUE(ReadFileBytes(HostFile(), &content));
    // The failed address stays in the file as it was written.
    EXPECT_EQ(content, Host(21) + "\r\n");
}

struct DocumentsCase {
    const char* name;
    bool xdg;              // XDG_DOCUMENTS_DIR names a folder (else it is empty)
    bool home_documents;   // $HOME/Documents exists
    const char* expected;  // where the file lands, below the test folder
};

TEST_F(NetTest, HostFileLivesInTheDocumentsFolder) {
    // Listens at the default address, where a login with no host file connects.
    ScriptServer server(HK_TEST_DEFAULT_HOST);
    ASSERT_TRUE(server.Listening());
    // The documents folder from SetUp; each case builds its own folders below it, and the variable
    // is restored at the end.
    const std::string xdg_saved = std::getenv("XDG_DOCUMENTS_DIR");
    const std::string home_saved = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
    const std::string base = xdg_saved + "/where";
    const std::vector<DocumentsCase> cases = {
        {"XDG_DOCUMENTS_DIR first", true, true, "/xdg/HKHOST.INI"},
        {"then $HOME/Documents", false, true, "/home/Documents/HKHOST.INI"},
        {"then $HOME", false, false, "/home/HKHOST.INI"},
    };
    for (const DocumentsCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's index from its position in the vector: where0, where1 and where2.
        const std::string root = base + std::to_string(&c - cases.data());
        MakeDirectory(root);
        MakeDirectory(root + "/xdg");
        MakeDirectory(root + "/home");
        // A Documents folder exists only in the first two cases; the third falls through to $HOME.
        if (c.home_documents)
            MakeDirectory(root + "/home/Documents");
        // An empty XDG_DOCUMENTS_DIR is passed over, as the second and third cases expect.
        setenv("XDG_DOCUMENTS_DIR", c.xdg ? (root + "/xdg").c_str() : "", 1);
        setenv("HOME", (root + "/home").c_str(), 1);
        std::string error;
        ASSERT_TRUE(LoadLibraryUnderTest(&lib_, &error)) << error;
        EXPECT_EQ(lib_.hk_login("user"), 1);
        lib_.Unload();
        std::string content;
        EXPECT_TRUE(ReadFileBytes(root + c.expected, &content));
        // The default host was saved, since no host file existed in the new folders.
        EXPECT_EQ(content, std::string(HK_TEST_DEFAULT_HOST) + "\r\n");
    }
    // Restores both variables, so later tests in this program get back the documents folder and
    // home that were set before.
    setenv("XDG_DOCUMENTS_DIR", xdg_saved.c_str(), 1);
    setenv("HOME", home_saved.c_str(), 1);
}
#endif

}  // namespace
}  // namespace hktest
