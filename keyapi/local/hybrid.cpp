#include "hybrid.h"

#include "connection.h"
#include "hkapi.h"
#include "key_areas.h"
#include "key_config.h"
#include "local_ops.h"
#include "uNetAPI.h"

namespace hk::hybrid {
namespace {

// NetworkMode is 0 until a login reaches a server: until then, and after a
// login that fell back to the local key, calls go to the key.
bool Networked() {
    return KeyConfig.NetworkMode != 0;
}

}  // namespace

int32_t login(const char* login_text) {
    KeyConfig.NetworkMode = 1;
    // A new login always starts from a new connection object; the earlier
    // one is closed first, so no socket outlives it.
    ReleaseConnection();
    CreateConnection();
    int32_t r = ServerLogin(login_text);
    if (r == HK_OK)
        return r;
    // Whatever the server said (no answer, -6, a rejected login), the local
    // key is tried; its result is the login's.
    ReleaseConnection();
    r = local::login(login_text);
    if (r == HK_OK)
        KeyConfig.NetworkMode = 0;
    return r;
}

int32_t logout() {
    const int32_t r = Networked() ? ServerLogout() : key_probe();
    if (r == HK_OK)
        ReleaseConnection();
    return r;
}

// Every other operation: the same arguments to the form that serves it.
#define HK_ROUTE(name, params, args)                            \
    int32_t name params {                                       \
        return Networked() ? net::name args : local::name args; \
    }

HK_ROUTE(get_model, (char* model), (model))
HK_ROUTE(lock_ok, (), ())
HK_ROUTE(get_id, (char* id, const char* password), (id, password))
HK_ROUTE(get_batch, (char* batch, const char* password), (batch, password))
HK_ROUTE(set_batch, (const char* batch, const char* password), (batch, password))
HK_ROUTE(get_sign, (uint8_t * sign, const char* password), (sign, password))
HK_ROUTE(set_sign, (const uint8_t* sign, const char* password), (sign, password))
HK_ROUTE(read_sign,
         (uint8_t * buffer, const char* password, int32_t start, int32_t length),
         (buffer, password, start, length))
HK_ROUTE(write_sign,
         (const uint8_t* buffer, const char* password, int32_t start, int32_t length),
         (buffer, password, start, length))
HK_ROUTE(get_osign, (char* osign, const char* password), (osign, password))
HK_ROUTE(set_osign, (const char* osign, const char* password), (osign, password))
HK_ROUTE(read_block,
         (uint8_t * buffer, const char* password, int32_t block, int32_t start, int32_t length),
         (buffer, password, block, start, length))
HK_ROUTE(write_block,
         (const uint8_t* buffer, const char* password, int32_t block, int32_t start, int32_t length),
         (buffer, password, block, start, length))
HK_ROUTE(read_word,
         (int32_t * value, const char* password, int32_t bank, int32_t index),
         (value, password, bank, index))
HK_ROUTE(write_word, (int32_t value, const char* password, int32_t bank, int32_t index), (value, password, bank, index))
HK_ROUTE(read_flash, (uint8_t * buffer, int32_t start, int32_t length), (buffer, start, length))
HK_ROUTE(write_flash, (const uint8_t* buffer, int32_t start, int32_t length), (buffer, start, length))
HK_ROUTE(do_arithmetic,
         (int32_t * result, int32_t value1, int32_t value2, int32_t selector),
         (result, value1, value2, selector))
HK_ROUTE(get_count, (int32_t * count, const char* password), (count, password))
HK_ROUTE(set_count, (int32_t count, const char* password), (count, password))
HK_ROUTE(inc_count, (int32_t amount, const char* password), (amount, password))
HK_ROUTE(dec_count, (int32_t amount, const char* password), (amount, password))
HK_ROUTE(change_pwd, (const char* new_password, const char* password), (new_password, password))
HK_ROUTE(change_wpwd, (const char* new_password, const char* password), (new_password, password))
HK_ROUTE(read_eblock,
         (uint8_t * buffer, const char* password, int32_t block, int32_t start, int32_t length),
         (buffer, password, block, start, length))
HK_ROUTE(write_eblock,
         (const uint8_t* buffer, const char* password, int32_t block, int32_t start, int32_t length),
         (buffer, password, block, start, length))
HK_ROUTE(set_ID, (const char* id, const char* password), (id, password))

#undef HK_ROUTE

}  // namespace hk::hybrid
