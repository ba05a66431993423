// Opening a file named by a UTF-8 path, as the kit's strings carry paths: on
// Windows by its wide name (a folder outside the ANSI code page is found),
// elsewhere as it is.  errno says why when it fails.
#pragma once

#include <cstdio>
#include <string>

namespace hk {

std::FILE* OpenFileUtf8(const std::string& path, const char* mode);

}  // namespace hk
