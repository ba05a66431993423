// The operations on a key attached to this machine: one function per
// exported operation, with the same arguments and result codes.  They keep no
// state between calls and know nothing of the exports or of the server side,
// so the hybrid libraries and a key server serve a key through the same
// functions.  One caller at a time.
//
// Outputs are written only on success, with two exceptions: get_model leaves
// the empty text when the model code could not be read, and do_arithmetic
// leaves 0 in *result when the key's answer did not arrive.  Output and
// byte-input pointers are never null: the exports refuse a null one before
// any form runs, and the key server passes its record fields.  A null text is
// the empty text.
//
// Buffers: 18 bytes for the model name, 9 for the ID and batch code, 51 for
// osign (no terminator added), 76 for the signature (75 on a range-mode key),
// 76 for the flash, and `length` bytes for parts of blocks, extended blocks,
// signature and flash; a start of 0 moves the whole sign or flash area.
#pragma once

#include <cstdint>

#include "operation_table.h"

namespace hk::local {

int32_t login(const char* login_text);
int32_t logout();
HK_OPERATIONS(HK_DECLARE_OPERATION)

}  // namespace hk::local
