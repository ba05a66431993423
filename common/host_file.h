// The host file: where it lives and how it names the key server.  The library
// reads the address from it and saves the one that worked; the tools that
// name a server for the library write it, and the key tools show it.
#pragma once

#include <string>

namespace hk {

// Full path of HKHOST.INI in the user's documents folder (UTF-8): on Windows
// the shell's Documents folder, elsewhere $XDG_DOCUMENTS_DIR, else ~/Documents
// when it exists, else ~.  When no folder can be found the folder part is
// empty.
std::string HostFilePath();

// The address is the file's first line, without its line end.  False when
// the file is missing or cannot be read; `line` is then left as it was.
bool ReadHostFile(const std::string& path, std::string* line);

// Replaces the file with `host` on one line.  False when it cannot be written.
bool WriteHostFile(const std::string& path, const std::string& host);

}  // namespace hk
