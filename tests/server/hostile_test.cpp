// hkserver against a hostile or merely busy network: connections that never
// log in, guessing spread over many connections, busy writers at the key's
// own timing, clients that leave their requests behind, and slow clients of
// the status page.  Run as a ctest entry of their own (they are the long
// ones), on a server address and status port of their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hkapi.h"
#include "records.h"
#include "server_fixture.h"

namespace hktest {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Source addresses of the clients: the guesser, and everyone else (on
// another network: guesses are paced per /24 as well).
constexpr const char* kGuesser = "127.0.0.2";
constexpr const char* kHonest = "127.0.1.3";

// The number of lines in a log.
size_t Lines(const std::string& text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}
const std::string kFlash(76, 'f');
// The key at its own timing: about a second per 76-byte flash write.
const std::vector<std::string> kKeyTiming = {"HK_VKEY_FAULTS=0:full-speed=1"};

// Clients that log in with a wrong text over and over, each time on a new
// connection from the address `source` gives, until Stop: how many were
// answered (refused) and the slowest of those answers.
class Guessers {
public:
    Guessers(int count, const std::string& host, std::function<std::string()> source) {
        for (int i = 0; i < count; ++i) {
            threads_.emplace_back([this, host, source] {
                while (!done_) {
                    RawClient c;
                    if (!c.Connect(host, 5656, source()))
                        continue;
                    const auto start = Clock::now();
                    if (Exchange(c, Request(hk::kCmdLogin, "", "guess")) == HK_ERR_PASSWORD) {
                        ++answered_;
                        slowest_ = std::max(slowest_.load(), SecondsSince(start));
                    } else {
                        std::this_thread::sleep_for(10ms);  // ended unanswered
                    }
                }
            });
        }
    }
    ~Guessers() { Stop(); }
    Guessers(const Guessers&) = delete;
    Guessers& operator=(const Guessers&) = delete;
    void Stop() {
        done_ = true;
        for (std::thread& t : threads_)
            if (t.joinable())
                t.join();
    }
    int Answered() const { return answered_; }
    double Slowest() const { return slowest_; }

private:
    std::atomic<bool> done_{false};
    std::atomic<int> answered_{0};
    std::atomic<double> slowest_{0};
    std::vector<std::thread> threads_;
};

// Raw record clients only, against a server on an address of its own.
class HostileTest : public ::testing::Test {
protected:
    static constexpr int kHost = kServerHost + 1;

    void SetUp() override { image_ = keys_.Make("hostile.img", TestImage()); }
    void StartServer(std::vector<std::string> args = {}, const std::vector<std::string>& environment = {}) {
        args.insert(args.begin(), {"--listen", Host(kHost), "--virtual-key", image_});
        ASSERT_TRUE(server_.Start(args, environment)) << server_.Log();
    }
    RawClient& LoggedIn(RawClient& c) {
        EXPECT_TRUE(c.Connect(Host(kHost)));
        EXPECT_EQ(Exchange(c, Request(hk::kCmdLogin)), HK_OK);
        return c;
    }
    uint16_t StatusPort() const {
        int a = 0, b = 0, c = 0;
        std::sscanf(HK_TEST_NET, "%d.%d.%d", &a, &b, &c);
        return static_cast<uint16_t>(20001 + 10 * b + c);  // the status tests' port plus one
    }
    std::string StatusOption() const { return Host(kHost) + ":" + std::to_string(StatusPort()); }
    RawClient& From(RawClient& c, const char* source, uint16_t port = 5656) {
        EXPECT_TRUE(c.Connect(Host(kHost), port, source));
        return c;
    }

    // Logs in from `source` and writes 76 flash bytes back to back until
    // `done`, calling `answered` with each answered write's time.  A write
    // not answered HK_OK fails the test (named by `who`) and ends the loop:
    // false then.
    bool WriteUntilDone(const char* source,
                        const std::atomic<bool>& done,
                        const std::string& who,
                        const std::function<void(double)>& answered) {
        RawClient c;
        if (!c.Connect(Host(kHost), 5656, source) || Exchange(c, Request(hk::kCmdLogin)) != HK_OK)
            return true;
        while (!done) {
            const auto start = Clock::now();
            const int32_t result = Exchange(c, Request(hk::kCmdWriteFlash, "", kFlash, 0, 1, 76));
            if (result != HK_OK) {
                ADD_FAILURE() << who << " got " << result << " after " << SecondsSince(start) << " s";
                return false;
            }
            answered(SecondsSince(start));
        }
        return true;
    }

    VirtualKeys keys_;
    std::string image_;
    ServerProcess server_;
};

TEST_F(HostileTest, ConnectionsThatNeverLogInHoldNoSeat) {
    ASSERT_NO_FATAL_FAILURE(StartServer({"--login-text", "SECRET", "--max-clients", "10"}));
    // Ten connections without the login text, each asking something now and
    // then (answered -11).
    std::vector<RawClient> squatters(10);
    const auto connected = Clock::now();
    for (RawClient& s : squatters)
        EXPECT_EQ(Exchange(From(s, kGuesser), Request(hk::kCmdGetModel)), HK_ERR_NOT_LOGGED);
    RawClient app;
    EXPECT_EQ(Exchange(From(app, kHonest), Request(hk::kCmdLogin, "", "SECRET")), HK_OK);
    EXPECT_EQ(Exchange(app, Request(hk::kCmdGetModel)), HK_OK);
    // Asking now and then does not keep them: they end at the login deadline.
    bool ended = false;
    while (!ended && SecondsSince(connected) < 25) {
        std::this_thread::sleep_for(2s);
        ended = Exchange(squatters[0], Request(hk::kCmdGetModel)) < -100;
    }
    EXPECT_TRUE(ended) << "still open after " << SecondsSince(connected) << " s";
    EXPECT_EQ(Exchange(app, Request(hk::kCmdGetModel)), HK_OK);
}

TEST_F(HostileTest, GuessingOnManyConnectionsIsSlowedForItsAddressOnly) {
    ASSERT_NO_FATAL_FAILURE(StartServer({"--login-text", "SECRET"}));
    Guessers guessers(16, Host(kHost), [] { return std::string(kGuesser); });
    std::this_thread::sleep_for(3s);
    // A client from another address logs in and works at once.
    RawClient app;
    const auto start = Clock::now();
    EXPECT_EQ(Exchange(From(app, kHonest), Request(hk::kCmdLogin, "", "SECRET")), HK_OK);
    EXPECT_EQ(Exchange(app, Request(hk::kCmdGetModel)), HK_OK);
    EXPECT_LT(SecondsSince(start), 1.0);
    std::this_thread::sleep_for(3s);
    guessers.Stop();
    // Unslowed, 16 connections get thousands of answers in 6 s; one
    // connection at 1.6 s a guess gets a handful.  The first of each
    // connection come before the address is known to be guessing.
    EXPECT_LT(guessers.Answered(), 48) << "wrong login texts answered in 6 s";
}

TEST_F(HostileTest, BusyWritersAtTheKeysTimingTakeTurnsAndNoneIsDropped) {
    ASSERT_NO_FATAL_FAILURE(StartServer({}, kKeyTiming));
    // One round of five writes is about 5.3 s: every request fits within the
    // reply limit (8 s) when turns go round.
    constexpr int kWriters = 5;
    std::atomic<bool> done{false};
    std::atomic<int> dropped{0};
    std::mutex mutex;
    std::vector<int> order;  // the writer of each answered write, in turn
    double longest = 0;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            const bool kept = WriteUntilDone(kHonest, done, "writer " + std::to_string(w), [&, w](double seconds) {
                std::lock_guard<std::mutex> lock(mutex);
                order.push_back(w);
                longest = std::max(longest, seconds);
            });
            if (!kept)
                ++dropped;
        });
    }
    std::this_thread::sleep_for(14s);
    done = true;
    for (std::thread& t : writers)
        t.join();
    // No request may be dropped while a round fits the reply limit; a machine
    // so loaded that the key's writes take longer is not the case asked.
    const double round = kWriters * 14.0 / std::max<size_t>(order.size(), 1);
    if (round < 7.0) {
        EXPECT_EQ(dropped.load(), 0) << "a round took " << round << " s";
        EXPECT_LT(longest, 7.5) << "a round took " << round << " s";
    }
    EXPECT_GE(order.size(), 8u);
    // A writer's turn comes at most once per round: never twice in a row
    // while the others wait.
    for (size_t i = 1; i < order.size(); ++i)
        EXPECT_NE(order[i], order[i - 1]) << "writer " << order[i] << " served twice in a row at turn " << i;
}

