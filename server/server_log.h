// hkserver's log: one line per event on standard error, each beginning
// "hkserver: ".  What one source repeats is summed up rather than written
// line by line, so that a client cannot fill the disk through the log.
#pragma once

#include <chrono>
#include <string>

namespace hk::server {

void Log(const std::string& line);

// Lines that clients cause (connects, closes, refusals, failed requests and
// the summaries of these) share a server-wide budget besides the per-source
// summing up below: at most kClientLinesPerMinute a minute, however many
// addresses take part; the rest are counted and told as one line when the
// minute is over.  About 40 KB a minute at most.
constexpr int kClientLinesPerMinute = 600;
void ClientLog(const std::string& line);
// Writes the count left out in a minute that has ended (called now and then,
// so the count goes out even when no client line follows).
void FlushClientLog();

// Lines of one kind from one source (the failures of one connection, the
// refusals of a flood): the first `first` of each period are written (as
// client lines, within the server-wide budget), the rest only counted.  The count goes out as one line, "N more like
// this <source>", with the first line of the next period or on Flush.
class RepeatedLines {
public:
    using Clock = std::chrono::steady_clock;

    RepeatedLines(std::string source, int first, std::chrono::seconds period)
        : source_(std::move(source)), first_(first), period_(period) {}

    // Writes `line`, or counts it.  True when it was written.
    bool Line(const std::string& line);
    // Writes the count of the lines held back, if there are any.
    void Flush();
    // Lines held back and not yet reported.
    long Held() const { return held_; }
    // When the current period ends (the moment a held count is due).
    Clock::time_point PeriodEnd() const { return start_ + period_; }

private:
    const std::string source_;
    const int first_;
    const std::chrono::seconds period_;
    Clock::time_point start_{};
    int written_ = 0;
    long held_ = 0;
};

}  // namespace hk::server
