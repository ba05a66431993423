// The hybrid dispatch: every operation goes to its network form or to the
// key attached to this machine, as KeyConfig.NetworkMode says.  hk_login
// tries the key server first and falls back to the local key.
#pragma once

#include <cstdint>

namespace hk::hybrid {

int32_t login(const char* login_text);
int32_t logout();
int32_t get_model(char* model);
int32_t lock_ok();
int32_t get_id(char* id, const char* password);
int32_t get_batch(char* batch, const char* password);
int32_t set_batch(const char* batch, const char* password);
int32_t get_sign(uint8_t* sign, const char* password);
int32_t set_sign(const uint8_t* sign, const char* password);
int32_t read_sign(uint8_t* buffer, const char* password, int32_t start, int32_t length);
int32_t write_sign(const uint8_t* buffer, const char* password, int32_t start, int32_t length);
int32_t get_osign(char* osign, const char* password);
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

}  // namespace hk::hybrid
