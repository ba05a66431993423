// What the configuration record's area tables and the key's model codes say,
// without a key: where an area lies on a key of either matching mode, the
// model names, which models hold the extended blocks and how far the
// operations reach into a data block.  The key session (key_areas) reads
// areas by these rules; the key tools and hkvkey link these alone (the
// hk_area_tables library), with no HID code.
#pragma once

#include <cstdint>

#include "key_config.h"

namespace hk {

// The code area `code` has on a key matched in range mode (`range`): such a
// key keeps its model, ID and batch code elsewhere.  Other codes stay.
int32_t AreaCodeOf(int32_t code, bool range);

// The table entry of area `code` (before that replacement) on a key matched
// in range mode or in the other modes, or nullptr when the table has none.
const TAreaEntry* AreaOf(int32_t code, bool range);

// Its length (0: absent on such a key, or no entry).
int32_t AreaLength(int32_t code, bool range);

// The name of model code `model` on a key matched in either mode, "Unknown"
// for codes without one.
const char* ModelName(int32_t model, bool range);

// The model code and the matching mode that a name from ModelName stands for.
// False for "Unknown" and any other text, leaving both as they were.
bool ModelOfName(const char* name, int32_t* code, bool* range);

// True for the models whose keys hold the extended blocks.
bool HasExtendedBlocks(int32_t model);

// Positions 1..BlockReach(block) of data block `block` are what read_block
// and write_block reach; 0 for a number that names no block.
int32_t BlockReach(int32_t block);

}  // namespace hk
