#include "connection_manager.h"

#include <algorithm>
#include <sstream>
#include <vector>

#include "connection.h"
#include "status_board.h"

namespace hk::server {

asio::ip::address Unmapped(const asio::ip::address& a) {
    if (a.is_v6() && a.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
    return a;
}

std::string EndpointName(const asio::ip::address& a, unsigned short port) {
    const asio::ip::address shown = Unmapped(a);
    std::ostringstream s;
    if (shown.is_v6())
        s << "[" << shown.to_string() << "]:" << port;
    else
        s << shown.to_string() << ":" << port;
    return s.str();
}

ConnectionManager::Address::Address(const std::string& source)
    : lines("from " + source, limits::kLoggedConnections, limits::kLogPeriod) {}

ConnectionManager::ConnectionManager(int max_clients, int max_per_address, StatusBoard* board)
    : max_clients_(max_clients), max_per_address_(max_per_address), board_(board) {}

ConnectionManager::Address& ConnectionManager::At(const asio::ip::address& from) {
    auto it = addresses_.find(from);
    if (it == addresses_.end())
        it = addresses_.emplace(from, Address(from.to_string())).first;
    return it->second;
}

void ConnectionManager::Add(const std::shared_ptr<Connection>& c,
                            const asio::ip::address& from,
                            const std::string& name) {
    const asio::ip::address key = Unmapped(from);
    connections_.emplace(c.get(), Entry{c, key, false});
    Address& a = At(key);
    ++a.connections;
    // A client that connects thousands of times is summed up, not logged
    // line by line.
    a.lines.Line("connected " + name + " (" + std::to_string(connections_.size()) + " open)");
}

void ConnectionManager::Remove(Connection* c, const std::string& closing_line, bool ordinary) {
    const auto it = connections_.find(c);
    if (it == connections_.end())
        return;
    if (it->second.seated)
        GiveBackSeat(c);
    Address& a = At(it->second.from);
    --a.connections;
    // What the server ended is always told; a client's own close is summed up
    // with its connects.
    if (ordinary)
        a.lines.Line(closing_line);
    else
        Log(closing_line);
    connections_.erase(it);
}

ConnectionManager::Seat ConnectionManager::TakeSeat(Connection* c) {
    const auto it = connections_.find(c);
    if (it == connections_.end())
        return Seat::kAllTaken;
    if (it->second.seated)
        return Seat::kTaken;
    if (SeatsFull())
        return Seat::kAllTaken;
    Address& a = At(it->second.from);
    if (max_per_address_ > 0 && a.seats >= max_per_address_)
        return Seat::kAddressFull;
    it->second.seated = true;
    ++a.seats;
    ++seated_;
    return Seat::kTaken;
}

void ConnectionManager::GiveBackSeat(Connection* c) {
    const auto it = connections_.find(c);
    if (it == connections_.end() || !it->second.seated)
        return;
    it->second.seated = false;
    --At(it->second.from).seats;
    --seated_;
}

ConnectionManager::Clock::duration ConnectionManager::RefusalDelay(unsigned refusals) {
    if (refusals == 0)
        return Clock::duration::zero();
    return std::min<Clock::duration>(limits::kFirstRefusalDelay * (1u << std::min(refusals - 1, 16u)),
                                     limits::kLongestRefusalDelay);
}

ConnectionManager::Clock::time_point ConnectionManager::GuessTurn(const asio::ip::address& from) {
    const Clock::time_point now = Clock::now();
    const auto it = addresses_.find(Unmapped(from));
    if (it == addresses_.end())
        return now;
    Address& a = it->second;
    if (a.guesses == 0 || now - a.last_guess > limits::kGuessWindow) {
        a.guesses = 0;
        return now;
    }
    const Clock::time_point turn = std::max(now, a.next_turn);
    if (turn - now > limits::kLongestGuessWait)
        return Clock::time_point::max();
    a.next_turn = turn + RefusalDelay(a.guesses);
    if (turn > now && board_ != nullptr)
        board_->Count(Event::kGuessHeld);
    return turn;
}

void ConnectionManager::WrongGuess(const asio::ip::address& from) {
    Address& a = At(Unmapped(from));
    const Clock::time_point now = Clock::now();
    if (now - a.last_guess > limits::kGuessWindow)
        a.guesses = 0;
    ++a.guesses;
    a.last_guess = now;
    a.next_turn = std::max(a.next_turn, now + RefusalDelay(a.guesses));
}

void ConnectionManager::StopAll() {
    stopping_ = true;
    // Connections remove themselves as they close; stop them from a copy.
    std::vector<std::shared_ptr<Connection>> open;
    for (const auto& entry : connections_)
        if (auto c = entry.second.connection.lock())
            open.push_back(std::move(c));
    for (const auto& c : open)
        c->Stop();
    Tidy();
}

void ConnectionManager::Tidy() {
    const Clock::time_point now = Clock::now();
    for (auto it = addresses_.begin(); it != addresses_.end();) {
        it->second.lines.Flush();
        const bool forgotten = it->second.connections == 0 && now - it->second.last_guess > limits::kGuessWindow;
        it = forgotten ? addresses_.erase(it) : std::next(it);
    }
}

}  // namespace hk::server
