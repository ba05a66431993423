// The thread that owns the key, and the order in which the connections
// waiting for it are served.
//
// Every key operation runs on this one thread, one after the other, so
// read-modify-write operations of different clients never interleave, and a
// slow key never holds up accepting and reading.
//
// The key is shared in rounds.  In each round every connection with a request
// waiting gets the key until it has used a turn's worth of key time
// (kTurnSeconds) or has nothing more to ask; one that has used its turn waits
// for the next round.  Within a round quick requests (of a kind that usually
// takes the key under 25 ms) go first, then the others, each class in order
// of arrival.  So busy connections take turns in a fixed order, each at most
// once a round.
//
// A round's members are fixed when it begins: the connections with a request
// placed in it by then.  A connection that arrives during a round (new, or
// back after the rounds have moved on) waits for the next one, so however
// many connections keep arriving, every round ends and a request waits at
// most one round.  The one exception keeps a client's first quick question
// from waiting a whole round: up to 16 arrivals a round may join it as
// guests, for quick requests only and 50 ms of key time, so a client of
// quick requests is served after the request already with the key, and
// arrivals lengthen a round by a bounded amount at most.  A request
// withdrawn before its turn (its client has gone) never runs and is counted.
//
// A key can stop answering in the middle of a request (a backend whose wait
// is not bounded, a driver that never returns): the thread is then stuck in
// that request.  Nothing else waits for it: connections have their own
// deadlines, the status page asks how long the request has held the key, and
// Stop gives up on the thread after its grace period.
#pragma once

#include <chrono>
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

    // Called once on the key's thread: with true to do its work, or with
    // false when it is skipped (below), so that it can hand what it holds
    // back to its owner's thread instead of releasing it here.
    using Work = std::function<void(bool run)>;

    std::shared_ptr<Account> NewAccount();
    // Queues `work` to run on the key's thread, charged to `account`.  Any
    // thread.  The ticket withdraws it.
    // `kind` names what the work does (the operation code): its usual key
    // time is learnt per kind.
    // Work that could not end by `deadline` (its usual time from now) is not
    // begun: its client has given up on it by then, and the key's time goes
    // to requests that can still be answered.
    Ticket Post(const std::shared_ptr<Account>& account,
                int32_t kind,
                Work work,
                std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());
    // Takes back work that has not started; true when it will never run.
    // The work is destroyed on the calling thread, outside the lock.
    bool Withdraw(Ticket ticket);
    // Runs what is queued, then ends the thread, waiting at most `grace`.
    // False when the thread is still inside a request by then: it is left
    // running, and this scheduler (with whatever its queued work uses) must
    // then outlive it, that is, never be destroyed.
    bool Stop(std::chrono::milliseconds grace = std::chrono::milliseconds::max());
    // Key time used since the start, in seconds.
    double BusySeconds() const;
    // How long the request now on the key has had it, in seconds; 0 while
    // the key is idle.
    double CurrentSeconds() const;

private:
    struct Job {
        uint64_t round;
        int32_t kind;
        std::chrono::steady_clock::time_point deadline;
        std::shared_ptr<Account> account;
        Work work;
    };
    void Run();
    void Place(Ticket ticket, Job job);  // under the lock

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    // By round, then quick (0) before slow (1), then arrival (the ticket).
    using Order = std::tuple<uint64_t, int, Ticket>;
    std::map<Order, Job> waiting_;
    std::map<Ticket, Order> orders_;        // the key of each waiting job in waiting_
    std::map<Ticket, Job> parked_;          // jobs of accounts whose last request has the key
    std::map<int32_t, double> usual_cost_;  // recent key time per kind
    Ticket arrivals_ = 0;
    uint64_t round_ = 0;         // the round being served
    uint64_t guests_round_ = 0;  // the round whose guests are counted
    int guests_ = 0;
    double busy_seconds_ = 0;
    std::chrono::steady_clock::time_point running_since_{};  // of the request on the key; epoch: none
    bool stopping_ = false;
    bool finished_ = false;  // the thread has left Run
    std::condition_variable finished_changed_;
    std::thread thread_;
};

}  // namespace hk::server