TEST_F(HostileTest, RequestsOfDepartedClientsDoNotHoldTheKey) {
    ASSERT_NO_FATAL_FAILURE(StartServer({}, kKeyTiming));
    // Twenty clients each send a flash write and close at once: run, they
    // would hold the key for twenty seconds.
    for (int i = 0; i < 20; ++i) {
        RawClient c;
        LoggedIn(c);
        const std::vector<uint8_t> r = Request(hk::kCmdWriteFlash, "", kFlash, 0, 1, 76);
        ASSERT_TRUE(c.Send(r.data(), r.size()));
    }
    RawClient next;
    LoggedIn(next);
    const auto start = Clock::now();
    EXPECT_EQ(Exchange(next, Request(hk::kCmdGetModel)), HK_OK);
    // Behind the one write the key had begun, at most.
    EXPECT_LT(SecondsSince(start), 3.0);
}

// Clients asking quick questions back to back (a few milliseconds each at
// the key's timing) use up their turn by the sum of their key time, so
// another connection's flash write waits about one round, not until it is
// dropped at the reply limit.
TEST_F(HostileTest, QuickQuestionsBackToBackDoNotStarveAFlashWrite) {
    ASSERT_NO_FATAL_FAILURE(StartServer({}, kKeyTiming));
    RawClient writer;
    // The server learns that a flash write is a slow request.
    ASSERT_EQ(Exchange(LoggedIn(writer), Request(hk::kCmdWriteFlash, "", kFlash, 0, 1, 76)), HK_OK);
    std::atomic<bool> done{false};
    std::atomic<int> answers{0};
    std::vector<std::thread> askers;
    for (int i = 0; i < 3; ++i) {
        askers.emplace_back([&] {
            RawClient c;
            LoggedIn(c);
            while (!done && Exchange(c, Request(hk::kCmdGetModel)) == HK_OK)
                ++answers;
        });
    }
    for (const auto end = Clock::now() + 30s; answers.load() < 50 && Clock::now() < end;)
        std::this_thread::sleep_for(10ms);
    for (int w = 0; w < 3; ++w) {
        const auto start = Clock::now();
        EXPECT_EQ(Exchange(writer, Request(hk::kCmdWriteFlash, "", kFlash, 0, 1, 76)), HK_OK) << "write " << w;
        // A round (a quarter second of key time for each asker, and the
        // write), with room for a loaded machine.
        EXPECT_LT(SecondsSince(start), 5.0) << "write " << w;
    }
    done = true;
    for (std::thread& t : askers)
        t.join();
    EXPECT_GE(answers.load(), 50);
}

