// The network form of every operation: fills the request record from the
// arguments, sends it, and copies the reply's output on result 1.  Shared by
// the network builds' exports and by the hybrid dispatch.
#pragma once

#include <cstdint>

#include "operation_table.h"

namespace hk::net {

int32_t login(const char* login_text);
int32_t logout();
HK_OPERATIONS(HK_DECLARE_OPERATION)

}  // namespace hk::net
