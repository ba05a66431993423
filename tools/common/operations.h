// The 29 operations by their command-line names, with the arguments each takes
// as text, and the printing of result codes and outputs.  hkcli and the demo
// driver share it, so both spell and print an operation the same way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hk_library.h"

namespace hk::cli {

enum class ArgKind {
    kInt,    // decimal 32-bit integer
    kText,   // text of at most 512 characters
    kBytes,  // "hex:" and hex digits, or plain text; 1 to 513 bytes, its length is the operation's length
    kSign,   // like kBytes, at most HK_SIGN_SIZE (76) bytes, padded with zero bytes to that size
};

enum class OutKind { kNone, kText, kBytes, kInt };

struct ArgSpec {
    const char* name;  // upper case, as shown in the help
    ArgKind kind;
};

// The arguments of one call, parsed.
struct Call {
    std::vector<int32_t> ints;                  // by argument position (0 for other kinds)
    std::vector<std::vector<uint8_t>> buffers;  // by argument position: bytes, or text with its terminator
    std::string password;
    std::string login_text;
    // Outputs; the library writes them only on success.
    char text[HK_MAX_OUTPUT + 1] = {};
    uint8_t bytes[HK_MAX_OUTPUT] = {};
    int value = 0;
    int32_t out_length = 0;  // bytes of `bytes` that the operation fills

    const char* Text(size_t i) const { return reinterpret_cast<const char*>(buffers[i].data()); }
    const uint8_t* Bytes(size_t i) const { return buffers[i].data(); }
    int32_t Length(size_t i) const { return static_cast<int32_t>(buffers[i].size()); }
};

struct Operation {
    Command code;
    const char* summary;
    bool password;  // presents --password
    std::vector<ArgSpec> args;
    OutKind output;
    int (*run)(const HkLibrary& lib, Call& call);
    std::string name;  // the export's name without "hk_", "-" for "_" (from the operation table)
};

// Every operation of the table, in the order of hkapi.h.
const std::vector<Operation>& Operations();
// The operation of that name ("set-id" also names set-ID); null if none.
const Operation* FindOperation(const std::string& name);

// "BLOCK START DATA" and the like.
std::string Synopsis(const Operation& op);

// Parses `values` (one per argument) into `call`; false with a one-line
// message naming the bad argument.
bool ParseArgs(const Operation& op, const std::vector<std::string>& values, Call* call, std::string* error);
// False with a message if the password cannot fit the request's field.
bool CheckPassword(const std::string& password, std::string* error);

// The output of a successful call as text, "hex:..." or a decimal integer;
// empty for operations without one.
std::string FormatOutput(const Operation& op, const Call& call);

}  // namespace hk::cli
