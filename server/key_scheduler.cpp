#include "key_scheduler.h"

#include <algorithm>
#include <chrono>

namespace hk::server {

struct KeyScheduler::Account {
    double charged_until = 0;  // where the account's key time so far ends in the shared time
    double last_cost = 0;      // seconds its last request held the key
    bool measured = false;     // last_cost holds a request of its own
};

KeyScheduler::KeyScheduler() : thread_([this] { Run(); }) {}

KeyScheduler::~KeyScheduler() {
    Stop();
}

std::shared_ptr<KeyScheduler::Account> KeyScheduler::NewAccount() {
    return std::make_shared<Account>();
}

void KeyScheduler::Post(const std::shared_ptr<Account>& account, std::function<void()> work) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Time an account left unused while others worked is not saved up.
    const double start = std::max(now_, account->charged_until);
    const double estimate = account->measured ? account->last_cost : mean_cost_;
    waiting_.emplace(std::make_pair(start + estimate, arrivals_++), Job{start, account, std::move(work)});
    wake_.notify_one();
}

void KeyScheduler::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        wake_.notify_one();
    }
    if (thread_.joinable())
        thread_.join();
}

double KeyScheduler::BusySeconds() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return busy_seconds_;
}

void KeyScheduler::Run() {
    using Clock = std::chrono::steady_clock;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
        if (waiting_.empty())
            return;
        Job job = std::move(waiting_.begin()->second);
        waiting_.erase(waiting_.begin());
        now_ = std::max(now_, job.start);
        lock.unlock();
        const Clock::time_point began = Clock::now();
        job.work();
        const double cost = std::chrono::duration<double>(Clock::now() - began).count();
        job.work = nullptr;  // whatever it holds goes before the lock is taken again
        lock.lock();
        job.account->charged_until = job.start + cost;
        job.account->last_cost = cost;
        job.account->measured = true;
        busy_seconds_ += cost;
        mean_cost_ += (cost - mean_cost_) / 8;
        // With nobody waiting the shared time catches up with the work done,
        // so the next arrival does not start behind it.
        if (waiting_.empty())
            now_ = std::max(now_, job.account->charged_until);
    }
}

}  // namespace hk::server
