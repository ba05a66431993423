/* A vendor's C program: written against hkapi.h alone, every buffer sized by
 * the header's constants (stack arrays and exactly-sized heap blocks), so
 * that AddressSanitizer reports any build that moves more than the header
 * promises.  It also checks what came back, per flavour of the library:
 *
 *     sized_client local|range|server
 *
 * local: the hybrid library with a configured key attached; range: the
 * range-mode hybrid library with a range-mode key; server: the network
 * library with a configured key behind the key server.  The key's passwords
 * are "rd-c" and "wr-c".  Exit code 0 when every check holds. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "hkapi.h"

#define READ_PW "rd-c"
#define WRITE_PW "wr-c"
#define UNTOUCHED 0xA5

struct Flavour {
    const char* name;
    int sign_moved;   /* bytes of a whole signature that hk_get_sign writes */
    int start0_moved; /* bytes that a start of 0 with length 4 reads */
    int flash_result; /* of the flash operations */
};

static const struct Flavour kFlavours[] = {
    {"local", 76, 76, HK_OK},
    {"range", 75, 75, HK_ERR_NOT_AVAIL},
    {"server", 75, 4, HK_OK},
};

static int g_failures = 0;

static void Check(int ok, const char* what) {
    if (!ok) {
        printf("FAIL: %s\n", what);
        ++g_failures;
    }
}

static void CheckResult(int got, int expected, const char* what) {
    if (got != expected) {
        printf("FAIL: %s returned %d, expected %d\n", what, got, expected);
        ++g_failures;
    }
}

/* `moved` bytes of `buffer` equal `pattern`, and the rest of its `size`
 * bytes were left as they were. */
static void CheckMoved(const unsigned char* buffer,
                       int size,
                       const unsigned char* pattern,
                       int moved,
                       const char* what) {
    int i;
    for (i = 0; i < size; ++i) {
        const int expected = i < moved ? pattern[i] : UNTOUCHED;
        if (buffer[i] != expected) {
            printf("FAIL: %s: byte %d is 0x%02x, expected 0x%02x\n", what, i, buffer[i], expected);
            ++g_failures;
            return;
        }
    }
}

static unsigned char* Pattern(int size, int seed) {
    unsigned char* p = (unsigned char*)malloc((size_t)size);
    int i;
    if (p == NULL)
        exit(2);
    for (i = 0; i < size; ++i)
        p[i] = (unsigned char)(seed + i);
    return p;
}

static void SignArea(const struct Flavour* f) {
    unsigned char* whole = Pattern(HK_SIGN_SIZE, 0x10); /* exactly the header's size */
    unsigned char* part = Pattern(HK_SIGN_SIZE, 0x80);
    unsigned char sign[HK_SIGN_SIZE];
    unsigned char start0[HK_SIGN_SIZE];
    unsigned char back[4];

    CheckResult(hk_set_sign(whole, WRITE_PW), HK_OK, "hk_set_sign");
    memset(sign, UNTOUCHED, sizeof sign);
    CheckResult(hk_get_sign(sign, READ_PW), HK_OK, "hk_get_sign");
    CheckMoved(sign, HK_SIGN_SIZE, whole, f->sign_moved, "hk_get_sign");

    /* A start of 0 is the whole area, whatever the length says. */
    memset(start0, UNTOUCHED, sizeof start0);
    CheckResult(hk_read_sign(start0, READ_PW, 0, 4), HK_OK, "hk_read_sign from 0");
    CheckMoved(start0, HK_SIGN_SIZE, whole, f->start0_moved, "hk_read_sign from 0");

    CheckResult(hk_write_sign(part, WRITE_PW, 0, 4), HK_OK, "hk_write_sign from 0");
    memset(back, UNTOUCHED, sizeof back);
    CheckResult(hk_read_sign(back, READ_PW, 1, 4), HK_OK, "hk_read_sign from 1");
    CheckMoved(back, 4, part, 4, "hk_read_sign from 1");
    free(whole);
    free(part);
}

static void FlashArea(const struct Flavour* f) {
    unsigned char* data = Pattern(HK_FLASH_SIZE, 0x40);
    unsigned char flash[HK_FLASH_SIZE];
    const int moved = f->flash_result != HK_OK ? 0 : f->start0_moved;

    CheckResult(hk_write_flash(data, 0, 4), f->flash_result, "hk_write_flash from 0");
    memset(flash, UNTOUCHED, sizeof flash);
    CheckResult(hk_read_flash(flash, 0, 4), f->flash_result, "hk_read_flash from 0");
    CheckMoved(flash, HK_FLASH_SIZE, data, moved, "hk_read_flash from 0");
    free(data);
}

static void Osign(void) {
    /* 60 characters: the area keeps 51. */
    const char* text = "OSIGN-0123456789-abcdefghijklmnopqrstuvwxyz-ABCDEFGHIJKLMNOP";
    char osign[HK_OSIGN_SIZE];

    CheckResult(hk_set_osign(text, WRITE_PW), HK_OK, "hk_set_osign");
    memset(osign, 0, sizeof osign); /* as the header advises: a terminated text either way */
    CheckResult(hk_get_osign(osign, READ_PW), HK_OK, "hk_get_osign");
    Check(strlen(osign) == HK_OSIGN_SIZE - 1 && memcmp(osign, text, HK_OSIGN_SIZE - 1) == 0,
          "hk_get_osign gives the first 51 characters");
}

static void Texts(void) {
    char model[HK_MAX_OUTPUT];
    char id[HK_MAX_OUTPUT];

    CheckResult(hk_get_model(model), HK_OK, "hk_get_model");
    CheckResult(hk_set_ID("ID-C", WRITE_PW), HK_OK, "hk_set_ID");
    CheckResult(hk_get_id(id, READ_PW), HK_OK, "hk_get_id");
    Check(strcmp(id, "ID-C") == 0, "hk_get_id gives what hk_set_ID stored");
}

int main(int argc, char** argv) {
    const struct Flavour* f = NULL;
    size_t i;
    for (i = 0; argc == 2 && i < sizeof kFlavours / sizeof kFlavours[0]; ++i)
        if (strcmp(argv[1], kFlavours[i].name) == 0)
            f = &kFlavours[i];
    if (f == NULL) {
        fprintf(stderr, "usage: sized_client local|range|server\n");
        return 2;
    }
    CheckResult(hk_login("sized-client"), HK_OK, "hk_login");
    SignArea(f);
    FlashArea(f);
    Osign();
    Texts();
    CheckResult(hk_logout(), HK_OK, "hk_logout");
    printf("%s: %d failures\n", f->name, g_failures);
    return g_failures == 0 ? 0 : 1;
}