// More one-second writes than fit in the reply limit, each client writing
// bytes of its own: a write that could not end in time is not begun, so the
// key holds only writes that were answered, and the key is free for the
// next client as soon as the rest are dropped.
TEST_F(HostileTest, OnlyAnsweredWritesAreStoredAndTheKeyIsFreeAfterTheDrops) {
    ASSERT_NO_FATAL_FAILURE(StartServer({}, kKeyTiming));
    RawClient next;
    // The server learns that a flash write is a slow request.
    ASSERT_EQ(Exchange(LoggedIn(next), Request(hk::kCmdWriteFlash, "", kFlash, 0, 1, 76)), HK_OK);
    constexpr int kWriters = 11;
    std::vector<RawClient> writers(kWriters);
    for (RawClient& c : writers)
        LoggedIn(c);
    auto bytes_of = [](int w) { return std::string(76, static_cast<char>('A' + w)); };
    for (int w = 0; w < kWriters; ++w) {
        const std::vector<uint8_t> r = Request(hk::kCmdWriteFlash, "", bytes_of(w), 0, 1, 76);
        ASSERT_TRUE(writers[w].Send(r.data(), r.size()));
    }
    // The key takes them in turn: the last answer is the last write stored.
    int answered = 0, last = -1;
    for (int w = 0; w < kWriters; ++w) {
        uint8_t reply[hk::kReplySize];
        if (!writers[w].Receive(reply, sizeof reply, 15000))
            continue;  // dropped: its connection is closed
        ASSERT_EQ(ResultOf(reply), HK_OK) << "writer " << w;
        ++answered;
        last = w;
    }
    // The key's own commits make eleven writes take more than 8 s on any
    // machine.
    EXPECT_LT(answered, kWriters) << "every write fitted in the reply limit";
    const auto start = Clock::now();
    EXPECT_EQ(Exchange(next, Request(hk::kCmdGetModel)), HK_OK);
    EXPECT_LT(SecondsSince(start), 2.0) << "a dropped write still held the key";
    std::vector<uint8_t> reply;
    ASSERT_EQ(Exchange(next, Request(hk::kCmdReadFlash, "", "", 0, 1, 76), &reply), HK_OK);
    const std::string held(reinterpret_cast<const char*>(reply.data() + offsetof(hk::TKeyReply, Data)), 76);
    EXPECT_EQ(held, last < 0 ? kFlash : bytes_of(last)) << answered << " writes answered";
}

