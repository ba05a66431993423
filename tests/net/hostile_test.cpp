// The network library against servers that break the protocol and against a
// careless host application: records nobody asked for, floods that do not
// end, and calls from several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "net_env.h"
#ifdef _WIN32
#include "prompt_user.h"
#endif

namespace hktest {
namespace {

Bytes Text(const std::string& s) {
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    return b;
}

class HostileTest : public NetLibraryTest {
protected:
    // hk_login where a failed attempt may bring up the address prompt: on
    // Windows the prompt's field is emptied, which ends the login.
    int Login() {
#ifdef _WIN32
        PromptUser user({});
#endif
        return lib_.hk_login("user");
    }
};

struct GreetingCase {
    const char* name;
    int32_t greeting;      // Result of the record sent on accepting
    int32_t login_answer;  // the server's answer to the login request
    int32_t expected;      // what hk_login returns
};

// Before the first request the only record the protocol knows is the
// server's refusal (-6).  Any other record there is unasked and dropped; the
// login request gets the server's real answer.
TEST_F(HostileTest, RecordBeforeTheFirstRequestCountsOnlyAsARefusal) {
    const std::vector<GreetingCase> cases = {
        {"success at once, then the login refused", 1, -3, -3},
        {"another code at once, then the login accepted", 42, 1, 1},
        {"refusal at once", -6, 1, -6},
    };
    int n = 60;
    for (const GreetingCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = Serve(n++);
        server->SetGreeting(MakeReply(c.greeting, Text("GREETING"), 11, 11));
        server->SetScript([&](const Bytes& q, size_t) {
            return ReadI32(&q[4]) == 1 ? Reply(c.login_answer) : Reply(1, Text("ANSWER"), 22, 22);
        });
        // A record that reaches the client only after its login request went
        // out is that request's answer, so a case is decided on the first
        // login where the record arrived in time.  Taking the record as the
        // login's answer gives the wrong result on every login.
        int result = 0;
        size_t sent_before = 0;
        for (int attempt = 0; attempt < 10 && result != c.expected; ++attempt) {
            sent_before = server->RequestCount();
            result = lib_.hk_login("user");
        }
        EXPECT_EQ(result, c.expected);
        if (result == 1) {
            char model[600] = {};
            int count = 0;
            EXPECT_EQ(lib_.hk_get_model(model), 1);
            EXPECT_STREQ(model, "ANSWER");
            EXPECT_EQ(lib_.hk_get_count(&count, "p"), 1);
            EXPECT_EQ(count, 22);
            EXPECT_EQ(lib_.hk_logout(), 1);
        }
        if (c.greeting == -6) {
            // Seen before the login request: connected, never logged in, and
            // nothing sent.  Seen only after it: the login request's answer,
            // and the connection closed.
            const int later = lib_.hk_lock_ok();
            if (later == -11) {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                EXPECT_EQ(server->RequestCount(), sent_before);
            } else {
                EXPECT_EQ(later, -9);
                EXPECT_TRUE(server->WaitRequests(sent_before + 1, 5000));
            }
        }
    }
}

// A server that sends without end cannot hold a call: more than one record
// nobody asked for means the stream is out of step, and the connection is
// dropped.  The server sees the client close the connection (its flood would
// otherwise run for half a minute).
TEST_F(HostileTest, FloodFromTheMomentOfAcceptingDropsTheConnection) {
    auto server = Serve(70);
    server->SetFloodOnAccept(MakeReply(1, Text("FLOOD"), 5, 5));
    const int login = Login();
    EXPECT_TRUE(login == -9 || login == 1) << login;  // 1 only if the first record came as the login's answer
    EXPECT_EQ(lib_.hk_lock_ok(), -9);
    EXPECT_TRUE(server->WaitFloodsEndedByClient(1, 20000));
}

TEST_F(HostileTest, FloodAfterAnAnswerDropsTheConnectionBeforeTheNextRequest) {
    auto server = Serve(71);
    server->SetScript([](const Bytes& q, size_t) {
        Action a = Reply(1, Text("FLOOD"), 5, 5);
        if (ReadI32(&q[4]) == 3)  // lock_ok: answered, then flooded
            a.kind = Action::kFlood;
        return a;
    });
    ASSERT_EQ(lib_.hk_login("user"), 1);
    EXPECT_EQ(lib_.hk_lock_ok(), 1);
    int count = 77;
    EXPECT_EQ(lib_.hk_get_count(&count, "p"), -9);
    EXPECT_EQ(count, 77);
    EXPECT_TRUE(server->WaitFloodsEndedByClient(1, 20000));
    EXPECT_EQ(server->RequestCount(), 2u);  // login and lock_ok; get_count was never sent
    EXPECT_EQ(lib_.hk_lock_ok(), -9);
    // A new login starts afresh.
    server->AnswerAll(1);
    EXPECT_EQ(lib_.hk_login("user"), 1);
    EXPECT_EQ(lib_.hk_lock_ok(), 1);
}

// One stray record (a server that answered twice) is dropped and the
// connection goes on; a second one before the next request is a flood.
TEST_F(HostileTest, OneStrayRecordIsToleratedTwoAreNot) {
    auto server = Serve(72);
    int extra = 1;
    server->SetScript([&](const Bytes& q, size_t) {
        Action a = Reply(1, {}, 5, 0);
        if (ReadI32(&q[4]) == 3) {  // lock_ok: answered 1 + extra times
            for (int i = 0; i < extra; ++i) {
                const Bytes more = MakeReply(99, {}, 99, 99);
                a.reply.insert(a.reply.end(), more.begin(), more.end());
            }
        }
        return a;
    });
    ASSERT_EQ(lib_.hk_login("user"), 1);
    int count = 0;
    EXPECT_EQ(lib_.hk_lock_ok(), 1);
    EXPECT_EQ(lib_.hk_get_count(&count, "p"), 1);
    EXPECT_EQ(count, 5);
    extra = 2;
    EXPECT_EQ(lib_.hk_lock_ok(), 1);
    ASSERT_TRUE(server->WaitRequests(4, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let both strays arrive
    EXPECT_EQ(lib_.hk_get_count(&count, "p"), -9);
    EXPECT_EQ(server->RequestCount(), 4u);
}

// One thread logs in and out while five others read: a call that overlaps a
// running call is refused with -9 and touches nothing, so no call ever sees
// the connection object torn down under it.
TEST_F(HostileTest, OverlappingCallsFromOtherThreadsAreRefused) {
    auto server = Serve(73);
    const Bytes block = [] {
        Bytes b(513);
        for (size_t i = 0; i < b.size(); ++i)
            b[i] = static_cast<uint8_t>(i * 13 + 1);
        return b;
    }();
    server->SetScript([&](const Bytes&, size_t) { return Reply(1, block, 444, 0); });

    std::atomic<bool> done{false};
    std::atomic<int> served{0}, refused{0}, wrong{0};
    auto reader = [&] {
        while (!done) {
            uint8_t buffer[64];
            std::memset(buffer, 0xA5, sizeof buffer);
            int count = -1;
            const int r = lib_.hk_read_block(buffer, "p", 1, 0, 20);
            const int rc = lib_.hk_get_count(&count, "p");
            bool ok = (r == 1 || r == -9) && (rc == 1 || rc == -9);
            for (size_t i = 0; i < sizeof buffer; ++i) {
                const uint8_t want = (r == 1 && i < 20) ? block[i] : 0xA5;
                ok = ok && buffer[i] == want;
            }
            ok = ok && count == (rc == 1 ? 444 : -1);
            if (!ok)
                ++wrong;
            (r == 1 ? served : refused)++;
            std::this_thread::yield();
        }
    };
    std::vector<std::thread> readers;
    for (int i = 0; i < 5; ++i)
        readers.emplace_back(reader);
    // The readers keep the library busy most of the time, so the logins are
    // often refused too; keep going until enough of them got through.  A
    // reader preempted while it holds the library refuses every login for a
    // whole time slice, so the attempts are bounded by time, not by count.
    int logins = 0;
    const auto give_up = std::chrono::steady_clock::now() + Room(120);
    while (logins < 100 && std::chrono::steady_clock::now() < give_up) {
        const int in = lib_.hk_login("user");
        EXPECT_TRUE(in == 1 || in == -9) << in;
        if (in != 1) {
            std::this_thread::yield();
            continue;
        }
        ++logins;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the readers' turn
        // Refused while a reader runs; only a lost connection would keep
        // the answer at -9 for long.
        int out = -9;
        const auto until = std::chrono::steady_clock::now() + Room(20);
        while (out == -9 && std::chrono::steady_clock::now() < until)
            out = lib_.hk_logout();
        EXPECT_EQ(out, 1);
    }
    EXPECT_EQ(logins, 100);
    done = true;
    for (std::thread& t : readers)
        t.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(served + refused, 0);

    // The library is whole afterwards.
    uint8_t buffer[20] = {};
    ASSERT_EQ(lib_.hk_login("user"), 1);
    EXPECT_EQ(lib_.hk_read_block(buffer, "p", 1, 0, 20), 1);
    EXPECT_EQ(Bytes(buffer, buffer + 20), Bytes(block.begin(), block.begin() + 20));
    EXPECT_EQ(lib_.hk_logout(), 1);
    EXPECT_EQ(lib_.hk_lock_ok(), -9);
    std::printf("thread test: %d logins, %d reads served, %d refused\n", logins, served.load(), refused.load());
}

}  // namespace
}  // namespace hktest
