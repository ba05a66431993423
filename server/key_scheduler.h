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
// connection ahead of it.  So each connection is charged the key time its
// requests took, and the waiting request that would finish first if every
// connection had had only its share of the key's time goes next (weighted
// fair queuing, with a connection's last request as the estimate of the
// next).  A quick request therefore waits for the one request already with
// the key, however many busy connections there are; busy connections take
// turns among themselves.  A connection that has been idle starts level with
// the others, not ahead by the time it left unused; a new one is taken for
// an average client until its first request has been measured, so coming
// back on a new connection does not jump the queue.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace hk::server {

class KeyScheduler {
public:
    // The key time of one connection, or of the server's own looks at the
    // key.  Opaque; kept alive by the requests queued on it.
    struct Account;

    KeyScheduler();
    ~KeyScheduler();
    KeyScheduler(const KeyScheduler&) = delete;
    KeyScheduler& operator=(const KeyScheduler&) = delete;

    std::shared_ptr<Account> NewAccount();
    // Queues `work` to run on the key's thread, charged to `account`.  Any
    // thread.
    void Post(const std::shared_ptr<Account>& account, std::function<void()> work);
    // Runs what is queued, then ends the thread.
    void Stop();
    // Key time used since the start, in seconds.
    double BusySeconds() const;

private:
    struct Job {
        double start;  // the account's place in the key's time when queued
        std::shared_ptr<Account> account;
        std::function<void()> work;
    };
    void Run();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    // By estimated finish in the shared time, then by arrival.
    std::map<std::pair<double, uint64_t>, Job> waiting_;
    uint64_t arrivals_ = 0;
    double now_ = 0;        // the shared time: the start of the request last taken up
    double mean_cost_ = 0;  // recent key time per request
    double busy_seconds_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace hk::server
