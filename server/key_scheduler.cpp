#include "key_scheduler.h"

#include <algorithm>
#include <chrono>

namespace hk::server {

namespace {
// A turn's worth of key time: one flash or sign write uses it up; some fifty
// quick requests fit in it.
constexpr double kTurnSeconds = 0.25;
// An operation that usually takes the key less than this is a quick one.
constexpr double kQuickSeconds = 0.025;
// Connections that join a round already begun, for quick requests only, and
// the key time each may use in it: a client's first question waits for the
// request with the key, not for a round, yet arrivals cannot keep a round
// from ending (at most kGuestsPerRound * kGuestSeconds more per round).
constexpr int kGuestsPerRound = 16;
constexpr double kGuestSeconds = 0.05;
constexpr uint64_t kNoRound = ~uint64_t{0};
}  // namespace

struct KeyScheduler::Account {
    bool placed = false;           // it has had a request placed
    uint64_t round = 0;            // the round of the account's next request at the earliest
    uint64_t guest_of = kNoRound;  // the round it joined as a guest
    double used = 0;               // key time used in that round
    bool serving = false;          // one of its requests has the key
};

KeyScheduler::KeyScheduler() : thread_([this] { Run(); }) {}

KeyScheduler::~KeyScheduler() {
    Stop();
}

std::shared_ptr<KeyScheduler::Account> KeyScheduler::NewAccount() {
    return std::make_shared<Account>();
}

KeyScheduler::Ticket KeyScheduler::Post(const std::shared_ptr<Account>& account,
                                        int32_t kind,
                                        Work work,
                                        std::chrono::steady_clock::time_point deadline) {
    std::lock_guard<std::mutex> lock(mutex_);
    const Ticket ticket = ++arrivals_;
    Job job{0, kind, deadline, account, std::move(work)};
    // A request that comes while the account's last one still has the key (a
    // client can read its answer before the key's thread has taken the time)
    // is placed once that time is counted, so it cannot slip into the round
    // it has just used.
    if (account->serving)
        parked_.emplace(ticket, std::move(job));
    else
        Place(ticket, std::move(job));
    return ticket;
}

void KeyScheduler::Place(Ticket ticket, Job job) {
    Account& account = *job.account;
    // Two classes, not the cost itself: requests of the same kind keep their
    // order of arrival however their recent times wander.
    const auto usual = usual_cost_.find(job.kind);
    const bool quick = usual == usual_cost_.end() || usual->second < kQuickSeconds;
    if (guests_round_ != round_) {
        guests_round_ = round_;
        guests_ = 0;
    }
    // New to the key, or back after the rounds have moved on: not a member of
    // the round being served.  A turn left unused while others worked is not
    // saved up.
    if (!account.placed || account.round < round_) {
        account.placed = true;
        account.used = 0;
        if (quick && guests_ < kGuestsPerRound) {
            ++guests_;
            account.round = round_;
            account.guest_of = round_;
            account.used = kTurnSeconds - kGuestSeconds;
        } else {
            account.round = round_ + 1;
        }
    }
    // A guest asks only quick questions in the round it joined.
    if (!quick && account.guest_of == account.round && account.round == round_) {
        account.round = round_ + 1;
        account.used = 0;
    }
    job.round = account.round;
    const Order order{job.round, quick ? 0 : 1, ticket};
    waiting_.emplace(order, std::move(job));
    orders_.emplace(ticket, order);
    wake_.notify_one();
}

bool KeyScheduler::Withdraw(Ticket ticket) {
    Work gone;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto p = parked_.find(ticket);
        if (p != parked_.end()) {
            gone = std::move(p->second.work);
            parked_.erase(p);
            return true;
        }
        const auto o = orders_.find(ticket);
        if (o == orders_.end())
            return false;
        const auto w = waiting_.find(o->second);
        gone = std::move(w->second.work);
        waiting_.erase(w);
        orders_.erase(o);
    }
    return true;
}

bool KeyScheduler::Stop(std::chrono::milliseconds grace) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        stopping_ = true;
        wake_.notify_one();
        if (!thread_.joinable())
            return finished_;
        const bool done = grace == std::chrono::milliseconds::max()
                              ? (finished_changed_.wait(lock, [this] { return finished_; }), true)
                              : finished_changed_.wait_for(lock, grace, [this] { return finished_; });
        if (!done) {
            thread_.detach();
            return false;
        }
    }
    thread_.join();
    return true;
}

double KeyScheduler::BusySeconds() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return busy_seconds_;
}

double KeyScheduler::CurrentSeconds() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (running_since_ == std::chrono::steady_clock::time_point{})
        return 0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - running_since_).count();
}

void KeyScheduler::Run() {
    using Clock = std::chrono::steady_clock;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
        if (waiting_.empty()) {
            // Nothing can be parked here: parking needs a request with the key.
            finished_ = true;
            finished_changed_.notify_all();
            return;
        }
        Job job = std::move(waiting_.begin()->second);
        orders_.erase(std::get<2>(waiting_.begin()->first));
        waiting_.erase(waiting_.begin());
        const auto known = usual_cost_.find(job.kind);
        const double expected = known == usual_cost_.end() ? 0 : known->second;
        if (Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(expected)) >
            job.deadline) {
            lock.unlock();
            // Its connection's own deadline answers for it; what the work
            // holds goes back to its owner's thread.
            job.work(false);
            job.work = nullptr;
            lock.lock();
            continue;
        }
        round_ = std::max(round_, job.round);
        job.account->serving = true;
        const Clock::time_point began = Clock::now();
        running_since_ = began;
        lock.unlock();
        job.work(true);
        const double cost = std::chrono::duration<double>(Clock::now() - began).count();
        job.work = nullptr;  // whatever it holds goes before the lock is taken again
        lock.lock();
        running_since_ = {};
        busy_seconds_ += cost;
        const auto usual = usual_cost_.emplace(job.kind, cost).first;
        usual->second += (cost - usual->second) / 4;
        // The account's next request is placed by what it has used of its
        // turn in the round it was served in.
        Account& account = *job.account;
        if (account.round <= job.round) {
            account.round = job.round;
            account.used += cost;
            if (account.used >= kTurnSeconds) {
                account.round = job.round + 1;
                account.used = 0;
            }
        }
        account.serving = false;
        for (auto p = parked_.begin(); p != parked_.end();) {
            if (p->second.account.get() == &account) {
                Place(p->first, std::move(p->second));
                p = parked_.erase(p);
            } else {
                ++p;
            }
        }
    }
}

}  // namespace hk::server
