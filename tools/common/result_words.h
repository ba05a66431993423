// The meaning of a result code in a few words, for people reading a tool's
// output or the key server's status page.
#pragma once

namespace hk {

// "success", "wrong password", ...; "result of the key server" for a code
// outside hkapi.h.
const char* ResultWords(int result);

}  // namespace hk
