// A program's arguments as UTF-8, the encoding the kit's strings carry (file
// paths among them).  On Windows they come from the wide command line: the
// narrow argv a C runtime hands main holds the ANSI code page's rendering,
// in which a folder such as "Jürgen-Ω" under code page 1252 is lost.
#pragma once

#include <string>
#include <vector>

namespace hk {

class Utf8CommandLine {
public:
    // On other systems the arguments are taken as they are.
    Utf8CommandLine(int argc, char** argv);
    Utf8CommandLine(const Utf8CommandLine&) = delete;
    Utf8CommandLine& operator=(const Utf8CommandLine&) = delete;

    int argc() const { return static_cast<int>(args_.size()); }
    // Valid while this object lives; ends with a null pointer as argv does.
    char** argv() { return pointers_.data(); }

private:
    std::vector<std::string> args_;
    std::vector<char*> pointers_;
};

}  // namespace hk
