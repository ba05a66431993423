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
HK_OPERATIONS(HK_ROUTE)
#undef HK_ROUTE

}  // namespace hk::hybrid
