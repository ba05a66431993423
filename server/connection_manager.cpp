/*
 * Keeps the server's table of open connections and its records of each client address and network,
 * and from them decides seats, shedding and the pacing of guesses. Add puts a new connection into
 * three waiting lists (server, network, address), first ending the oldest of any list that is
 * full. TakeSeat moves it out of those lists into a seat, and Remove undoes both and logs its
 * close. WrongGuess counts guesses in the Pace records; GuessTurn reads them to hand out each
 * request's turn and books the next turn ahead. Tidy forgets idle records once their guesses are
 * older than the window.
 */
#include "connection_manager.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "connection.h"
#include "process_limits.h"
#include "status_board.h"

namespace hk::server {

// Addresses are keyed unmapped, so a client reaching the server over IPv4 and over IPv4-mapped
// IPv6 shares one record and one set of limits.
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

namespace {

using Clock = std::chrono::steady_clock;

// The network an address is counted in: its IPv4 /24 or IPv6 /64.
asio::ip::address NetworkKey(const asio::ip::address& a) {
    if (a.is_v4())
        return asio::ip::address_v4(a.to_v4().to_uint() & 0xFFFFFF00u);
    asio::ip::address_v6::bytes_type bytes = a.to_v6().to_bytes();
    // Zeroing bytes 8 to 15 keeps the first 64 bits, the /64.
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return asio::ip::address_v6(bytes);
}

// How long guesses are remembered.  The test build may shorten it, so that
// a test sees an address forgiven without waiting a minute.
Clock::duration GuessWindow() {
#ifdef HK_SERVER_TEST_HOOKS
    // Read once, on first use; without the variable the real window holds.
    static const Clock::duration window = [] {
        const char* ms = std::getenv("HKSERVER_TEST_GUESS_WINDOW_MS");
        return ms != nullptr ? Clock::duration(std::chrono::milliseconds(std::atol(ms)))
                             : Clock::duration(limits::kGuessWindow);
    }();
    return window;
#else
    return limits::kGuessWindow;
#endif
}

}  // namespace

ConnectionManager::Address::Address(const std::string& source)
    : lines("from " + source, limits::kLoggedConnections, limits::kLogPeriod) {}

ConnectionManager::ConnectionManager(int max_clients, int max_per_address, StatusBoard* board)
    : max_clients_(max_clients),
      max_per_address_(max_per_address),
      board_(board),
      max_waiting_(static_cast<size_t>(MaxWaitingConnections())) {}

ConnectionManager::Address& ConnectionManager::At(const asio::ip::address& from) {
    auto it = addresses_.find(from);
    // Creates the record on first sight, so callers such as Remove and StopWaiting always get one;
    // KnownGood and GuessTurn use find instead so that they create nothing.
    if (it == addresses_.end())
        it = addresses_.emplace(from, Address(from.to_string())).first;
    return it->second;
}

ConnectionManager::Network& ConnectionManager::NetworkOf(const asio::ip::address& from) {
    // operator[] likewise creates the network's record on first use.
    return networks_[NetworkKey(from)];
}

void ConnectionManager::Add(const std::shared_ptr<Connection>& c,
                            const asio::ip::address& from,
                            const std::string& name) {
    // The unmapped key is stored in the entry, so Remove and StopWaiting later find the same
    // records that Add used.
    const asio::ip::address key = Unmapped(from);
    Address& a = At(key);
    Network& n = NetworkOf(key);
    // Room first: the oldest connection not logged in of each full scope
    // goes.
    ShedOldest(a.waiting, limits::kWaitingPerAddress, "address");
    ShedOldest(n.waiting, limits::kWaitingPerNetwork, "network");
    ShedOldest(waiting_, max_waiting_, "server");
    Entry& e = connections_[c.get()];
    e.connection = c;
    e.from = key;
    e.waiting = true;
    // The iterators are kept so StopWaiting can erase in constant time; std::list iterators stay
    // valid while other elements are erased.
    e.in_server = waiting_.insert(waiting_.end(), c.get());
    e.in_network = n.waiting.insert(n.waiting.end(), c.get());
    e.in_address = a.waiting.insert(a.waiting.end(), c.get());
    ++a.connections;
    // A client that connects thousands of times is summed up, not logged
    // line by line.
    a.lines.Line("connected " + name + " (" + std::to_string(connections_.size()) + " open)");
}

void ConnectionManager::ShedOldest(Waiting& list, size_t cap, const char* scope) {
    // The loop needs Shed to take the oldest out of `list` before it returns; otherwise the same
    // connection would be found again.
    while (list.size() >= cap && !list.empty()) {
        const auto it = connections_.find(list.front());
        std::shared_ptr<Connection> oldest;
        if (it != connections_.end())
            oldest = it->second.connection.lock();
        if (!oldest) {  // gone without its Remove: cannot happen, but never loop on it
            list.pop_front();
            continue;
        }
        if (board_ != nullptr)
            board_->Count(Event::kWaitingShed);
        oldest->Shed(std::string("shed: too many connections not logged in from its ") + scope);
    }
}

void ConnectionManager::StopWaiting(Entry& e) {
    if (!e.waiting)
        return;
    e.waiting = false;
    // Guarded by e.waiting, so the stored iterators are never erased twice.
    waiting_.erase(e.in_server);
    NetworkOf(e.from).waiting.erase(e.in_network);
    At(e.from).waiting.erase(e.in_address);
}

void ConnectionManager::Remove(Connection* c, const std::string& closing_line, bool ordinary) {
    const auto it = connections_.find(c);
    if (it == connections_.end())
        return;
    // The seat and waiting lists are released before the entry is erased, so the counts never
    // refer to a gone connection.
    if (it->second.seated)
        GiveBackSeat(c);
    StopWaiting(it->second);
    Address& a = At(it->second.from);
    // This count keeps the address from being forgotten by Tidy while it has open connections.
    --a.connections;
    // What the server ended is always told (within the log's budget); a
    // client's own close is summed up with its connects.
    if (ordinary)
        a.lines.Line(closing_line);
    else
        ClientLog(closing_line);
    connections_.erase(it);
}

ConnectionManager::Seat ConnectionManager::TakeSeat(Connection* c) {
    const auto it = connections_.find(c);
    // An unknown connection is refused as if all seats were taken.
    if (it == connections_.end())
        return Seat::kAllTaken;
    // A second call for a seated connection counts nothing twice.
    if (it->second.seated)
        return Seat::kTaken;
    if (SeatsFull())
        return Seat::kAllTaken;
    Address& a = At(it->second.from);
    // The server-wide check comes first, so a full server answers kAllTaken even when the address
    // is full too.
    if (max_per_address_ > 0 && a.seats >= max_per_address_)
        return Seat::kAddressFull;
    it->second.seated = true;
    // Once seated, a connection leaves the waiting lists and can no longer be shed.
    StopWaiting(it->second);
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
    // Example: 1 refusal gives 100 ms, 3 give 400 ms, 5 give 1600 ms, and 6 would give 3200 ms but
    // are capped at 1600 ms. The shift is capped at 16, so large counts never overflow it.
    return std::min<Clock::duration>(limits::kFirstRefusalDelay * (1u << std::min(refusals - 1, 16u)),
                                     limits::kLongestRefusalDelay);
}

// The pace's next turn, or `now` when it has no guesses in the window (and
// is forgotten).
ConnectionManager::Clock::time_point ConnectionManager::Turn(Pace& pace, Clock::time_point now) {
    // A count that is stale is reset here, so the pace starts afresh.
    if (pace.guesses == 0 || now - pace.last_guess > GuessWindow()) {
        pace.guesses = 0;
        return now;
    }
    return std::max(now, pace.next_turn);
}

void ConnectionManager::Count(Pace& pace, Clock::time_point now) {
    // Count resets a stale count before adding, and next_turn never moves back. Example: a first
    // guess at t sets next_turn to t+100 ms; a second within the window sets it to at least t2+200
    // ms.
    if (now - pace.last_guess > GuessWindow())
        pace.guesses = 0;
    ++pace.guesses;
    pace.last_guess = now;
    pace.next_turn = std::max(pace.next_turn, now + RefusalDelay(pace.guesses));
}

bool ConnectionManager::KnownGood(const asio::ip::address& key, Clock::time_point now) const {
    const auto good = good_.find(key);
    if (good == good_.end() || now - good->second > limits::kKnownGoodWindow)
        return false;
    const auto a = addresses_.find(key);
    // Good only if no guess has come since the good login; an address with no record counts as
    // good.
    return a == addresses_.end() || a->second.pace.guesses == 0 || a->second.pace.last_guess < good->second;
}

ConnectionManager::Clock::time_point ConnectionManager::GuessTurn(const asio::ip::address& from, bool login_check) {
    const Clock::time_point now = Clock::now();
    const asio::ip::address key = Unmapped(from);
    const bool good = KnownGood(key, now);
    Pace* address = nullptr;
    if (const auto a = addresses_.find(key); a != addresses_.end())
        address = &a->second.pace;
    Pace* network = nullptr;
    // A known-good address skips its network's pace; its own pace always applies.
    if (const auto n = networks_.find(NetworkKey(key)); n != networks_.end() && !good)
        network = &n->second.pace;
    const bool server =
        login_check && !good && last_guess_ != Clock::time_point{} && now - last_guess_ <= GuessWindow();
    Clock::time_point turn = now;
    if (address != nullptr)
        turn = std::max(turn, Turn(*address, now));
    if (network != nullptr)
        turn = std::max(turn, Turn(*network, now));
    // The server-wide turns are slots kServerCheckInterval wide; a check
    // takes the first free one at or after its address's and network's turn,
    // so a guess held far ahead by its own pace keeps no one else waiting.
    const auto width = std::chrono::duration_cast<Clock::duration>(limits::kServerCheckInterval);
    // Rounds up to the next slot boundary: with 100 ms slots, a turn at 250 ms gets slot 3 (300
    // ms), while one at exactly 300 ms stays in slot 3.
    auto slot_of = [width](Clock::time_point t) { return (t.time_since_epoch() + width - Clock::duration(1)) / width; };
    int64_t slot = 0;
    if (server) {
        // Slots older than the one before now can no longer be chosen, so they are dropped to keep
        // the set small.
        server_slots_.erase(server_slots_.begin(), server_slots_.lower_bound(slot_of(now) - 1));
        slot = slot_of(turn);
        while (server_slots_.count(slot) != 0)
            ++slot;
        turn = std::max(turn, Clock::time_point(slot * width));
    }
    // A turn that is too far off books nothing, neither paces nor slot, so a request ended
    // unanswered holds up no later request.
    if (turn - now > limits::kLongestGuessWait)
        return Clock::time_point::max();
    // The next turn counts from this granted turn. Example: 3 guesses and a turn at now put the
    // next request 400 ms later.
    if (address != nullptr && address->guesses > 0)
        address->next_turn = turn + RefusalDelay(address->guesses);
    if (network != nullptr && network->guesses > 0)
        network->next_turn = turn + RefusalDelay(network->guesses);
    if (server)
        server_slots_.insert(slot);
    if (turn > now && board_ != nullptr)
        board_->Count(Event::kGuessHeld);
    return turn;
}

void ConnectionManager::WrongGuess(const asio::ip::address& from) {
    const asio::ip::address key = Unmapped(from);
    const Clock::time_point now = Clock::now();
    // Both the address and its network are counted; At creates the address record if it is new.
    Count(At(key).pace, now);
    Count(NetworkOf(key).pace, now);
    // Switches on the server-wide turns for login checks during the guess window.
    last_guess_ = now;
}

void ConnectionManager::GoodLogin(const asio::ip::address& from) {
    const asio::ip::address key = Unmapped(from);
    // Once the table is full, new addresses are not added, but addresses already in it are still
    // refreshed.
    if (good_.size() < limits::kKnownGoodAddresses || good_.count(key) != 0)
        good_[key] = Clock::now();
}

void ConnectionManager::StopAll() {
    stopping_ = true;
    // Connections remove themselves as they close; stop them from a copy.
    std::vector<std::shared_ptr<Connection>> open;
    // Strong pointers are collected first, which keeps each connection alive through its own Stop
    // even when that Stop removes its entry.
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
        // A record whose Pace has never guessed has a default last_guess, so it goes as soon as
        // its connections reach zero.
        const bool forgotten = it->second.connections == 0 && now - it->second.pace.last_guess > GuessWindow();
        it = forgotten ? addresses_.erase(it) : std::next(it);
    }
    for (auto it = networks_.begin(); it != networks_.end();) {
        // A network is kept only while it has waiting connections or recent guesses; seated
        // connections do not keep it.
        const bool forgotten = it->second.waiting.empty() && now - it->second.pace.last_guess > GuessWindow();
        it = forgotten ? networks_.erase(it) : std::next(it);
    }
    for (auto it = good_.begin(); it != good_.end();)
        it = now - it->second > limits::kKnownGoodWindow ? good_.erase(it) : std::next(it);
    FlushClientLog();
}

}  // namespace hk::server
