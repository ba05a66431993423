/* A client as Visual Studio builds one: compiled for the MSVC ABI against
 * hkapi.h and linked by an MSVC-compatible linker with its default settings
 * (on x86 that includes /SAFESEH) against a shipped import library.  The MSVC
 * runtime and the Windows SDK are not needed: it has an entry point of its
 * own and takes the few kernel32 functions it uses from an import library of
 * their own.
 *
 *   msvc_client LOGIN_TEXT PASSWORD WRONG_PASSWORD
 *
 * logs in, reads the model and the ID (with PASSWORD, then WRONG_PASSWORD)
 * and logs out, printing one line per call; exits with 0 when every call did
 * what a configured key served by a key server does. */
#include "hkapi.h"

#if defined(_WIN64)
#define K32_API __declspec(dllimport)
#else
#define K32_API __declspec(dllimport) __stdcall
#endif
K32_API void* GetStdHandle(unsigned long which);
K32_API int WriteFile(void* file, const void* data, unsigned long size, unsigned long* written, void* overlapped);
K32_API char* GetCommandLineA(void);
K32_API void ExitProcess(unsigned int code);

#define STD_OUTPUT ((unsigned long)-11)

/* Every operation is referenced, so the import table lists all 29 and shows
 * which names the import library leads to; volatile keeps the compiler from
 * folding the table away. */
typedef void (*any_operation)(void);
static any_operation const volatile operations[] = {
    (any_operation)hk_login,         (any_operation)hk_get_model,   (any_operation)hk_lock_ok,
    (any_operation)hk_get_id,        (any_operation)hk_get_batch,   (any_operation)hk_set_batch,
    (any_operation)hk_get_sign,      (any_operation)hk_set_sign,    (any_operation)hk_read_sign,
    (any_operation)hk_write_sign,    (any_operation)hk_get_osign,   (any_operation)hk_set_osign,
    (any_operation)hk_read_block,    (any_operation)hk_write_block, (any_operation)hk_read_word,
    (any_operation)hk_write_word,    (any_operation)hk_read_flash,  (any_operation)hk_write_flash,
    (any_operation)hk_do_arithmetic, (any_operation)hk_get_count,   (any_operation)hk_set_count,
    (any_operation)hk_inc_count,     (any_operation)hk_dec_count,   (any_operation)hk_change_pwd,
    (any_operation)hk_change_wpwd,   (any_operation)hk_logout,      (any_operation)hk_read_eblock,
    (any_operation)hk_write_eblock,  (any_operation)hk_set_ID,
};

static void put(const char* text) {
    unsigned long n = 0;
    unsigned long written = 0;
    while (text[n])
        n++;
    WriteFile(GetStdHandle(STD_OUTPUT), text, n, &written, 0);
}

static void put_int(int value) {
    char digits[12];
    int i = (int)sizeof digits - 1;
    unsigned int magnitude = value < 0 ? 0u - (unsigned int)value : (unsigned int)value;
    digits[i] = 0;
    do {
        digits[--i] = (char)('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    if (value < 0)
        digits[--i] = '-';
    put(digits + i);
}

/* "name: result" or "name: result text". */
static void report(const char* name, int result, const char* text) {
    put(name);
    put(": ");
    put_int(result);
    if (text) {
        put(" ");
        put(text);
    }
    put("\n");
}

/* Splits the command line in place (blanks separate, double quotes group);
 * returns the number of arguments after the program's name. */
static int split_arguments(char* line, char** args, int most) {
    int count = -1;
    while (*line) {
        char* start;
        while (*line == ' ' || *line == '\t')
            line++;
        if (!*line)
            break;
        if (*line == '"') {
            start = ++line;
            while (*line && *line != '"')
                line++;
        } else {
            start = line;
            while (*line && *line != ' ' && *line != '\t')
                line++;
        }
        if (*line)
            *line++ = 0;
        if (count >= 0 && count < most)
            args[count] = start;
        count++;
    }
    return count;
}

void hk_client_start(void) {
    char* args[3];
    char model[HK_MAX_OUTPUT];
    char id[HK_MAX_OUTPUT];
    int linked = 0;
    int failures = 0;
    unsigned int i;
    int r;

    for (i = 0; i < sizeof operations / sizeof operations[0]; i++)
        linked += operations[i] != 0;
    report("operations", linked, 0);
    if (split_arguments(GetCommandLineA(), args, 3) != 3) {
        put("usage: msvc_client LOGIN_TEXT PASSWORD WRONG_PASSWORD\n");
        ExitProcess(2);
    }

    r = hk_login(args[0]);
    report("login", r, 0);
    failures += r != HK_OK;
    r = hk_get_model(model);
    report("model", r, r == HK_OK ? model : 0);
    failures += r != HK_OK;
    r = hk_get_id(id, args[1]);
    report("id", r, r == HK_OK ? id : 0);
    failures += r != HK_OK;
    r = hk_get_id(id, args[2]);
    report("wrong password", r, 0);
    failures += r != HK_ERR_PASSWORD;
    r = hk_logout();
    report("logout", r, 0);
    failures += r != HK_OK;
    ExitProcess(failures ? 1 : 0);
}
