// The connections of hkserver and what they share: the seats, and what the
// server remembers of each client address (its wrong guesses, its seats, its
// log lines).  Runs on the server's one network thread, like the
// connections it holds.
#pragma once

#include <chrono>
#include <map>
#include <memory>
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

    // Wrong login texts and passwords are counted per address.  From an
    // address with any in the last kGuessWindow, login and key requests go
    // one at a time: each gets the next turn, the refusal delay (doubling
    // with the address's count, at most 1.6 s) after the last one, so
    // guessing on many connections at once is as slow as on one.  Returns
    // when the request may go on, or nullopt-like time_point::max() when its
    // turn is too far off (the connection is ended unanswered).
    Clock::time_point GuessTurn(const asio::ip::address& from);
    void WrongGuess(const asio::ip::address& from);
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
    struct Address {
        int connections = 0;
        int seats = 0;
        unsigned guesses = 0;  // wrong ones within the window
        Clock::time_point last_guess;
        Clock::time_point next_turn;
        RepeatedLines lines;  // connect and close lines of this address
        explicit Address(const std::string& source);
    };
    struct Entry {
        std::weak_ptr<Connection> connection;
        asio::ip::address from;
        bool seated = false;
    };
    Address& At(const asio::ip::address& from);

    const int max_clients_, max_per_address_;
    StatusBoard* board_;
    std::map<const Connection*, Entry> connections_;
    std::map<asio::ip::address, Address> addresses_;
    int seated_ = 0;
    bool stopping_ = false;
};

// An address as the server shows and keys it: IPv4-mapped IPv6 as IPv4.
asio::ip::address Unmapped(const asio::ip::address& a);
// ADDRESS:PORT, IPv6 in brackets ([::1]:54466).
std::string EndpointName(const asio::ip::address& a, unsigned short port);

}  // namespace hk::server
