/* hkapi.h - the key-access libraries' public interface.
 *
 * The same 29 operations are exported by hkremote32.dll, hkremote64.dll,
 * hkhybrid32.dll and the Linux builds.  Call hk_login first, then any other
 * operation, and hk_logout last, all from the thread that called hk_login.
 *
 * Results.  Every operation returns one of the result codes below (or another
 * value that the key server put in its reply).  Outputs are written only on
 * HK_OK, with two exceptions, both on a key attached to this machine (hybrid
 * builds): hk_get_model leaves the empty text in `model` when the key was
 * found but its model code could not be read, and hk_do_arithmetic sets
 * `*result` to 0 when its request to the key failed.  Otherwise an integer
 * output keeps the caller's value and a buffer its content.
 *
 * Pointers.  A null output (buffer or integer), or a null byte input of a
 * write operation, is refused with HK_ERR_RANGE (0) whatever `length` says:
 * nothing is sent and the key is not touched.  A null text input (login text,
 * password, text to store) is taken as the empty text.
 *
 * Buffers.  The library cannot see how large a caller's buffer is, so each
 * must hold what the largest build moves:
 *   - hk_get_model, hk_get_id, hk_get_batch: HK_MAX_OUTPUT bytes (a key
 *     server may answer with a text of up to 512 bytes and its terminator);
 *   - hk_get_osign: HK_OSIGN_SIZE bytes.  Through a key server the osign
 *     arrives as a text of at most 51 bytes and its terminator; from a local
 *     key the area's 51 bytes are copied as they are, with no terminator
 *     added, so zero the buffer first to have a terminated text either way;
 *   - hk_get_sign and hk_set_sign: HK_SIGN_SIZE bytes.  The sign area of a
 *     configured key holds 76 bytes and a local key moves all of them (75 on
 *     a key matched in range mode); through a key server exactly 75 bytes
 *     move, and the buffer's last byte is neither read nor written;
 *   - hk_read_sign and hk_write_sign with a start of 0: the whole sign area,
 *     whatever `length` says, so the buffer must hold the larger of `length`
 *     and HK_SIGN_SIZE bytes; hk_read_flash and hk_write_flash with a start
 *     of 0 the same with HK_FLASH_SIZE.  A local key moves the whole area
 *     and a key server `length` bytes (a write stores zeros after them); a
 *     local key takes start and length as 16-bit values, so a start of 65536
 *     counts as 0 too;
 *   - every other byte operation: `length` bytes.
 *
 * Texts.  The libraries pass the bytes of every text through unchanged, with
 * no code-page conversion on any build.  The kit's bindings all encode texts
 * as UTF-8, so a C or C++ program should pass UTF-8 to agree with them.
 * Limits count bytes, not characters: a password holds at most 8 bytes, a
 * text sent to a key server at most 512, and a key's ID and batch code at
 * most 8.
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
#define HK_ERR_RANGE 0          /* argument refused (outside the area, null pointer), or area/key family not served */
#define HK_ERR_NO_KEY (-1)      /* no matching key found */
#define HK_ERR_TIMEOUT (-2)     /* the key's answer report did not arrive within 1000 ms */
#define HK_ERR_PASSWORD (-3)    /* wrong password */
#define HK_ERR_NOT_AVAIL (-4)   /* area or function not available on this key */
#define HK_ERR_WRITE (-5)       /* writing to the key failed, or a verified write found no match */
#define HK_ERR_REFUSED (-6)     /* the key server refused this client (hk_login only) */
#define HK_ERR_NO_CONN (-9)     /* no connection to the server, or a socket error */
#define HK_ERR_NO_ANSWER (-10)  /* no connection or no reply within about ten seconds */
#define HK_ERR_NOT_LOGGED (-11) /* connected, but not logged in */

/* Buffer sizes (see Buffers above). */
#define HK_MAX_OUTPUT 513 /* a text output; also the most bytes one call moves through a key server */
#define HK_SIGN_SIZE 76   /* the whole sign area: hk_get_sign, hk_set_sign, and the sign with start 0 */
#define HK_FLASH_SIZE 76  /* the whole flash area: hk_read_flash and hk_write_flash with start 0 */
#define HK_OSIGN_SIZE 52  /* hk_get_osign: the 51-byte osign and a terminator */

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
