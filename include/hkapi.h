/* hkapi.h - the key-access libraries' public interface.
 *
 * The same 29 operations are exported by hkremote32.dll, hkremote64.dll,
 * hkhybrid32.dll and the Linux builds.  Call hk_login first, then any other
 * operation, and hk_logout last, all from the thread that called hk_login.
 *
 * Every operation returns one of the result codes below (or another value that
 * the key server put in its reply).  Outputs are written only on HK_OK.
 * Text outputs need a buffer of 513 bytes at most; byte outputs need `length`
 * bytes (75 for hk_get_sign).
 */
#ifndef HKAPI_H
#define HKAPI_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32) && !defined(_WIN64)
#define HKAPI __stdcall
#else
#define HKAPI
#endif

#if defined(HKAPI_BUILDING)
#if defined(_WIN32)
#define HKAPI_EXPORT __declspec(dllexport)
#else
#define HKAPI_EXPORT __attribute__((visibility("default")))
#endif
#else
#define HKAPI_EXPORT
#endif

/* Result codes. */
#define HK_OK 1                 /* success */
#define HK_ERR_RANGE 0          /* argument outside the area, or area/key family not served */
#define HK_ERR_NO_KEY (-1)      /* no matching key found */
#define HK_ERR_TIMEOUT (-2)     /* the key's answer report did not arrive within 1000 ms */
#define HK_ERR_PASSWORD (-3)    /* wrong password */
#define HK_ERR_NOT_AVAIL (-4)   /* area or function not available on this key */
#define HK_ERR_WRITE (-5)       /* writing to the key failed, or a verified write found no match */
#define HK_ERR_REFUSED (-6)     /* the key server refused this client (hk_login only) */
#define HK_ERR_NO_CONN (-9)     /* no connection to the server, or a socket error */
#define HK_ERR_NO_ANSWER (-10)  /* no connection or no reply within about ten seconds */
#define HK_ERR_NOT_LOGGED (-11) /* connected, but not logged in */

/* Sizes of fixed outputs. */
#define HK_SIGN_SIZE 75
#define HK_MAX_OUTPUT 513

HKAPI_EXPORT int HKAPI hk_login(const char* login_text);
HKAPI_EXPORT int HKAPI hk_get_model(char* model);
HKAPI_EXPORT int HKAPI hk_lock_ok(void);
HKAPI_EXPORT int HKAPI hk_get_id(char* id, const char* password);
HKAPI_EXPORT int HKAPI hk_get_batch(char* batch, const char* password);
HKAPI_EXPORT int HKAPI hk_set_batch(const char* batch, const char* password);
HKAPI_EXPORT int HKAPI hk_get_sign(unsigned char* sign, const char* password);
HKAPI_EXPORT int HKAPI hk_set_sign(const unsigned char* sign, const char* password);
HKAPI_EXPORT int HKAPI hk_read_sign(unsigned char* buffer, const char* password, int start, int length);
HKAPI_EXPORT int HKAPI hk_write_sign(const unsigned char* buffer, const char* password, int start, int length);
HKAPI_EXPORT int HKAPI hk_get_osign(char* osign, const char* password);
HKAPI_EXPORT int HKAPI hk_set_osign(const char* osign, const char* password);
HKAPI_EXPORT int HKAPI hk_read_block(unsigned char* buffer, const char* password, int block, int start, int length);
HKAPI_EXPORT int HKAPI
hk_write_block(const unsigned char* buffer, const char* password, int block, int start, int length);
HKAPI_EXPORT int HKAPI hk_read_word(int* value, const char* password, int bank, int index);
HKAPI_EXPORT int HKAPI hk_write_word(int value, const char* password, int bank, int index);
HKAPI_EXPORT int HKAPI hk_read_flash(unsigned char* buffer, int start, int length);
HKAPI_EXPORT int HKAPI hk_write_flash(const unsigned char* buffer, int start, int length);
HKAPI_EXPORT int HKAPI hk_do_arithmetic(int* result, int value1, int value2, int selector);
HKAPI_EXPORT int HKAPI hk_get_count(int* count, const char* password);
HKAPI_EXPORT int HKAPI hk_set_count(int count, const char* password);
HKAPI_EXPORT int HKAPI hk_inc_count(int amount, const char* password);
HKAPI_EXPORT int HKAPI hk_dec_count(int amount, const char* password);
HKAPI_EXPORT int HKAPI hk_change_pwd(const char* new_password, const char* password);
HKAPI_EXPORT int HKAPI hk_change_wpwd(const char* new_password, const char* password);
HKAPI_EXPORT int HKAPI hk_logout(void);
HKAPI_EXPORT int HKAPI hk_read_eblock(unsigned char* buffer, const char* password, int block, int start, int length);
HKAPI_EXPORT int HKAPI
hk_write_eblock(const unsigned char* buffer, const char* password, int block, int start, int length);
HKAPI_EXPORT int HKAPI hk_set_ID(const char* id, const char* password);

#ifdef __cplusplus
}
#endif

#endif /* HKAPI_H */
