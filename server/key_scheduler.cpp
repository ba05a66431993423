#include "key_scheduler.h"

#include <algorithm>
#include <chrono>

namespace hk::server {

struct KeyScheduler::Account {
    double used_until = 0;  // where the account's key time so far ends in the shared time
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
                                        std::function<void()> work) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Time an account left unused while others worked is not saved up.
    const double start = std::max(now_, account->used_until);
    const auto usual = usual_cost_.find(kind);
    const Ticket ticket = ++arrivals_;
    const Order order{start, usual == usual_cost_.end() ? 0 : usual->second, ticket};
    waiting_.emplace(order, Job{start, kind, account, std::move(work)});
    orders_.emplace(ticket, order);
    wake_.notify_one();
    return ticket;
}

bool KeyScheduler::Withdraw(Ticket ticket) {
    std::function<void()> gone;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto o = orders_.find(ticket);
        if (o == orders_.end())
            return false;
        const auto w = waiting_.find(o->second);
        gone = std::move(w->second.work);
        waiting_.erase(w);
        orders_.erase(o);
        ++withdrawn_;
    }
    return true;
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

uint64_t KeyScheduler::Withdrawn() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return withdrawn_;
}

void KeyScheduler::Run() {
    using Clock = std::chrono::steady_clock;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
        if (waiting_.empty())
            return;
        Job job = std::move(waiting_.begin()->second);
        orders_.erase(std::get<2>(waiting_.begin()->first));
        waiting_.erase(waiting_.begin());
        now_ = std::max(now_, job.start);
        lock.unlock();
        const Clock::time_point began = Clock::now();
        job.work();
        const double cost = std::chrono::duration<double>(Clock::now() - began).count();
        job.work = nullptr;  // whatever it holds goes before the lock is taken again
        lock.lock();
        job.account->used_until = job.start + cost;
        busy_seconds_ += cost;
        const auto usual = usual_cost_.emplace(job.kind, cost).first;
        usual->second += (cost - usual->second) / 4;
    }
}

}  // namespace hk::server
