// Where the host file lives: the library reads the key server's address from
// it, and the tools that name a server for the library write it there.
#pragma once

#include <string>

namespace hk {

// Full path of HKHOST.INI in the user's documents folder (UTF-8): on Windows
// the shell's Documents folder, elsewhere $XDG_DOCUMENTS_DIR, else ~/Documents
// when it exists, else ~.  When no folder can be found the folder part is
// empty.
std::string HostFilePath();

}  // namespace hk
