// The 27 operations besides login and logout, as one list of name, parameters
// and arguments.  Every form of the operations (network, local, hybrid
// dispatch) declares the same functions from it, so the three can never
// disagree on a signature.
#pragma once

#include <cstdint>

// clang-format off
#define HK_OPERATIONS(X)                                                                                             \
    X(get_model, (char* model), (model))                                                                             \
    X(lock_ok, (), ())                                                                                               \
    X(get_id, (char* id, const char* password), (id, password))                                                      \
    X(get_batch, (char* batch, const char* password), (batch, password))                                             \
    X(set_batch, (const char* batch, const char* password), (batch, password))                                       \
    X(get_sign, (uint8_t* sign, const char* password), (sign, password))                                             \
    X(set_sign, (const uint8_t* sign, const char* password), (sign, password))                                       \
    X(read_sign, (uint8_t* buffer, const char* password, int32_t start, int32_t length),                             \
      (buffer, password, start, length))                                                                             \
    X(write_sign, (const uint8_t* buffer, const char* password, int32_t start, int32_t length),                      \
      (buffer, password, start, length))                                                                             \
    X(get_osign, (char* osign, const char* password), (osign, password))                                             \
    X(set_osign, (const char* osign, const char* password), (osign, password))                                       \
    X(read_block, (uint8_t* buffer, const char* password, int32_t block, int32_t start, int32_t length),             \
      (buffer, password, block, start, length))                                                                      \
    X(write_block, (const uint8_t* buffer, const char* password, int32_t block, int32_t start, int32_t length),      \
      (buffer, password, block, start, length))                                                                      \
    X(read_word, (int32_t* value, const char* password, int32_t bank, int32_t index), (value, password, bank, index)) \
    X(write_word, (int32_t value, const char* password, int32_t bank, int32_t index), (value, password, bank, index)) \
    X(read_flash, (uint8_t* buffer, int32_t start, int32_t length), (buffer, start, length))                         \
    X(write_flash, (const uint8_t* buffer, int32_t start, int32_t length), (buffer, start, length))                  \
    X(do_arithmetic, (int32_t* result, int32_t value1, int32_t value2, int32_t selector),                            \
      (result, value1, value2, selector))                                                                            \
    X(get_count, (int32_t* count, const char* password), (count, password))                                          \
    X(set_count, (int32_t count, const char* password), (count, password))                                           \
    X(inc_count, (int32_t amount, const char* password), (amount, password))                                         \
    X(dec_count, (int32_t amount, const char* password), (amount, password))                                         \
    X(change_pwd, (const char* new_password, const char* password), (new_password, password))                       \
    X(change_wpwd, (const char* new_password, const char* password), (new_password, password))                      \
    X(read_eblock, (uint8_t* buffer, const char* password, int32_t block, int32_t start, int32_t length),            \
      (buffer, password, block, start, length))                                                                      \
    X(write_eblock, (const uint8_t* buffer, const char* password, int32_t block, int32_t start, int32_t length),     \
      (buffer, password, block, start, length))                                                                      \
    X(set_ID, (const char* id, const char* password), (id, password))
// clang-format on

#define HK_DECLARE_OPERATION(name, params, args) int32_t name params;
