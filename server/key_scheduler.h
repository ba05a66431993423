// The thread that owns the key, and the order in which the connections
// waiting for it are served.
//
// Every key operation runs on this one thread, one after the other, so
// read-modify-write operations of different clients never interleave, and a
// slow key never holds up accepting and reading.
//
// Connections share the key's time, not turns.  A 76-byte flash write holds
// the key for about a second, a model-name read for a few milliseconds; in
// turns, a client of quick requests would wait a second for every busy
// connection ahead of it.  The rule (start-time fair queuing): the key goes
// next to the waiting request of the connection that has used the least key
// time; a connection that had nothing waiting (new, or back from a pause)
// comes back level with the request last given the key, saving up no unused
// time and put behind no one who has used less; among equals the operation
// that usually takes the key least goes first, then the earlier request.
// Each connection has at most one request waiting, so busy connections take
// turns, a turn at most once per round, and a quick request waits for the one
// request already with the key, even beside busy clients that reconnect.  A request withdrawn before its
// turn (its client has gone) never runs and is counted.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <utility>

namespace hk::server {

class KeyScheduler {
public:
    // The key time of one connection, or of the server's own looks at the
    // key.  Opaque; kept alive by the requests queued on it.
    struct Account;
    using Ticket = uint64_t;

    KeyScheduler();
    ~KeyScheduler();
    KeyScheduler(const KeyScheduler&) = delete;
    KeyScheduler& operator=(const KeyScheduler&) = delete;

    std::shared_ptr<Account> NewAccount();
    // Queues `work` to run on the key's thread, charged to `account`.  Any
    // thread.  The ticket withdraws it.
    // `kind` names what the work does (the operation code): its usual key
    // time is learnt per kind.
    Ticket Post(const std::shared_ptr<Account>& account, int32_t kind, std::function<void()> work);
    // Takes back work that has not started; true when it will never run.
    // The work is destroyed on the calling thread, outside the lock.
    bool Withdraw(Ticket ticket);
    // Runs what is queued, then ends the thread.
    void Stop();
    // Key time used since the start, in seconds.
    double BusySeconds() const;
    // Requests withdrawn before their turn since the start.
    uint64_t Withdrawn() const;

private:
    struct Job {
        double start;  // the account's place in the key's time when queued
        int32_t kind;
        std::shared_ptr<Account> account;
        std::function<void()> work;
    };
    void Run();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    // By start in the shared time, then the usual cost of the kind, then
    // arrival (the ticket).
    using Order = std::tuple<double, double, Ticket>;
    std::map<Order, Job> waiting_;
    std::map<Ticket, Order> orders_;        // the key of each waiting job in waiting_
    std::map<int32_t, double> usual_cost_;  // recent key time per kind
    Ticket arrivals_ = 0;
    double now_ = 0;  // the shared time: the start of the request last given the key
    double busy_seconds_ = 0;
    uint64_t withdrawn_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace hk::server
