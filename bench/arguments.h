// The benchmarks' optional numeric arguments, parsed by the kit's one number
// parser: a value that is not a whole number in range is refused, not read as
// 0 or cut at its first bad character.
#pragma once

#include <cstdio>
#include <string>
#include <type_traits>

#include "text_parse.h"

namespace hkbench {

// argv[index] as a number in [low, high], or `fallback` when it is not given.
// False, after saying why, for a value that is given and does not fit.
template <typename T>
bool OptionalNumber(int argc, char** argv, int index, const char* name, T low, T high, T fallback, T* value) {
    if (argc <= index) {
        *value = fallback;
        return true;
    }
    bool ok = false;
    if constexpr (std::is_floating_point_v<T>) {
        double v = 0;
        ok = hk::ParseNumber(argv[index], low, high, &v);
        *value = static_cast<T>(v);
    } else {
        long long v = 0;
        ok = hk::ParseInteger(argv[index], low, high, &v);
        *value = static_cast<T>(v);
    }
    if (!ok)
        std::fprintf(stderr, "%s must be a number from %s to %s\n", name, std::to_string(low).c_str(),
                     std::to_string(high).c_str());
    return ok;
}

}  // namespace hkbench