// One seat: a login that the pace holds, and that will be refused, holds no
// seat meanwhile; a correct login from elsewhere gets it.
TEST_F(HostileTest, OneSeatGoesToACorrectLoginWhileGuessesAreHeld) {
    ASSERT_NO_FATAL_FAILURE(StartServer({"--login-text", "SECRET", "--max-clients", "1"}));
    Guessers guessers(8, Host(kHost), [] { return std::string(kGuesser); });
    // The pace holds the guesses: an answer comes a second or more after
    // its request.
    for (const auto end = Clock::now() + 30s; guessers.Slowest() < 1.0 && Clock::now() < end;)
        std::this_thread::sleep_for(50ms);
    EXPECT_GE(guessers.Slowest(), 1.0);
    for (int i = 0; i < 3; ++i) {
        RawClient app;
        EXPECT_EQ(Exchange(From(app, kHonest), Request(hk::kCmdLogin, "", "SECRET")), HK_OK) << "login " << i;
        EXPECT_EQ(Exchange(app, Request(hk::kCmdGetModel)), HK_OK) << "login " << i;
        EXPECT_EQ(Exchange(app, Request(hk::kCmdLogout)), HK_OK) << "login " << i;
    }
}

// An address's guesses are forgotten once it has been quiet for the window
// (shortened here): its next wrong login is answered at the first pace.
TEST_F(HostileTest, AnAddressQuietForItsWindowIsAnsweredAtTheFirstPaceAgain) {
    ASSERT_NO_FATAL_FAILURE(StartServer({"--login-text", "SECRET"}, {"HKSERVER_TEST_GUESS_WINDOW_MS=3000"}));
    auto guess = [&] {
        RawClient c;
        const auto start = Clock::now();
        EXPECT_EQ(Exchange(From(c, kGuesser), Request(hk::kCmdLogin, "", "guess")), HK_ERR_PASSWORD);
        return SecondsSince(start);
    };
    // Five guesses on fresh connections: the address's pace reaches 1.6 s.
    double last = 0;
    for (int i = 0; i < 6; ++i)
        last = guess();
    EXPECT_GE(last, 1.0) << "the pace did not hold";
    std::this_thread::sleep_for(4s);  // the window of the test, and some
    // Its first two guesses come at the first two steps of the pace.
    EXPECT_LT(guess(), 0.5) << "an address quiet for its window is still paced";
    EXPECT_LT(guess(), 0.5) << "an address quiet for its window is still paced";
}

// Guessers on many networks at once: the server checks at most about ten
// logins a second from addresses it does not know, and writes at most its
// budget of lines; a client that has logged in before logs in at once.
TEST_F(HostileTest, RotatingGuessersAreBoundedServerWideAndAKnownClientGetsIn) {
    ASSERT_NO_FATAL_FAILURE(StartServer({"--login-text", "SECRET"}));
    {
        RawClient app;
        ASSERT_EQ(Exchange(From(app, kHonest), Request(hk::kCmdLogin, "", "SECRET")), HK_OK);
    }
    std::atomic<int> next{0};
    Guessers guessers(16, Host(kHost), [&next] {
        // Each address on a /24 of its own: 400 networks.
        const int n = next++ % 400;
        return "127." + std::to_string(100 + n / 200) + "." + std::to_string(n % 200) + ".9";
    });
    std::this_thread::sleep_for(2s);
    const int before = guessers.Answered();
    const auto start = Clock::now();
    std::this_thread::sleep_for(5s);
    const double rate = (guessers.Answered() - before) / SecondsSince(start);
    RawClient app;
    const auto login = Clock::now();
    EXPECT_EQ(Exchange(From(app, kHonest), Request(hk::kCmdLogin, "", "SECRET")), HK_OK);
    EXPECT_LT(SecondsSince(login), 1.0) << "a known client's login during the guessing";
    guessers.Stop();
    EXPECT_LE(rate, 15.0) << "wrong logins answered a second";
    // The budget (600 lines a minute) and a few lines of the start.
    EXPECT_LT(Lines(server_.Log()), 620u) << server_.Log().substr(0, 2000);
}

