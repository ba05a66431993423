/*
 * Maps each result code listed in the switch to a short fixed English phrase. The pointers
 * returned are string literals, so they stay valid for the whole run and are never freed.
 */
#include "result_words.h"

#include "hkapi.h"

namespace hk {

const char* ResultWords(int result) {
    switch (result) {
        case HK_OK:
            return "success";
        case HK_ERR_RANGE:
            return "argument out of range, or not served for this key";
        case HK_ERR_NO_KEY:
            return "no key found";
        case HK_ERR_TIMEOUT:
            return "the key did not answer";
        case HK_ERR_PASSWORD:
            return "wrong password";
        case HK_ERR_NOT_AVAIL:
            return "not available on this key";
        case HK_ERR_WRITE:
            return "writing to the key failed";
        case HK_ERR_REFUSED:
            return "refused by the key server";
        case HK_ERR_NO_CONN:
            return "no connection to the key server";
        case HK_ERR_NO_ANSWER:
            return "no answer from the key server";
        case HK_ERR_NOT_LOGGED:
            return "not logged in";
    }
    // Any value without a case above, whatever its sign, ends here.
    return "result of the key server";
}

}  // namespace hk
