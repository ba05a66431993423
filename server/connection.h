// One client connection of hkserver: it owns its socket, its record buffer
// and its timer, and keeps itself alive through the handlers it has pending.
// Its life is one state (Stage); every stage has a deadline, so no client
// holds anything by stopping halfway.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// After a standard header: Asio picks its handler allocator from the library's
// configuration, and every file of the server must pick the same one.
#define ASIO_STANDALONE
#include <asio.hpp>

#include "key_side.h"
#include "request_handler.h"
#include "server_log.h"
#include "status_board.h"

namespace hk::server {

class ConnectionManager;

namespace limits {
using namespace std::chrono_literals;
// A connection must log in this soon after it connects, or it is ended: one
// that has not logged in holds no seat, only a descriptor.  Long enough for
// ten wrong login texts with their delays (about 11 s).
constexpr std::chrono::seconds kLogin{15};
// A client gets its reply within this time or loses its connection, so its
// own ten-second wait never runs out on a live connection.  The request is
// dropped (withdrawn if the key has not begun it).
constexpr std::chrono::seconds kReply{8};
// A stopping server waits at most this long for the answer to a request
// that is with the key, so a key that stops answering cannot hold up a stop.
constexpr std::chrono::seconds kStopWait{2};
// A record whose first byte has arrived must be complete within this time.
constexpr std::chrono::seconds kRecord{5};
// A reply must be taken by the client within this time: one that sends and
// never reads would otherwise hold its seat for ever once the socket's
// buffers are full.
constexpr std::chrono::seconds kReplyTake{5};
// A refused client's connection, and one that has given its seat back,
// ends after this at the latest.
constexpr std::chrono::seconds kLinger{5};
// Wrong login texts and passwords on one connection: each answer comes later
// than the last (100 ms, doubling, at most 1.6 s), and the answer to the
// tenth ends the connection.
constexpr std::chrono::milliseconds kFirstRefusalDelay{100};
constexpr std::chrono::milliseconds kLongestRefusalDelay{1600};
constexpr unsigned kRefusalsPerConnection = 10;
// An address's wrong guesses count for this long after the last one.
constexpr std::chrono::seconds kGuessWindow{60};
// A request of a guessing address whose turn is further off than this is
// not checked at all: its connection ends unanswered.  It bounds the
// server-wide queue of login checks too: at kServerCheckInterval apart, at
// most 50 logins of addresses not known to be good wait, none longer than 5 s.
constexpr std::chrono::seconds kLongestGuessWait{5};
// While guesses are being made, login checks of addresses not known to be
// good go through one server-wide turn: 10 a second, whatever the number of
// addresses guessing.
constexpr std::chrono::milliseconds kServerCheckInterval{100};
// An address that logged in with the login text is known to be good this
// long (unless it guesses): its logins skip the server-wide turn.  At most
// kKnownGoodAddresses are remembered.
constexpr std::chrono::hours kKnownGoodWindow{24};
constexpr size_t kKnownGoodAddresses = 65536;
// Connections that have not logged in, per address and per network (IPv4
// /24, IPv6 /64); server-wide, see MaxWaitingConnections().  At a bound the
// oldest of that scope is ended.  Honest clients log in at once, so only a
// flood comes near these.
constexpr size_t kWaitingPerAddress = 64;
constexpr size_t kWaitingPerNetwork = 256;
// A connection's failed requests, an address's connect and close lines: the
// first few of each period are logged, the rest counted.
constexpr int kLoggedFailures = 5;
constexpr int kLoggedConnections = 10;
constexpr std::chrono::seconds kLogPeriod{60};
}  // namespace limits

// What every connection works with.
struct ConnectionContext {
    const LoginPolicy& login;
    std::chrono::seconds idle_timeout;  // 0: none
    KeySide& key;
    ConnectionManager& manager;
    StatusBoard* board;  // null without a status page
};

class Connection : public std::enable_shared_from_this<Connection> {
public:
    using Clock = std::chrono::steady_clock;

    // Where a connection is in its life.  Only kWithKey outlives a stop.
    enum class Stage {
        kAwaitingRequest,  // between requests: the login deadline or the idle timeout runs
        kReadingRecord,    // a record has begun
        kHeld,             // its request waits for its address's turn, or its refusal is held back
        kWithKey,          // its request is queued for the key or running
        kReplying,         // the reply is going out
        kLeaving,          // the seat is given back; waits for the client to close
        kClosed,
    };

    Connection(asio::ip::tcp::socket socket,
               const ConnectionContext& context,
               asio::ip::address from,
               std::string name);

    void Start();
    // Stopping the server: a connection whose request is with the key is
    // answered first if the key answers soon (limits::kStopWait), then ends.
    void Stop();
    // Ends a connection that has not logged in, to make room for a newer one.
    void Shed(const std::string& why);
    Stage stage() const { return stage_; }

private:
    void AwaitRequest();
    void ReadRest();
    void ReadPart(size_t from, size_t count, const char* closed, void (Connection::*then)());
    void Dispatch();
    void RunOnKey();
    void WatchForDeparture();
    void OnReply(const ReplyRecord& reply);
    void ShowServed(int32_t result);
    void WriteReply();
    void Leave(const std::string& why);
    void Drain();
    void Close(const std::string& why);
    // The one timer: `then` runs at `at` unless the stage has changed or the
    // timer has been set again meanwhile.
    void At(Clock::time_point at, std::function<void()> then);
    void Deadline(Clock::duration after, CloseReason reason, const std::string& why);

    asio::ip::tcp::socket socket_;
    asio::steady_timer timer_;
    const ConnectionContext& context_;
    const asio::ip::address from_;
    const std::string name_;
    const uint64_t board_id_;
    Clock::time_point login_by_;  // the login deadline while not logged in
    std::shared_ptr<KeyScheduler::Account> account_;
    Stage stage_ = Stage::kAwaitingRequest;
    ConnectionState state_;  // logged in or not; the seat is the manager's to count
    KeyScheduler::Ticket ticket_ = 0;
    Clock::time_point dispatched_;
    RequestRecord request_{};
    int32_t command_ = 0;  // of the request being served
    ReplyRecord reply_{};
    std::string leaving_;  // why the connection is ending
    unsigned requests_ = 0;
    unsigned refusals_ = 0;  // answers -3 on this connection
    RepeatedLines failures_;
};

}  // namespace hk::server