// Connections that never log in, many more than one address may keep
// waiting: the oldest are ended, and a client from elsewhere logs in.
TEST_F(HostileTest, ConnectionsNotLoggedInAreBoundedPerAddressOldestFirst) {
    ASSERT_NO_FATAL_FAILURE(StartServer({"--login-text", "SECRET"}));
    std::vector<RawClient> flood(100);
    for (RawClient& c : flood)
        ASSERT_TRUE(c.Connect(Host(kHost), 5656, kGuesser));
    // The first ones have made room for the last: ended by the server.
    EXPECT_TRUE(flood[0].ClosedByServer(5000));
    EXPECT_TRUE(flood[35].ClosedByServer(5000));
    // The newest are still there (answered -11).
    EXPECT_EQ(Exchange(flood[99], Request(hk::kCmdGetModel)), HK_ERR_NOT_LOGGED);
    RawClient app;
    const auto start = Clock::now();
    EXPECT_EQ(Exchange(From(app, kHonest), Request(hk::kCmdLogin, "", "SECRET")), HK_OK);
    EXPECT_LT(SecondsSince(start), 1.0);
}

// Writers that connect, send a flash write and leave after 50 ms, over and
// over, beside long-lived writers: each round's members are fixed at its
// start, so the newcomers cannot keep a round from ending and no request of
// a long-lived writer is dropped at the reply limit.
TEST_F(HostileTest, LongLivedClientsLoseNothingWhileWritersKeepReconnecting) {
    ASSERT_NO_FATAL_FAILURE(StartServer({}, kKeyTiming));
    constexpr int kLongLived = 3, kReconnecting = 6;
    std::atomic<bool> done{false};
    std::atomic<int> served{0}, dropped{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kReconnecting; ++i) {
        threads.emplace_back([&] {
            while (!done) {
                RawClient c;
                if (!c.Connect(Host(kHost), 5656, kGuesser) || Exchange(c, Request(hk::kCmdLogin)) != HK_OK)
                    continue;
                const std::vector<uint8_t> r = Request(hk::kCmdWriteFlash, "", kFlash, 0, 1, 76);
                c.Send(r.data(), r.size());
                std::this_thread::sleep_for(50ms);
            }
        });
    }
    for (int i = 0; i < kLongLived; ++i) {
        threads.emplace_back([&, i] {
            if (!WriteUntilDone(kHonest, done, "long-lived writer " + std::to_string(i), [&](double) { ++served; }))
                ++dropped;
        });
    }
    std::this_thread::sleep_for(20s);
    done = true;
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(dropped.load(), 0);
    EXPECT_GE(served.load(), kLongLived);
}

// The page's bound per address: 16 connections of one address are served
// (the 16th answers once its request is whole), the 17th is closed at once,
// and another address is served meanwhile.
TEST_F(HostileTest, SixteenPageConnectionsPerAddressAreServedTheSeventeenthIsClosed) {
    ASSERT_NO_FATAL_FAILURE(StartServer({"--status", StatusOption()}));
    const std::string head = "GET /metrics HTTP/1.0\r\n";
    std::vector<RawClient> held(16);
    for (RawClient& c : held)
        ASSERT_TRUE(From(c, kGuesser, StatusPort()).Send(head.data(), head.size()));
    // Each of the sixteen is taken up (its thread reads its request); the
    // seventeenth, tried until that is so, is closed without an answer.
    bool refused = false;
    for (const auto end = Clock::now() + 4s; !refused && Clock::now() < end;) {
        RawClient extra;
        From(extra, kGuesser, StatusPort());
        refused = extra.ClosedByServer(300);
    }
    EXPECT_TRUE(refused) << "a seventeenth page connection from one address was served";
    RawClient other;
    const std::string get = "GET /metrics HTTP/1.0\r\n\r\n";
    char status[12] = {};
    EXPECT_TRUE(From(other, kHonest, StatusPort()).Send(get.data(), get.size()));
    EXPECT_TRUE(other.Receive(status, sizeof status, 3000));
    EXPECT_EQ(std::string(status, sizeof status), "HTTP/1.1 200");
    // The sixteenth is served once its request is whole.
    char answer[12] = {};
    EXPECT_TRUE(held[15].Send("\r\n", 2));
    EXPECT_TRUE(held[15].Receive(answer, sizeof answer, 3000));
    EXPECT_EQ(std::string(answer, sizeof answer), "HTTP/1.1 200");
}

