// The key's data areas: the area lookup in KeyConfig's tables, typed reads
// and writes of one area or part of one, the key open step, the password
// checks, the model names, the local login and the presence probe.  Knows
// areas and encodings, not report layouts.
#pragma once

#include <cstdint>

#include "key_config.h"

namespace hk {

// No transfer moves more bytes than this.
constexpr int32_t kAreaBufferSize = 512;

// Reads area `code`: index 0 the whole area, index >= 1 a part of it starting
// at that position (for word areas: the word at that index), `count` bytes
// for a part of a text or byte area.  Texts and bytes go to `buffer`, byte and
// word areas to *value; the other may be null.  On success with close_after
// the key is closed; on failure it is closed already.  An area absent on this
// key (length 0) returns 1 and moves nothing.  A part that does not lie
// inside its area, a null destination or a code outside 1..34 returns 0 and
// closes the key.
int32_t area_read(int32_t code, uint8_t* buffer, int32_t* value, int32_t index, int32_t count, bool close_after);

// Writes area `code` the same way: a text (null: empty) or bytes from
// `buffer`, or `value` for byte and word areas.  With close_after the key is
// closed whether or not the write succeeded.
int32_t area_write(int32_t code, const uint8_t* buffer, int32_t value, int32_t index, int32_t count, bool close_after);

// Rewinds discovery and leaves the first matching key open.
bool key_open();
// Waits OpenDelay, then key_open: 1 with the key open, or -1.
int32_t key_acquire();
// 1 when a key is attached, else -1; the key is closed either way.
int32_t key_probe();

// 1 with the key left open when `password` (null: empty) equals the stored
// read or write password; else a failure with the key closed (-3 on a
// mismatch).
int32_t check_read_password(const char* password);
int32_t check_write_password(const char* password);

// Reads the open key's model code and writes its name into `buffer` (18
// bytes hold the longest).  The buffer holds the empty text when the read
// fails.  The key stays open on success.
int32_t model_name(char* buffer);

// Opens and closes the key, then waits OpenDelay: 1, or -1 without a key.
int32_t local_login(const char* text);

// Length of area `code` in the table that a key matched like the last one
// found would use (0: absent), before any key is opened.
int32_t AreaLengthForLastKey(int32_t code);

}  // namespace hk
