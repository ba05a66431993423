// The 29 exported operations.  This layer passes arguments on, applies the
// integer-output copy rule and keeps every failure inside the result code;
// which form serves a call is decided below it (the network form in the
// network builds, the hybrid dispatch in the hybrid builds).
#include <atomic>
#include <cstdint>
#include <new>

#include "hkapi.h"

#if defined(HK_HYBRID)
#include "local/hybrid.h"
#define HK_FORM(name) ::hk::hybrid::name
#else
#include "uNetAPI.h"
#define HK_FORM(name) ::hk::net::name
#endif

namespace {

// Set while an operation runs.  The library serves one call at a time: a
// call that overlaps a running one, from a host window procedure during the
// network wait or from another thread, is refused with -9 and touches
// nothing, so no call ever sees the connection torn down under it.  Taking
// the flag is one atomic step; acquire and release make what one call left
// behind visible to the next, whichever thread makes it.
std::atomic<bool> g_busy{false};

template <typename Body>
int Guard(Body body) {
    bool idle = false;
    if (!g_busy.compare_exchange_strong(idle, true, std::memory_order_acquire))
        return HK_ERR_NO_CONN;
    int r;
    try {
        r = body();
    } catch (...) {
        // Only allocation can throw here; the operation did not complete.
        r = HK_ERR_NO_CONN;
    }
    g_busy.store(false, std::memory_order_release);
    return r;
}

// Pointers the caller must pass: an output, or the bytes a write sends.  A
// null one is a refused argument (0) on every build and whatever the length
// (a start of 0 moves a whole area on a local key), checked here before any
// form runs, so nothing is sent and the key is not touched.  The forms below
// never see a null one.
bool Missing(const void* p) {
    return p == nullptr;
}

// A null text input is taken as the empty text.
const char* Text(const char* p) {
    return p != nullptr ? p : "";
}

// The integer outputs: the form gets a copy of the caller's value and the
// copy goes back whatever the result, so a form that does not write it
// leaves the caller's integer as it was.
template <typename Call>
int IntOut(int* out, Call call) {
    if (Missing(out))
        return HK_ERR_RANGE;
    int32_t v = *out;
    const int r = call(&v);
    *out = v;
    return r;
}

}  // namespace

