// The 29 operations of a Tessaril key-access library, declared for JNA
// argument by argument as in hkapi.h.
//
// Texts are UTF-8, as in every binding of the kit: the libraries pass text
// bytes through unchanged, load() tells JNA to send String arguments as UTF-8
// (whatever the platform's default), and text() reads text outputs as UTF-8.
// Limits count bytes: a password holds 8 bytes.
//
// Text inputs are String; text outputs a byte[] of HK_MAX_OUTPUT (513) bytes,
// the osign one of HK_OSIGN_SIZE (52: a full osign is 51 bytes, and a local
// key writes no terminator after it).  Byte buffers are byte[] of the length
// the call names; hk_get_sign / hk_set_sign take HK_SIGN_SIZE (76, the whole
// sign area of a local key; a key server moves 75), and the sign and flash
// operations with start 0 move the whole 76-byte area, so their buffers hold
// at least 76 bytes.  Integer outputs are IntByReference.
import com.sun.jna.Library;
import com.sun.jna.Native;
import com.sun.jna.Platform;
import com.sun.jna.ptr.IntByReference;
import com.sun.jna.win32.StdCallLibrary;
import java.nio.charset.StandardCharsets;
import java.util.Collections;
import java.util.Map;

public interface HkLibrary extends Library {
    int HK_OK = 1;
    int HK_ERR_RANGE = 0;
    int HK_ERR_NO_KEY = -1;
    int HK_ERR_TIMEOUT = -2;
    int HK_ERR_PASSWORD = -3;
    int HK_ERR_NOT_AVAIL = -4;
    int HK_ERR_WRITE = -5;
    int HK_ERR_REFUSED = -6;
    int HK_ERR_NO_CONN = -9;
    int HK_ERR_NO_ANSWER = -10;
    int HK_ERR_NOT_LOGGED = -11;

    int HK_SIGN_SIZE = 76; // the whole sign (and flash) area on every build
    int HK_OSIGN_SIZE = 52; // 51 bytes of osign and a terminator
    int HK_MAX_OUTPUT = 513; // any other text output

    int hk_login(String login_text);
    int hk_get_model(byte[] model);
    int hk_lock_ok();
    int hk_get_id(byte[] id, String password);
    int hk_get_batch(byte[] batch, String password);
    int hk_set_batch(String batch, String password);
    int hk_get_sign(byte[] sign, String password);
    int hk_set_sign(byte[] sign, String password);
    int hk_read_sign(byte[] buffer, String password, int start, int length);
    int hk_write_sign(byte[] buffer, String password, int start, int length);
    int hk_get_osign(byte[] osign, String password);
    int hk_set_osign(String osign, String password);
    int hk_read_block(byte[] buffer, String password, int block, int start, int length);
    int hk_write_block(byte[] buffer, String password, int block, int start, int length);
    int hk_read_word(IntByReference value, String password, int bank, int index);
    int hk_write_word(int value, String password, int bank, int index);
    int hk_read_flash(byte[] buffer, int start, int length);
    int hk_write_flash(byte[] buffer, int start, int length);
    int hk_do_arithmetic(IntByReference result, int value1, int value2, int selector);
    int hk_get_count(IntByReference count, String password);
    int hk_set_count(int count, String password);
    int hk_inc_count(int amount, String password);
    int hk_dec_count(int amount, String password);
    int hk_change_pwd(String new_password, String password);
    int hk_change_wpwd(String new_password, String password);
    int hk_logout();
    int hk_read_eblock(byte[] buffer, String password, int block, int start, int length);
    int hk_write_eblock(byte[] buffer, String password, int block, int start, int length);
    int hk_set_ID(String id, String password);

    // The 32-bit Windows libraries use the standard calling convention.
    interface StdCall extends HkLibrary, StdCallLibrary {}

    // Strings go to the library as UTF-8.
    Map<String, Object> OPTIONS = Collections.singletonMap(Library.OPTION_STRING_ENCODING, "UTF-8");

    // Loads library `base` ("hkremote" or "hkhybrid"): hkremote64.dll or
    // hkremote32.dll on Windows, libhkremote.so elsewhere (found on
    // jna.library.path or the system's library path).
    static HkLibrary load(String base) {
        if (Platform.isWindows() && !Platform.is64Bit())
            return Native.load(base + "32", StdCall.class, OPTIONS);
        if (Platform.isWindows())
            return Native.load(base + "64", HkLibrary.class, OPTIONS);
        return Native.load(base, HkLibrary.class, OPTIONS);
    }

    // A text output's bytes up to its terminator, or all of them when there
    // is none (a full osign from a local key), read as UTF-8.
    static String text(byte[] buffer) {
        int n = 0;
        while (n < buffer.length && buffer[n] != 0)
            n++;
        return new String(buffer, 0, n, StandardCharsets.UTF_8);
    }

    // "-3 wrong password" and the like, worded as hkcli prints it.
    static String meaning(int code) {
        String words;
        switch (code) {
            case HK_OK: words = "success"; break;
            case HK_ERR_RANGE: words = "argument out of range, or not served for this key"; break;
            case HK_ERR_NO_KEY: words = "no key found"; break;
            case HK_ERR_TIMEOUT: words = "the key did not answer"; break;
            case HK_ERR_PASSWORD: words = "wrong password"; break;
            case HK_ERR_NOT_AVAIL: words = "not available on this key"; break;
            case HK_ERR_WRITE: words = "writing to the key failed"; break;
            case HK_ERR_REFUSED: words = "refused by the key server"; break;
            case HK_ERR_NO_CONN: words = "no connection to the key server"; break;
            case HK_ERR_NO_ANSWER: words = "no answer from the key server"; break;
            case HK_ERR_NOT_LOGGED: words = "not logged in"; break;
            default: words = "result of the key server"; break;
        }
        return code + " " + words;
    }
}
