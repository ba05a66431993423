// The result codes of the 29 operations in words, from one place for every
// program that shows them (hkcli, the demo, the key tools, the
// key server's status page).
#pragma once

#include <string>

namespace hk {

// "success", "wrong password", ...; "result of the key server" for a code
// the libraries do not define.
const char* ResultWords(int result);
// "1 success", "-3 wrong password", ...
std::string DescribeResult(int result);

// What a program says when a key is plugged in at `path` but this user may not
// open it (the result code is still "no key found").
std::string DescribeDeniedKey(const std::string& path);

}  // namespace hk
