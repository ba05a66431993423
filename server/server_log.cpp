#include "server_log.h"

#include <iostream>
#include <mutex>

namespace hk::server {
namespace {

// The server-wide budget of client lines: the current minute and what it
// has written and left out.
struct ClientBudget {
    std::mutex mutex;
    RepeatedLines::Clock::time_point start{};
    int written = 0;
    long left_out = 0;

    // Under the mutex: a minute that has ended gives its count, and a new
    // one begins.
    void Roll(RepeatedLines::Clock::time_point now) {
        if (now - start < std::chrono::minutes(1))
            return;
        if (left_out > 0)
            Log(std::to_string(left_out) + " more lines caused by clients in the last minute were left out (at most " +
                std::to_string(kClientLinesPerMinute) + " a minute)");
        start = now;
        written = 0;
        left_out = 0;
    }
};

ClientBudget& Budget() {
    static ClientBudget budget;
    return budget;
}

}  // namespace

void Log(const std::string& line) {
    std::cerr << "hkserver: " << line << std::endl;
}

void ClientLog(const std::string& line) {
    ClientBudget& b = Budget();
    std::lock_guard<std::mutex> lock(b.mutex);
    b.Roll(RepeatedLines::Clock::now());
    if (b.written < kClientLinesPerMinute) {
        ++b.written;
        Log(line);
    } else {
        ++b.left_out;
    }
}

void FlushClientLog() {
    ClientBudget& b = Budget();
    std::lock_guard<std::mutex> lock(b.mutex);
    b.Roll(RepeatedLines::Clock::now());
}

bool RepeatedLines::Line(const std::string& line) {
    const Clock::time_point now = Clock::now();
    if (written_ == 0 || now >= PeriodEnd()) {
        Flush();
        start_ = now;
        written_ = 0;
    }
    if (written_ < first_) {
        ++written_;
        ClientLog(line);
        return true;
    }
    ++held_;
    return false;
}

void RepeatedLines::Flush() {
    if (held_ == 0)
        return;
    ClientLog(std::to_string(held_) + " more like this " + source_);
    held_ = 0;
}

}  // namespace hk::server
