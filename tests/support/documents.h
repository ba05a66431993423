// The folder where a key-access library looks for its host file, made ready
// for a test or tool run.
#pragma once

#include <string>

namespace hktest {

// On Windows the user's documents folder (created if missing); on POSIX a
// fresh folder that XDG_DOCUMENTS_DIR is pointed at.  Returns the full path
// of the host file in it.
std::string PrepareHostFileFolder();

}  // namespace hktest
