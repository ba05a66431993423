// The key's data areas: the key session, the area lookup in KeyConfig's
// tables, typed reads and writes of one area or part of one, the password
// checks, the model names, the local login and the presence probe.  Knows
// areas and encodings, not report layouts.
#pragma once

#include <cstdint>

#include "area_tables.h"
#include "key_config.h"
#include "key_transfer.h"

namespace hk {

// No transfer moves more bytes than this.
constexpr int32_t kAreaBufferSize = 512;

// Staging of the area routines: what a read brings from the key and what a
// write sends, before the bytes become a text, bytes or a number.
struct AreaStaging {
    uint8_t read[kAreaBufferSize];
    uint8_t write[kAreaBufferSize];
};

// One operation's hold on the key, and the one owner of its opening and
// closing above the transport:
// - Open() waits OpenDelay, rewinds discovery and opens the first matching
//   key; the destructor closes it, on every path, so the password check, the
//   transfers and the arithmetic of one operation run on one open of the key
//   and nothing is left open after it.
// - After a failed transfer the session gives the key up, so the rest of the
//   operation fails at once and no answer of a broken exchange is left queued
//   for the next open.  Below it the transport has already closed the key when
//   a report was not written or did not arrive (TransferOutcome::key_closed);
//   the session closes it only otherwise.
// - State across calls lives in two named records, not here: the discovery
//   cursor, the family and the page in KeyConfig (a byte-exact record, so the
//   next operation's open continues the walk and a family-1 key is not
//   switched to a page it already streams), and the handles and report
//   buffers in LocalKey.  The session owns only what lasts one operation:
//   the staging of its area reads and writes.
class KeySession {
public:
    KeySession() = default;
    KeySession(const KeySession&) = delete;
    KeySession& operator=(const KeySession&) = delete;
    ~KeySession();

    // 1 with the key open, or -1 (no key).
    int32_t Open();

    // The transfers on the session's key (see key_transfer.h), with their
    // library result codes.
    int32_t FixedRead(uint8_t* buffer, int32_t address, int32_t length);
    int32_t FixedWrite(const uint8_t* buffer, int32_t address, int32_t length);
    int32_t FamilyRead(uint8_t* buffer, int32_t address, int32_t length);
    int32_t FamilyWrite(const uint8_t* buffer, int32_t address, int32_t length);
    int32_t Arithmetic(int32_t* result, int32_t first, int32_t second, int32_t op);

    // Gives the key up after a failed transfer, unless the transport has
    // closed it already; returns the transfer's result code.
    int32_t Settle(TransferOutcome outcome);

    // The area routines' staging, zeroed by them at the start of every call.
    AreaStaging& Staging() { return staging_; }

private:
    KeyLink link_{LocalKey, KeyConfig};
    AreaStaging staging_{};
};

// The area routines and the checks below work on the key of an open session.

// Reads area `code`: index 0 the whole area, index >= 1 a part of it starting
// at that position (for word areas: the word at that index), `count` bytes
// for a part of a text or byte area.  Texts and bytes go to `buffer`, byte and
// word areas to *value; the other may be null.  An area absent on this key
// (length 0) returns 1 and moves nothing.  A part that does not lie inside
// its area, a null destination or a code outside 1..34 returns 0.
int32_t area_read(KeySession& key, int32_t code, uint8_t* buffer, int32_t* value, int32_t index, int32_t count);

// Writes area `code` the same way: a text (null: empty) or bytes from
// `buffer`, or `value` for byte and word areas.
int32_t area_write(KeySession& key, int32_t code, const uint8_t* buffer, int32_t value, int32_t index, int32_t count);

// 1 when `password` (null: empty) equals the stored read or write password,
// -3 on a mismatch, or the failure of reading it.
int32_t check_read_password(KeySession& key, const char* password);
int32_t check_write_password(KeySession& key, const char* password);

// Reads the key's model code and writes its name into `buffer` (18 bytes
// hold the longest).  The buffer holds the empty text when the read fails.
int32_t model_name(KeySession& key, char* buffer);

// The operations that need no session of their own.
// 1 when a key is attached, else -1; a session of its own, closed again.
int32_t key_probe();
// Opens and closes the key, then waits OpenDelay: 1, or -1 without a key.
int32_t local_login(const char* text);

// Length of area `code` in the table that a key matched like the last one
// found would use (0: absent), before any key is opened.
int32_t AreaLengthForLastKey(int32_t code);

}  // namespace hk
