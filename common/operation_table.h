// The 29 operations in one table: everything that the layers derive from the
// list of operations comes from here, so a new operation is one row.
//
// Each row is ROW(code, Enumerator, name, params, args), in the order of the
// request codes, which is also the order of the exports' ordinals:
//   code        the request record's Command (29 and 30 are never sent)
//   Enumerator  the command's constant, kCmd<Enumerator>
//   name        the operation; hk_<name> is its export
//   params      the parameters of the library's forms (the exports take the
//               same ones, with int for int32_t); each is 4 bytes on the
//               32-bit stack, which gives the exports' `ret N`
//   args        the same parameters as arguments
//
// HK_OPERATION_TABLE(KEY, SESSION) calls SESSION for login and logout, which
// every form implements by hand, and KEY for the 27 operations on the key.
// The build reads the rows of this file to write the module-definition
// files, so keep each row on one line.
#pragma once

#include <cstdint>

// clang-format off
#define HK_OPERATION_TABLE(KEY, SESSION)                                                                                                            \
    SESSION(1, Login, login, (const char* login_text), (login_text))                                                                                  \
    KEY(2, GetModel, get_model, (char* model), (model))                                                                                               \
    KEY(3, LockOk, lock_ok, (), ())                                                                                                                   \
    KEY(4, GetId, get_id, (char* id, const char* password), (id, password))                                                                           \
    KEY(5, GetBatch, get_batch, (char* batch, const char* password), (batch, password))                                                               \
    KEY(6, SetBatch, set_batch, (const char* batch, const char* password), (batch, password))                                                         \
    KEY(7, GetSign, get_sign, (uint8_t* sign, const char* password), (sign, password))                                                                \
    KEY(8, SetSign, set_sign, (const uint8_t* sign, const char* password), (sign, password))                                                          \
    KEY(9, ReadSign, read_sign, (uint8_t* buffer, const char* password, int32_t start, int32_t length), (buffer, password, start, length))            \
    KEY(10, WriteSign, write_sign, (const uint8_t* buffer, const char* password, int32_t start, int32_t length), (buffer, password, start, length))   \
    KEY(11, GetOsign, get_osign, (char* osign, const char* password), (osign, password))                                                              \
    KEY(12, SetOsign, set_osign, (const char* osign, const char* password), (osign, password))                                                        \
    KEY(13, ReadBlock, read_block, (uint8_t* buffer, const char* password, int32_t block, int32_t start, int32_t length), (buffer, password, block, start, length))         \
    KEY(14, WriteBlock, write_block, (const uint8_t* buffer, const char* password, int32_t block, int32_t start, int32_t length), (buffer, password, block, start, length))  \
    KEY(15, ReadWord, read_word, (int32_t* value, const char* password, int32_t bank, int32_t index), (value, password, bank, index))                 \
    KEY(16, WriteWord, write_word, (int32_t value, const char* password, int32_t bank, int32_t index), (value, password, bank, index))                \
    KEY(17, ReadFlash, read_flash, (uint8_t* buffer, int32_t start, int32_t length), (buffer, start, length))                                         \
    KEY(18, WriteFlash, write_flash, (const uint8_t* buffer, int32_t start, int32_t length), (buffer, start, length))                                 \
    KEY(19, DoArithmetic, do_arithmetic, (int32_t* result, int32_t value1, int32_t value2, int32_t selector), (result, value1, value2, selector))      \
    KEY(20, GetCount, get_count, (int32_t* count, const char* password), (count, password))                                                           \
    KEY(21, SetCount, set_count, (int32_t count, const char* password), (count, password))                                                            \
    KEY(22, IncCount, inc_count, (int32_t amount, const char* password), (amount, password))                                                          \
    KEY(23, DecCount, dec_count, (int32_t amount, const char* password), (amount, password))                                                          \
    KEY(24, ChangePwd, change_pwd, (const char* new_password, const char* password), (new_password, password))                                        \
    KEY(25, ChangeWpwd, change_wpwd, (const char* new_password, const char* password), (new_password, password))                                      \
    SESSION(26, Logout, logout, (), ())                                                                                                               \
    KEY(27, ReadEblock, read_eblock, (uint8_t* buffer, const char* password, int32_t block, int32_t start, int32_t length), (buffer, password, block, start, length))       \
    KEY(28, WriteEblock, write_eblock, (const uint8_t* buffer, const char* password, int32_t block, int32_t start, int32_t length), (buffer, password, block, start, length)) \
    KEY(31, SetId, set_ID, (const char* id, const char* password), (id, password))
// clang-format on

// A row that a list leaves out.
#define HK_OPERATION_SKIP(code, Enumerator, name, params, args)

// All 29 rows, through one macro.
#define HK_ALL_OPERATIONS(ROW) HK_OPERATION_TABLE(ROW, ROW)

// The 27 operations besides login and logout.  Every form of them (network,
// local, hybrid dispatch) declares the same functions from this list, so the
// forms can never disagree on a signature.
#define HK_OPERATIONS(ROW) HK_OPERATION_TABLE(ROW, HK_OPERATION_SKIP)

#define HK_DECLARE_OPERATION(code, Enumerator, name, params, args) int32_t name params;

namespace hk {

// The operation codes carried in a request's Command field.
enum Command : int32_t {
#define HK_COMMAND_CODE(code, Enumerator, name, params, args) kCmd##Enumerator = code,
    HK_ALL_OPERATIONS(HK_COMMAND_CODE)
#undef HK_COMMAND_CODE
};

// The command that a request's code names; false for a code that names none.
// A switch on the Command it gives has a case for every operation or the
// server does not build (-Werror=switch-enum there).
constexpr bool ToCommand(int32_t code, Command* command) {
    switch (code) {
#define HK_COMMAND_CASE(code, Enumerator, name, params, args) \
    case code:                                                \
        *command = kCmd##Enumerator;                          \
        return true;
        HK_ALL_OPERATIONS(HK_COMMAND_CASE)
#undef HK_COMMAND_CASE
    }
    return false;
}

// The operation's name for a command code ("get_model"), or nullptr for a
// code that names none.
constexpr const char* OperationName(int32_t code) {
    switch (code) {
#define HK_NAME_CASE(code, Enumerator, name, params, args) \
    case code:                                             \
        return #name;
        HK_ALL_OPERATIONS(HK_NAME_CASE)
#undef HK_NAME_CASE
    }
    return nullptr;
}

}  // namespace hk
