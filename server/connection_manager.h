// The connections of hkserver and what they share: the seats, and what the
// server remembers of each client address (its wrong guesses, its seats, its
// log lines).  Runs on the server's one network thread, like the
// connections it holds.
#pragma once

#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>

#define ASIO_STANDALONE
#include <asio/ip/address.hpp>

#include "server_log.h"

namespace hk::server {

class Connection;
class StatusBoard;

class ConnectionManager {
public:
    using Clock = std::chrono::steady_clock;

    // `max_clients`, `max_per_address`: 0 for no limit.
    ConnectionManager(int max_clients, int max_per_address, StatusBoard* board);

    void Add(const std::shared_ptr<Connection>& c, const asio::ip::address& from, const std::string& name);
    // `ordinary`: the client closed or logged out.
    // Connections that have not logged in are bounded per address, per
    // network and server-wide (see limits): at a bound, the oldest such
    // connection of that scope is ended to make room, so a flood cannot keep
    // a newer, honest client from logging in.
    void Remove(Connection* c, const std::string& closing_line, bool ordinary);
    size_t Open() const { return connections_.size(); }

    // Seats are held by logged-in connections only: one that has not logged
    // in holds none, whatever it sends.
    bool SeatsFull() const { return max_clients_ > 0 && seated_ >= max_clients_; }
    enum class Seat { kTaken, kAllTaken, kAddressFull };
    Seat TakeSeat(Connection* c);
    void GiveBackSeat(Connection* c);
    int MaxClients() const { return max_clients_; }
    int MaxPerAddress() const { return max_per_address_; }

    // Wrong login texts and passwords are counted per address and per
    // network (IPv4 /24, IPv6 /64: one machine can take many addresses).
    // From an address or network with any in the last kGuessWindow, login
    // and key requests go one at a time: each gets the next turn, the
    // refusal delay (doubling with the count, at most 1.6 s) after the last
    // one, so guessing on many connections or addresses at once is as slow
    // as on one.  Besides, while any address has guessed in the last
    // kGuessWindow, the login checks of addresses not known to be good share
    // server-wide turns, kServerCheckInterval apart (10 a second).  An
    // address is known to be good for kKnownGoodWindow after a login with the
    // login text, unless it has guessed since: its logins skip the network's
    // and the server's turns (its own still holds).  The turn is taken before
    // the text or password is looked at, so an answer's time tells nothing.
    // Returns when the request may go on, or time_point::max() when its turn
    // is further off than kLongestGuessWait (the connection is ended
    // unanswered).  `login_check`: a login with a login text configured.
    Clock::time_point GuessTurn(const asio::ip::address& from, bool login_check);
    void WrongGuess(const asio::ip::address& from);
    // A login with the login text succeeded from `from`.
    void GoodLogin(const asio::ip::address& from);
    // How long a connection's own refusal answer is held after `refusals` on
    // it (0.1 s doubling to 1.6 s).
    static Clock::duration RefusalDelay(unsigned refusals);

    // Stopping: every connection is ended but one whose request is with the
    // key, which is answered first.
    void StopAll();
    bool Stopping() const { return stopping_; }
    // Held log lines out, stale addresses forgotten (called now and then).
    void Tidy();

private:
    // The guessing of an address or a network.
    struct Pace {
        unsigned guesses = 0;  // wrong ones within the window
        Clock::time_point last_guess;
        Clock::time_point next_turn;
    };
    // Connections not logged in, oldest first: of the server, of a network,
    // of an address.
    using Waiting = std::list<Connection*>;
    struct Address {
        int connections = 0;
        int seats = 0;
        Pace pace;
        Waiting waiting;
        RepeatedLines lines;  // connect and close lines of this address
        explicit Address(const std::string& source);
    };
    struct Network {
        Pace pace;
        Waiting waiting;
    };
    struct Entry {
        std::weak_ptr<Connection> connection;
        asio::ip::address from;
        bool seated = false;
        bool waiting = false;  // in the three waiting lists
        Waiting::iterator in_server, in_network, in_address;
    };
    Address& At(const asio::ip::address& from);
    Network& NetworkOf(const asio::ip::address& from);
    // Takes `c` out of the waiting lists (it logged in, or it is closing).
    void StopWaiting(Entry& e);
    // The oldest connection in `list` is ended when `list` is at `cap`.
    void ShedOldest(Waiting& list, size_t cap, const char* scope);
    bool KnownGood(const asio::ip::address& key, Clock::time_point now) const;
    Clock::time_point Turn(Pace& pace, Clock::time_point now);
    static void Count(Pace& pace, Clock::time_point now);

    const int max_clients_, max_per_address_;
    StatusBoard* board_;
    std::map<const Connection*, Entry> connections_;
    std::map<asio::ip::address, Address> addresses_;
    std::map<asio::ip::address, Network> networks_;
    std::map<asio::ip::address, Clock::time_point> good_;  // last login with the login text
    Waiting waiting_;
    size_t max_waiting_;              // not logged in, server-wide
    Clock::time_point last_guess_;    // from any address
    std::set<int64_t> server_slots_;  // the server-wide turns taken, by number
    int seated_ = 0;
    bool stopping_ = false;
};

// An address as the server shows and keys it: IPv4-mapped IPv6 as IPv4.
asio::ip::address Unmapped(const asio::ip::address& a);
// ADDRESS:PORT, IPv6 in brackets ([::1]:54466).
std::string EndpointName(const asio::ip::address& a, unsigned short port);

}  // namespace hk::server
