// The operations on a key attached to this machine: one function per
// exported operation, with the same arguments and result codes.  They keep no
// state between calls and know nothing of the exports or of the server side,
// so the hybrid libraries and a key server serve a key through the same
// functions.  One caller at a time.
//
// Outputs are written only on success, with two exceptions: get_model leaves
// the empty text when the model code could not be read, and do_arithmetic
// leaves 0 in *result when the key's answer did not arrive.  Null outputs and
// null byte inputs are refused with 0 before the key is touched; a null text
// is the empty text.
#pragma once

#include <cstdint>

namespace hk::local {

int32_t login(const char* login_text);
int32_t logout();
int32_t get_model(char* model);  // 18 bytes
int32_t lock_ok();
int32_t get_id(char* id, const char* password);        // 9 bytes
int32_t get_batch(char* batch, const char* password);  // 9 bytes
int32_t set_batch(const char* batch, const char* password);
int32_t get_sign(uint8_t* sign, const char* password);  // 76 bytes (75 on a range-mode key)
int32_t set_sign(const uint8_t* sign, const char* password);
int32_t read_sign(uint8_t* buffer, const char* password, int32_t start, int32_t length);
int32_t write_sign(const uint8_t* buffer, const char* password, int32_t start, int32_t length);
int32_t get_osign(char* osign, const char* password);  // 51 bytes, no terminator added
int32_t set_osign(const char* osign, const char* password);
int32_t read_block(uint8_t* buffer, const char* password, int32_t block, int32_t start, int32_t length);
int32_t write_block(const uint8_t* buffer, const char* password, int32_t block, int32_t start, int32_t length);
int32_t read_word(int32_t* value, const char* password, int32_t bank, int32_t index);
int32_t write_word(int32_t value, const char* password, int32_t bank, int32_t index);
int32_t read_flash(uint8_t* buffer, int32_t start, int32_t length);
int32_t write_flash(const uint8_t* buffer, int32_t start, int32_t length);
int32_t do_arithmetic(int32_t* result, int32_t value1, int32_t value2, int32_t selector);
int32_t get_count(int32_t* count, const char* password);
int32_t set_count(int32_t count, const char* password);
int32_t inc_count(int32_t amount, const char* password);
int32_t dec_count(int32_t amount, const char* password);
int32_t change_pwd(const char* new_password, const char* password);
int32_t change_wpwd(const char* new_password, const char* password);
int32_t read_eblock(uint8_t* buffer, const char* password, int32_t block, int32_t start, int32_t length);
int32_t write_eblock(const uint8_t* buffer, const char* password, int32_t block, int32_t start, int32_t length);
int32_t set_ID(const char* id, const char* password);

}  // namespace hk::local
