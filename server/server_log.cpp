#include "server_log.h"

#include <iostream>

namespace hk::server {

void Log(const std::string& line) {
    std::cerr << "hkserver: " << line << std::endl;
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
        Log(line);
        return true;
    }
    ++held_;
    return false;
}

void RepeatedLines::Flush() {
    if (held_ == 0)
        return;
    Log(std::to_string(held_) + " more like this " + source_);
    held_ = 0;
}

}  // namespace hk::server
