/*
 * Turns command-line words into calls of a loaded key-access library, and the results back into
 * text. kRows pairs each operation code with its help summary, whether it presents a password, its
 * argument kinds, its output kind and a lambda that hands a Call's parsed fields to the matching
 * HkLibrary pointer. Operations() copies the rows once, adding each name from the operation table.
 * A caller looks an operation up with FindOperation, fills a Call with ParseArgs and
 * CheckPassword, runs op.run, then prints FormatOutput. The Call carries the data between these
 * steps: ParseArgs fills ints and buffers by argument position, and the lambdas read them by the
 * same positions and write text, bytes, value or out_length.
 */
#include "operations.h"

#include <algorithm>
#include <cstring>

#include "text_parse.h"

namespace hk::cli {

namespace {

// ParseArgs uses this to cap kText arguments. It is 512 when HK_MAX_OUTPUT is 513, so a text with
// its appended zero fills at most 513 bytes.
constexpr int32_t kMaxText = HK_MAX_OUTPUT - 1;  // the field keeps room for the terminator
// CheckPassword accepts 0 to 8 characters, so an empty password passes.
constexpr size_t kMaxPassword = 8;

// A read fills LENGTH bytes (ParseArgs keeps it within the output buffer).
int ReadLength(Call& c, size_t i) {
    // out_length tells FormatOutput how many bytes to print and never goes below 0. The raw value,
    // negative included, is still returned and handed to the library as given. ParseArgs has
    // already refused values above HK_MAX_OUTPUT.
    c.out_length = c.ints[i] > 0 ? c.ints[i] : 0;
    return c.ints[i];
}

// The pointer is valid only while the Call lives and its password is unchanged. Each lambda uses
// it only within the one library call.
const char* Pw(const Call& c) {
    return c.password.c_str();
}

char* TextOut(Call& c) {
    return c.text;
}

// An operation as written here: Operations() adds its name from the
// operation table.
struct Row {
    Command code;
    const char* summary;
    bool password;
    std::vector<ArgSpec> args;
    OutKind output;
    // Maps the Call's positional arguments onto the export's parameters and returns the library's
    // result code unchanged.
    int (*run)(const HkLibrary& lib, Call& call);
};

// Each lambda reads c.ints and the buffers by the same positions as its args list, and writes to
// c.text, c.bytes or c.value as its OutKind says. Operations() keeps this order.
const std::vector<Row> kRows = {
    {kCmdLogin,
     "logs in with --login-text (hkcli then logs out)",
     false,
     {},
     OutKind::kNone,
     [](const HkLibrary& l, Call& c) { return l.hk_login(c.login_text.c_str()); }},
    {kCmdGetModel,
     "the key's model name",
     false,
     {},
     OutKind::kText,
     [](const HkLibrary& l, Call& c) { return l.hk_get_model(TextOut(c)); }},
    {kCmdLockOk,
     "whether the key is there",
     false,
     {},
     OutKind::kNone,
     [](const HkLibrary& l, Call&) { return l.hk_lock_ok(); }},
    {kCmdGetId,
     "the key's identifier",
     true,
     {},
     OutKind::kText,
     [](const HkLibrary& l, Call& c) { return l.hk_get_id(TextOut(c), Pw(c)); }},
    {kCmdGetBatch,
     "the batch text",
     true,
     {},
     OutKind::kText,
     [](const HkLibrary& l, Call& c) { return l.hk_get_batch(TextOut(c), Pw(c)); }},
    {kCmdSetBatch,
     "stores the batch text",
     true,
     {{"BATCH", ArgKind::kText}},
     OutKind::kNone,
     [](const HkLibrary& l, Call& c) { return l.hk_set_batch(c.Text(0), Pw(c)); }},
    {kCmdGetSign,
     "the whole signature (76 bytes; 75 from a range-mode key or a key server, the rest 0)",
     true,
     {},
     OutKind::kBytes,
     [](const HkLibrary& l, Call& c) {
         // Set before the call because this export takes no length. FormatOutput then prints all
         // 76 bytes, including the zero left at the end of a 75-byte signature.
         c.out_length = HK_SIGN_SIZE;
         return l.hk_get_sign(c.bytes, Pw(c));
     }},
    {kCmdSetSign,
     "stores the whole signature (padded with zero bytes to 76; a key server takes the first 75)",
     true,
     {{"SIGN", ArgKind::kSign}},
     OutKind::kNone,
     [](const HkLibrary& l, Call& c) { return l.hk_set_sign(c.Bytes(0), Pw(c)); }},
    {kCmdReadSign,
     "LENGTH bytes of the signature from START",
     true,
     {{"START", ArgKind::kInt}, {"LENGTH", ArgKind::kInt}},
     OutKind::kBytes,
     [](const HkLibrary& l, Call& c) { return l.hk_read_sign(c.bytes, Pw(c), c.ints[0], ReadLength(c, 1)); }},
    {kCmdWriteSign,
     "writes DATA into the signature at START",
     true,
     {{"START", ArgKind::kInt}, {"DATA", ArgKind::kBytes}},
     OutKind::kNone,
     [](const HkLibrary& l, Call& c) { return l.hk_write_sign(c.Bytes(1), Pw(c), c.ints[0], c.Length(1)); }},
    {kCmdGetOsign,
     "the owner signature text",
     true,
     {},
     OutKind::kText,
     [](const HkLibrary& l, Call& c) { return l.hk_get_osign(TextOut(c), Pw(c)); }},
    {kCmdSetOsign,
     "stores the owner signature text",
     true,
     {{"OSIGN", ArgKind::kText}},
     OutKind::kNone,
     [](const HkLibrary& l, Call& c) { return l.hk_set_osign(c.Text(0), Pw(c)); }},
    {kCmdReadBlock,
     "LENGTH bytes of data block BLOCK from START",
     true,
     {{"BLOCK", ArgKind::kInt}, {"START", ArgKind::kInt}, {"LENGTH", ArgKind::kInt}},
     OutKind::kBytes,
     [](const HkLibrary& l, Call& c) {
         // For read-block 1 0 20 the ints are {1, 0, 20}: block 1, start 0 and 20 bytes, which
         // ReadLength also stores as out_length.
         return l.hk_read_block(c.bytes, Pw(c), c.ints[0], c.ints[1], ReadLength(c, 2));
     }},
    {kCmdWriteBlock,
     "writes DATA into data block BLOCK at START",
     true,
     {{"BLOCK", ArgKind::kInt}, {"START", ArgKind::kInt}, {"DATA", ArgKind::kBytes}},
     OutKind::kNone,
     [](const HkLibrary& l, Call& c) {
         // DATA is the third argument, so both its bytes and its length come from position 2.
         // ints[2] stays 0 and is not passed.
         return l.hk_write_block(c.Bytes(2), Pw(c), c.ints[0], c.ints[1], c.Length(2));
     }},
    {kCmdReadWord,
     "word INDEX of word bank BANK",
     true,
     {{"BANK", ArgKind::kInt}, {"INDEX", ArgKind::kInt}},
     OutKind::kInt,
     [](const HkLibrary& l, Call& c) { return l.hk_read_word(&c.value, Pw(c), c.ints[0], c.ints[1]); }},
    {kCmdWriteWord,
     "stores VALUE as word INDEX of word bank BANK",
     true,
     {{"VALUE", ArgKind::kInt}, {"BANK", ArgKind::kInt}, {"INDEX", ArgKind::kInt}},
     OutKind::kNone,
     [](const HkLibrary& l, Call& c) { return l.hk_write_word(c.ints[0], Pw(c), c.ints[1], c.ints[2]); }},
    {kCmdReadFlash,
     "LENGTH bytes of the flash area from START",
     false,
     {{"START", ArgKind::kInt}, {"LENGTH", ArgKind::kInt}},
     OutKind::kBytes,
     [](const HkLibrary& l, Call& c) { return l.hk_read_flash(c.bytes, c.ints[0], ReadLength(c, 1)); }},
    {kCmdWriteFlash,
     "writes DATA into the flash area at START",
     false,
     {{"START", ArgKind::kInt}, {"DATA", ArgKind::kBytes}},
     OutKind::kNone,
     [](const HkLibrary& l, Call& c) { return l.hk_write_flash(c.Bytes(1), c.ints[0], c.Length(1)); }},
    {kCmdDoArithmetic,
     "the key's function SELECTOR of VALUE1 and VALUE2",
     false,
     {{"VALUE1", ArgKind::kInt}, {"VALUE2", ArgKind::kInt}, {"SELECTOR", ArgKind::kInt}},
     OutKind::kInt,
     [](const HkLibrary& l, Call& c) { return l.hk_do_arithmetic(&c.value, c.ints[0], c.ints[1], c.ints[2]); }},
    {kCmdGetCount,
     "the counter",
     true,
     {},
     OutKind::kInt,
     [](const HkLibrary& l, Call& c) { return l.hk_get_count(&c.value, Pw(c)); }},
    {kCmdSetCount,
     "sets the counter to COUNT",
     true,
     {{"COUNT", ArgKind::kInt}},
     OutKind::kNone,
     [](const HkLibrary& l, Call& c) { return l.hk_set_count(c.ints[0], Pw(c)); }},
    {kCmdIncCount,
     "adds AMOUNT to the counter",
     true,
     {{"AMOUNT", ArgKind::kInt}},
     OutKind::kNone,
     [](const HkLibrary& l, Call& c) { return l.hk_inc_count(c.ints[0], Pw(c)); }},
    {kCmdDecCount,
     "takes AMOUNT from the counter",
     true,
     {{"AMOUNT", ArgKind::kInt}},
     OutKind::kNone,
     [](const HkLibrary& l, Call& c) { return l.hk_dec_count(c.ints[0], Pw(c)); }},
    {kCmdChangePwd,
     "sets the read password to NEW (--password: the current one)",
     true,
     {{"NEW", ArgKind::kText}},
     OutKind::kNone,
     [](const HkLibrary& l, Call& c) { return l.hk_change_pwd(c.Text(0), Pw(c)); }},
    {kCmdChangeWpwd,
     "sets the write password to NEW (--password: the current one)",
     true,
     {{"NEW", ArgKind::kText}},
     OutKind::kNone,
     [](const HkLibrary& l, Call& c) { return l.hk_change_wpwd(c.Text(0), Pw(c)); }},
    {kCmdLogout,
     "logs out (hkcli logs in first)",
     false,
     {},
     OutKind::kNone,
     [](const HkLibrary& l, Call&) { return l.hk_logout(); }},
    {kCmdReadEblock,
     "LENGTH bytes of extended block BLOCK from START",
     true,
     {{"BLOCK", ArgKind::kInt}, {"START", ArgKind::kInt}, {"LENGTH", ArgKind::kInt}},
     OutKind::kBytes,
     [](const HkLibrary& l, Call& c) {
         // Same positions as read-block: BLOCK, START, then LENGTH through ReadLength.
         return l.hk_read_eblock(c.bytes, Pw(c), c.ints[0], c.ints[1], ReadLength(c, 2));
     }},
    {kCmdWriteEblock,
     "writes DATA into extended block BLOCK at START",
     true,
     {{"BLOCK", ArgKind::kInt}, {"START", ArgKind::kInt}, {"DATA", ArgKind::kBytes}},
     OutKind::kNone,
     [](const HkLibrary& l, Call& c) {
         return l.hk_write_eblock(c.Bytes(2), Pw(c), c.ints[0], c.ints[1], c.Length(2));
     }},
    {kCmdSetId,
     "stores the key's identifier (also spelled set-id)",
     true,
     {{"ID", ArgKind::kText}},
     OutKind::kNone,
     [](const HkLibrary& l, Call& c) { return l.hk_set_ID(c.Text(0), Pw(c)); }},
};

// Only values that ParseInteger finds within INT32_MIN..INT32_MAX get through, so the narrowing
// cast cannot change them. "2147483648" fails and leaves *out untouched.
bool ParseInt(const std::string& s, int32_t* out) {
    long long v = 0;
    if (!ParseInteger(s, INT32_MIN, INT32_MAX, &v))
        return false;
    *out = static_cast<int32_t>(v);
    return true;
}

// "hex:0a0b" or plain text (its characters, no terminator).
bool ParseBytes(const std::string& s, std::vector<uint8_t>* out, std::string* why) {
    // Cleared first so that a failed parse leaves no bytes from an earlier value.
    out->clear();
    // rfind from position 0 can only match at the start, so this is a prefix test: "xhex:01" is
    // taken as 7 bytes of plain text.
    if (s.rfind("hex:", 0) != 0) {
        out->assign(s.begin(), s.end());
        return true;
    }
    const std::string digits = s.substr(4);
    // Two digits make one byte, so "hex:0a0b" gives {0x0a, 0x0b}, while "hex:abc" is refused
    // before any digit is converted.
    if (digits.size() % 2 != 0) {
        *why = "an odd number of hex digits";
        return false;
    }
    size_t bad_at = 0;
    // bad_at indexes digits, not s, so the message quotes the offending character itself.
    if (!ParseHexBytes(digits, out, &bad_at)) {
        *why = std::string("a character that is not a hex digit: '") + digits[bad_at] + "'";
        return false;
    }
    return true;
}

}  // namespace

// The list is built on the first call as a function-local static, which C++11 initialises once
// even across threads. It is returned by reference, so pointers from FindOperation stay valid for
// the whole run.
const std::vector<Operation>& Operations() {
    // The names come from the operation table: the export's name without
    // "hk_", with "-" for "_".
    static const std::vector<Operation> named = [] {
        std::vector<Operation> ops;
        for (const Row& r : kRows) {
            std::string name = OperationName(r.code);
            // An export such as hk_set_ID keeps its upper case and becomes "set-ID", which is why
            // FindOperation also accepts "set-id".
            std::replace(name.begin(), name.end(), '_', '-');
            ops.push_back(Operation{r.code, r.summary, r.password, r.args, r.output, r.run, name});
        }
        return ops;
    }();
    return named;
}

// A linear, case-sensitive search over the static list. "set-id" is the only extra spelling, and
// it matches only kCmdSetId.
const Operation* FindOperation(const std::string& name) {
    for (const Operation& op : Operations())
        if (name == op.name || (op.code == kCmdSetId && name == "set-id"))
            return &op;
    return nullptr;
}

// Joins the argument names with single spaces. It is empty for an operation without arguments, and
// ParseArgs then leaves it out of its message.
std::string Synopsis(const Operation& op) {
    std::string s;
    for (const ArgSpec& a : op.args)
        s += (s.empty() ? "" : " ") + std::string(a.name);
    return s;
}

bool ParseArgs(const Operation& op, const std::vector<std::string>& values, Call* call, std::string* error) {
    // A wrong count fails before any parsing; read-sign given one value reports "read-sign takes 2
    // argument(s): START LENGTH".
    if (values.size() != op.args.size()) {
        *error = op.name + " takes " + std::to_string(op.args.size()) + " argument(s)" +
                 (op.args.empty() ? "" : ": " + Synopsis(op));
        return false;
    }
    // Both vectors are reset to one slot per argument, so every position exists for the lambdas
    // whatever its kind, and nothing survives from a previous call.
    call->ints.assign(values.size(), 0);
    call->buffers.assign(values.size(), {});
    for (size_t i = 0; i < values.size(); ++i) {
        const ArgSpec& a = op.args[i];
        const std::string& v = values[i];
        const std::string what = std::string(a.name) + " \"" + v + "\"";
        std::string why;
        switch (a.kind) {
            case ArgKind::kInt:
                if (!ParseInt(v, &call->ints[i])) {
                    *error = what + " is not a 32-bit decimal integer";
                    return false;
                }
                // LENGTH is recognised by its name, and only the upper bound is checked: 513
                // passes, 514 fails, and a negative LENGTH reaches the library through ReadLength.
                if (std::strcmp(a.name, "LENGTH") == 0 && call->ints[i] > HK_MAX_OUTPUT) {
                    *error = what + " is more than " + std::to_string(HK_MAX_OUTPUT) + " bytes";
                    return false;
                }
                break;
            case ArgKind::kText:
                // v.size() counts bytes, so a UTF-8 text of at most 512 bytes passes.
                if (v.size() > static_cast<size_t>(kMaxText)) {
                    *error = std::string(a.name) + " is longer than " + std::to_string(kMaxText) + " characters";
                    return false;
                }
                call->buffers[i].assign(v.begin(), v.end());
                // The appended zero makes Text(i) a C string. Length(i) would count it, but no row
                // passes a text argument's Length.
                call->buffers[i].push_back(0);
                break;
            case ArgKind::kBytes:
            case ArgKind::kSign: {
                std::vector<uint8_t>& b = call->buffers[i];
                if (!ParseBytes(v, &b, &why)) {
                    *error = what + " has " + why;
                    return false;
                }
                // kSign allows at most 76 bytes and kBytes at most HK_MAX_OUTPUT. An empty result,
                // as from "hex:" or an empty word, is refused.
                const size_t most = a.kind == ArgKind::kSign ? HK_SIGN_SIZE : HK_MAX_OUTPUT;
                if (b.empty() || b.size() > most) {
                    *error =
                        what + " must hold 1 to " + std::to_string(most) + " bytes, not " + std::to_string(b.size());
                    return false;
                }
                // Padding comes after the size check, so "hex:0102" becomes 2 bytes followed by 74
                // zero bytes, and Length then reports 76.
                if (a.kind == ArgKind::kSign)
                    b.resize(HK_SIGN_SIZE, 0);
                break;
            }
        }
    }
    return true;
}

bool CheckPassword(const std::string& password, std::string* error) {
    if (password.size() <= kMaxPassword)
        return true;
    *error = "--password is longer than " + std::to_string(kMaxPassword) + " characters";
    return false;
}

// Reads only the outputs the lambdas fill; hkcli calls this only after a result of HK_OK.
std::string FormatOutput(const Operation& op, const Call& call) {
    switch (op.output) {
        case OutKind::kText:
            return call.text;
        case OutKind::kInt:
            return std::to_string(call.value);
        case OutKind::kBytes: {
            // Clamped to 0..HK_MAX_OUTPUT so that an out_length outside that range never reads
            // past bytes. read-flash 0 16 prints "hex:" followed by 32 hex digits.
            const int32_t n = call.out_length < 0               ? 0
                              : call.out_length < HK_MAX_OUTPUT ? call.out_length
                                                                : HK_MAX_OUTPUT;
            return "hex:" + HexText(call.bytes, static_cast<size_t>(n));
        }
        case OutKind::kNone:
            break;
    }
    // kNone, and any value outside the enum, gives the empty string.
    return "";
}

}  // namespace hk::cli
