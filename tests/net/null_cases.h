// Every operation that takes an output or a byte input, called with that
// pointer null.  Each build must refuse every one with 0 before anything is
// sent or the key is touched, whatever start and length say (a start of 0
// moves a whole area on a local key, so a length of 0 needs a buffer too).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "hk_library.h"

namespace hktest {

struct NullCase {
    std::string name;
    std::function<int(hk::HkLibrary&)> call;
};

inline std::vector<NullCase> NullPointerCases() {
    using L = hk::HkLibrary;
    std::vector<NullCase> cases = {
        {"get_model", [](L& l) { return l.hk_get_model(nullptr); }},
        {"get_id", [](L& l) { return l.hk_get_id(nullptr, "p"); }},
        {"get_batch", [](L& l) { return l.hk_get_batch(nullptr, "p"); }},
        {"get_sign", [](L& l) { return l.hk_get_sign(nullptr, "p"); }},
        {"set_sign", [](L& l) { return l.hk_set_sign(nullptr, "p"); }},
        {"get_osign", [](L& l) { return l.hk_get_osign(nullptr, "p"); }},
        {"read_word", [](L& l) { return l.hk_read_word(nullptr, "p", 1, 1); }},
        {"get_count", [](L& l) { return l.hk_get_count(nullptr, "p"); }},
        {"do_arithmetic", [](L& l) { return l.hk_do_arithmetic(nullptr, 1, 2, 3); }},
    };
    // The operations that move part of an area, each with a part inside the
    // area, with the whole area (start 0) and nothing to move, and with a
    // negative length.
    const std::vector<std::pair<std::string, std::function<int(L&, int, int)>>> parts = {
        {"read_sign", [](L& l, int s, int n) { return l.hk_read_sign(nullptr, "p", s, n); }},
        {"write_sign", [](L& l, int s, int n) { return l.hk_write_sign(nullptr, "p", s, n); }},
        {"read_block", [](L& l, int s, int n) { return l.hk_read_block(nullptr, "p", 1, s, n); }},
        {"write_block", [](L& l, int s, int n) { return l.hk_write_block(nullptr, "p", 1, s, n); }},
        {"read_flash", [](L& l, int s, int n) { return l.hk_read_flash(nullptr, s, n); }},
        {"write_flash", [](L& l, int s, int n) { return l.hk_write_flash(nullptr, s, n); }},
        {"read_eblock", [](L& l, int s, int n) { return l.hk_read_eblock(nullptr, "p", 1, s, n); }},
        {"write_eblock", [](L& l, int s, int n) { return l.hk_write_eblock(nullptr, "p", 1, s, n); }},
    };
    const std::vector<std::pair<int, int>> ranges = {{1, 4}, {0, 0}, {0, -5}};
    for (const auto& [name, call] : parts) {
        for (const auto& [start, length] : ranges) {
            cases.push_back({name + "(" + std::to_string(start) + ", " + std::to_string(length) + ")",
                             [call = call, start = start, length = length](L& l) { return call(l, start, length); }});
        }
    }
    return cases;
}

}  // namespace hktest
