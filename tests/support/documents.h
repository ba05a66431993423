// The folder where a key-access library looks for its host file, made ready
// for a test, tool or benchmark run.  Where the file lies and how its line is
// written are the library's own rules (common/host_file.h): callers take the
// path from here and write it with hk::WriteHostFile.
#pragma once

#include <string>

namespace hktest {

// On Windows the user's documents folder (created if missing); on POSIX a
// fresh folder that XDG_DOCUMENTS_DIR is pointed at.  Returns the full path
// of the host file in it.
std::string PrepareHostFileFolder();

#ifndef _WIN32
// Points XDG_DOCUMENTS_DIR at `folder` and returns the host file's path in it.
std::string UseHostFileFolder(const std::string& folder);
#endif

}  // namespace hktest
