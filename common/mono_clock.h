// Milliseconds on a clock that never goes back.
#pragma once

#include <cstdint>

namespace hk {

// A wait's limit is measured on this clock and on nothing else.  The
// reply-stream fuzz harness gives its own definition, so this stays a
// function of its own file.
int64_t MonotonicMs();

}  // namespace hk
