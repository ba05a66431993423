#include "hybrid.h"

#include "connection.h"
#include "hkapi.h"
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
    int32_t r = net::login(login_text);
    if (r == HK_OK)
        return r;
    // Whatever the server said (no answer, -6, a rejected login), the local
    // key is tried; its result is the login's.  The refused connection goes
    // first, so no socket outlives the fallback.
    ReleaseConnection();
    r = local::login(login_text);
    if (r == HK_OK)
        KeyConfig.NetworkMode = 0;
    return r;
}

int32_t logout() {
    return Networked() ? net::logout() : local::logout();
}

// Every other operation: the same arguments to the form that serves it.
#define HK_ROUTE(code, Enumerator, name, params, args)          \
    int32_t name params {                                       \
        return Networked() ? net::name args : local::name args; \
    }
HK_OPERATIONS(HK_ROUTE)
#undef HK_ROUTE

}  // namespace hk::hybrid
