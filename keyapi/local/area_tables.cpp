/*
 * Translates between area or model codes and table entries, names and block limits, for keys
 * matched in range mode or otherwise. AreaOf first swaps the model, ID and batch codes for their
 * range-mode alternates through AreaCodeOf, then looks the result up in KeyConfig; AreaLength
 * reads that entry's length. ModelName and ModelOfName translate between codes and two name
 * tables, whose index offsets (1 and 5) must stay in step with their range checks.
 */
#include "area_tables.h"

#include <cstring>

namespace hk {
namespace {

constexpr const char* kConfiguredNames[] = {
    "HK-vKEY",    "HK_sKEY",    "HK-uKEY",    "HK_vKEY2",    "HK-sKEY2",    "HK_uKEY2",
    "HK-NetvKEY", "HK_NetsKEY", "HK-NetuKEY", "HK_NetvKEY2", "HK-NetsKEY2", "HK_NetuKEY2",
};  // codes 1..12
constexpr const char* kRangeNames[] = {
    "tessaril-USB",     "tessaril-NetUSB", "tessaril-USB",     "tessaril-NetUSB", "tessaril-USB2",
    "tessaril-NetUSB2", "tessaril-USB3",   "tessaril-NetUSB3", "tessaril-USB3T",  "tessaril-NetUSB3T",
};  // codes 5..14

}  // namespace

int32_t AreaCodeOf(int32_t code, bool range) {
    if (!range)
        return code;
    switch (code) {
        case acModel:
            return acAltModel;
        case acId:
            return acAltId;
        case acBatch:
            return acAltBatch;
        default:
            return code;
    }
}

const TAreaEntry* AreaOf(int32_t code, bool range) {
    code = AreaCodeOf(code, range);
    // The third argument is true only in range mode for a code of 11 or more, taken after the
    // replacement.
    return AreaEntry(KeyConfig, code, code >= 11 && range);
}

int32_t AreaLength(int32_t code, bool range) {
    const TAreaEntry* entry = AreaOf(code, range);
    return entry != nullptr ? entry->Length : 0;
}

const char* ModelName(int32_t model, bool range) {
    if (!range)
        return model >= 1 && model <= 12 ? kConfiguredNames[model - 1] : "Unknown";
    // Range codes start at 5, so model 7 reads kRangeNames[2].
    return model >= 5 && model <= 14 ? kRangeNames[model - 5] : "Unknown";
}

bool ModelOfName(const char* name, int32_t* code, bool* range) {
    // Range names repeat (the same name for two codes): the first code is as
    // good as any, since the areas do not depend on it.
    for (int32_t c = 1; c <= 12; ++c) {
        if (std::strcmp(name, kConfiguredNames[c - 1]) == 0) {
            *code = c;
            *range = false;
            return true;
        }
    }
    // Configured names are tried first, so a name that appeared in both tables would come back
    // with range false.
    for (int32_t c = 5; c <= 14; ++c) {
        if (std::strcmp(name, kRangeNames[c - 5]) == 0) {
            *code = c;
            *range = true;
            return true;
        }
    }
    return false;
}

bool HasExtendedBlocks(int32_t model) {
    return (model >= 4 && model <= 6) || (model >= 10 && model <= 12);
}

int32_t BlockReach(int32_t block) {
    if (block == 1 || block == 2)
        return 100;
    if (block == 3 || block == 4)
        return 75;
    // Any other number, including 0 or a negative one, reaches no position.
    return 0;
}

}  // namespace hk