// The page holds 512 connections from all addresses together; at that bound
// the oldest is ended to make room, so a monitor that comes after a crowd of
// half-sent requests (each within its time) is still served.
TEST_F(HostileTest, AtThePagesBoundTheOldestConnectionMakesRoom) {
    ASSERT_NO_FATAL_FAILURE(StartServer({"--status", StatusOption()}));
    constexpr int kHeld = 512;
    std::vector<RawClient> held(kHeld);
    const std::string head = "GET /metrics HTTP/1.1\r\nHost: x\r\n";
    for (int i = 0; i < kHeld; ++i) {
        const std::string source = "127.0.2." + std::to_string(10 + i / 16);
        ASSERT_TRUE(held[i].Connect(Host(kHost), StatusPort(), source) && held[i].Send(head.data(), head.size()));
    }
    RawClient page;
    const std::string get = "GET /metrics HTTP/1.0\r\n\r\n";
    std::string answer;
    ASSERT_TRUE(From(page, kHonest, StatusPort()).Send(get.data(), get.size()));
    EXPECT_TRUE(page.ReceiveUntilClosed(&answer, 5000));
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 200");
    EXPECT_TRUE(held[0].ClosedByServer(1000)) << "the oldest connection is still open";
    EXPECT_NE(answer.find("\nhkserver_page_connections_cut_total 1\n"), std::string::npos) << answer.substr(0, 300);
}

// Slow clients of the status page: each sends its request a byte a second
// (under the read limits), and is opened again whenever the server cuts it.
// Each costs the page a socket and a timer only, so a monitor on another
// address gets every answer at once, and a stop ends them all.
struct PageCase {
    const char* name;
    int addresses;  // each holding 16 slow connections, the most one may hold
    bool stop;      // the server is stopped instead of asked for /metrics
    double within;  // seconds, for each answer or the stop
};

TEST_F(HostileTest, SlowPageClientsNeitherBlindThePageNorHoldUpAStop) {
    const std::vector<PageCase> cases = {
        {"metrics beside 16 slow clients from one address", 1, false, 2.0},
        {"metrics beside 16 slow clients from each of 20 addresses", 20, false, 2.0},
        {"stop beside 16 slow clients", 1, true, 5.0},
    };
    for (const PageCase& pc : cases) {
        SCOPED_TRACE(pc.name);
        ASSERT_NO_FATAL_FAILURE(StartServer({"--status", StatusOption()}));
        std::atomic<bool> done{false};
        std::atomic<int> connected{0};
        std::vector<std::thread> slow;
        for (int i = 0; i < pc.addresses * 16; ++i) {
            const std::string source = "127.0.2." + std::to_string(10 + i / 16);
            slow.emplace_back([&, source] {
                bool first = true;
                while (!done) {
                    RawClient c;
                    if (!c.Connect(Host(kHost), StatusPort(), source))
                        break;
                    const std::string head = "GET /metrics HTTP/1.1\r\nX-Slow: ";
                    c.Send(head.data(), head.size());
                    if (std::exchange(first, false))
                        ++connected;
                    for (int tenth = 0; !done; ++tenth) {
                        std::this_thread::sleep_for(100ms);
                        if (tenth % 10 == 9 && !c.Send("a", 1))
                            break;
                    }
                }
            });
        }
        for (const auto end = Clock::now() + 20s; connected < pc.addresses * 16 && Clock::now() < end;)
            std::this_thread::sleep_for(50ms);
        std::this_thread::sleep_for(1s);
        if (pc.stop) {
            const auto start = Clock::now();
            server_.Stop();
            EXPECT_LT(SecondsSince(start), pc.within);
        } else {
            // Several times over 6 s: the slow clients are cut at their limits
            // and come back meanwhile.
            for (int i = 0; i < 6; ++i) {
                RawClient page;
                const std::string get = "GET /metrics HTTP/1.0\r\n\r\n";
                char status[12] = {};
                const auto start = Clock::now();
                EXPECT_TRUE(From(page, kHonest, StatusPort()).Send(get.data(), get.size()));
                EXPECT_TRUE(page.Receive(status, sizeof status, 30000));
                EXPECT_EQ(std::string(status, sizeof status), "HTTP/1.1 200");
                EXPECT_LT(SecondsSince(start), pc.within) << "answer " << i + 1;
                std::this_thread::sleep_for(1s);
            }
        }
        done = true;
        for (std::thread& t : slow)
            t.join();
        server_.Kill();
    }
}

}  // namespace
}  // namespace hktest
