// The hybrid dispatch: every operation goes to its network form or to the
// key attached to this machine, as KeyConfig.NetworkMode says.  hk_login
// tries the key server first and falls back to the local key.
#pragma once

#include <cstdint>

#include "operation_table.h"

namespace hk::hybrid {

int32_t login(const char* login_text);
int32_t logout();
HK_OPERATIONS(HK_DECLARE_OPERATION)

}  // namespace hk::hybrid