extern "C" {

int HKAPI hk_login(const char* login_text) {
    return Guard([&] { return HK_FORM(login)(Text(login_text)); });
}

int HKAPI hk_logout(void) {
    return Guard([&] { return HK_FORM(logout)(); });
}

int HKAPI hk_get_model(char* model) {
    return Guard([&] { return Missing(model) ? HK_ERR_RANGE : HK_FORM(get_model)(model); });
}

int HKAPI hk_lock_ok(void) {
    return Guard([&] { return HK_FORM(lock_ok)(); });
}

int HKAPI hk_get_id(char* id, const char* password) {
    return Guard([&] { return Missing(id) ? HK_ERR_RANGE : HK_FORM(get_id)(id, Text(password)); });
}

int HKAPI hk_get_batch(char* batch, const char* password) {
    return Guard([&] { return Missing(batch) ? HK_ERR_RANGE : HK_FORM(get_batch)(batch, Text(password)); });
}

int HKAPI hk_set_batch(const char* batch, const char* password) {
    return Guard([&] { return HK_FORM(set_batch)(Text(batch), Text(password)); });
}

int HKAPI hk_get_sign(unsigned char* sign, const char* password) {
    return Guard([&] { return Missing(sign) ? HK_ERR_RANGE : HK_FORM(get_sign)(sign, Text(password)); });
}

int HKAPI hk_set_sign(const unsigned char* sign, const char* password) {
    return Guard([&] { return Missing(sign) ? HK_ERR_RANGE : HK_FORM(set_sign)(sign, Text(password)); });
}

int HKAPI hk_read_sign(unsigned char* buffer, const char* password, int start, int length) {
    return Guard(
        [&] { return Missing(buffer) ? HK_ERR_RANGE : HK_FORM(read_sign)(buffer, Text(password), start, length); });
}

int HKAPI hk_write_sign(const unsigned char* buffer, const char* password, int start, int length) {
    return Guard(
        [&] { return Missing(buffer) ? HK_ERR_RANGE : HK_FORM(write_sign)(buffer, Text(password), start, length); });
}

int HKAPI hk_get_osign(char* osign, const char* password) {
    return Guard([&] { return Missing(osign) ? HK_ERR_RANGE : HK_FORM(get_osign)(osign, Text(password)); });
}

int HKAPI hk_set_osign(const char* osign, const char* password) {
    return Guard([&] { return HK_FORM(set_osign)(Text(osign), Text(password)); });
}

int HKAPI hk_read_block(unsigned char* buffer, const char* password, int block, int start, int length) {
    return Guard([&] {
        return Missing(buffer) ? HK_ERR_RANGE : HK_FORM(read_block)(buffer, Text(password), block, start, length);
    });
}

int HKAPI hk_write_block(const unsigned char* buffer, const char* password, int block, int start, int length) {
    return Guard([&] {
        return Missing(buffer) ? HK_ERR_RANGE : HK_FORM(write_block)(buffer, Text(password), block, start, length);
    });
}

int HKAPI hk_read_word(int* value, const char* password, int bank, int index) {
    return Guard(
        [&] { return IntOut(value, [&](int32_t* v) { return HK_FORM(read_word)(v, Text(password), bank, index); }); });
}

int HKAPI hk_write_word(int value, const char* password, int bank, int index) {
    return Guard([&] { return HK_FORM(write_word)(value, Text(password), bank, index); });
}

int HKAPI hk_read_flash(unsigned char* buffer, int start, int length) {
    return Guard([&] { return Missing(buffer) ? HK_ERR_RANGE : HK_FORM(read_flash)(buffer, start, length); });
}

int HKAPI hk_write_flash(const unsigned char* buffer, int start, int length) {
    return Guard([&] { return Missing(buffer) ? HK_ERR_RANGE : HK_FORM(write_flash)(buffer, start, length); });
}

int HKAPI hk_do_arithmetic(int* result, int value1, int value2, int selector) {
    return Guard([&] {
        return IntOut(result, [&](int32_t* v) { return HK_FORM(do_arithmetic)(v, value1, value2, selector); });
    });
}

int HKAPI hk_get_count(int* count, const char* password) {
    return Guard([&] { return IntOut(count, [&](int32_t* v) { return HK_FORM(get_count)(v, Text(password)); }); });
}

int HKAPI hk_set_count(int count, const char* password) {
    return Guard([&] { return HK_FORM(set_count)(count, Text(password)); });
}

int HKAPI hk_inc_count(int amount, const char* password) {
    return Guard([&] { return HK_FORM(inc_count)(amount, Text(password)); });
}

int HKAPI hk_dec_count(int amount, const char* password) {
    return Guard([&] { return HK_FORM(dec_count)(amount, Text(password)); });
}

int HKAPI hk_change_pwd(const char* new_password, const char* password) {
    return Guard([&] { return HK_FORM(change_pwd)(Text(new_password), Text(password)); });
}

int HKAPI hk_change_wpwd(const char* new_password, const char* password) {
    return Guard([&] { return HK_FORM(change_wpwd)(Text(new_password), Text(password)); });
}

int HKAPI hk_read_eblock(unsigned char* buffer, const char* password, int block, int start, int length) {
    return Guard([&] {
        return Missing(buffer) ? HK_ERR_RANGE : HK_FORM(read_eblock)(buffer, Text(password), block, start, length);
    });
}

int HKAPI hk_write_eblock(const unsigned char* buffer, const char* password, int block, int start, int length) {
    return Guard([&] {
        return Missing(buffer) ? HK_ERR_RANGE : HK_FORM(write_eblock)(buffer, Text(password), block, start, length);
    });
}

int HKAPI hk_set_ID(const char* id, const char* password) {
    return Guard([&] { return HK_FORM(set_ID)(Text(id), Text(password)); });
}

}  // extern "C"
