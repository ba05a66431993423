// Loads a key-access library at run time (dlopen / LoadLibrary) and resolves
// its 29 operations, so the same programs (tests, hkcli, the demo) use the .so
// natively and the DLL under wine.  Unloading and loading again gives the
// state of a fresh process.
#pragma once

#include <string>

#include "hkapi.h"

namespace hk {

struct HkLibrary {
// clang-format 14 moves one name of this list per run, never settling.
// clang-format off
#define HK_OPS(X)                                                                                          \
    X(hk_login) X(hk_get_model) X(hk_lock_ok) X(hk_get_id) X(hk_get_batch) X(hk_set_batch) X(hk_get_sign) \
    X(hk_set_sign) X(hk_read_sign) X(hk_write_sign) X(hk_get_osign) X(hk_set_osign) X(hk_read_block)      \
    X(hk_write_block) X(hk_read_word) X(hk_write_word) X(hk_read_flash) X(hk_write_flash)                 \
    X(hk_do_arithmetic) X(hk_get_count) X(hk_set_count) X(hk_inc_count) X(hk_dec_count) X(hk_change_pwd)  \
    X(hk_change_wpwd) X(hk_logout) X(hk_read_eblock) X(hk_write_eblock) X(hk_set_ID)
// clang-format on
#define HK_DECLARE(name) decltype(&::name) name = nullptr;
    HK_OPS(HK_DECLARE)
#undef HK_DECLARE

    // Loads the library at `path` (under wine a POSIX path is taken as one
    // below Z:); false (with `error` set) if it or one of the 29 names is
    // missing.
    bool Load(const std::string& path, std::string* error);
#ifdef _WIN32
    // Loads the library by its full path (a bare name would also be looked
    // for in the current folder and on PATH).
    bool LoadFullPath(const std::wstring& path, std::string* error);
#endif
    void Unload();
    ~HkLibrary() {
        Unload();
    }

    void* handle = nullptr;

private:
    bool Resolve(std::string* error);
};

}  // namespace hk
