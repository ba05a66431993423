#include "process_limits.h"

#include <algorithm>

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace hk::server {

OpenFiles RaiseOpenFilesLimit() {
    OpenFiles files;
#ifndef _WIN32
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return files;
    files.before = files.limit = limit.rlim_cur;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        // An unlimited hard limit still stops at the kernel's nr_open, whose
        // default is 2^20.
        raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? rlim_t{1} << 20 : limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            files.limit = raised.rlim_cur;
    }
#endif
    return files;
}

int DefaultSeats(const OpenFiles& files) {
    if (files.limit == 0)
        return kDefaultSeatsWithoutLimit;
    const uint64_t seats =
        files.limit > 2 * kReservedDescriptors ? files.limit - kReservedDescriptors : files.limit / 2;
    return static_cast<int>(std::clamp<uint64_t>(seats, 1, kMaxSeats));
}

uint64_t MaxWaitingConnections() {
#ifndef _WIN32
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        return std::max<uint64_t>(limit.rlim_cur / 4, kWaitingAtLeast);
#endif
    return kWaitingWithoutLimit;
}

std::string Describe(const OpenFiles& files) {
    if (files.limit == 0)
        return "open files: no per-process limit";
    std::string text = "open files: " + std::to_string(files.limit);
    if (files.limit != files.before)
        text += " (raised from " + std::to_string(files.before) + ")";
    return text;
}

}  // namespace hk::server
