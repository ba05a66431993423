/*
 * Turns the key libraries' result codes into short English phrases, and prefixes a code's number
 * to its phrase; a separate sentence describes a plugged-in key this user may not open.
 */
#include "results.h"

#include "hkapi.h"

namespace hk {

const char* ResultWords(int result) {
    // Any code the switch does not name, such as another value a key server put in its reply,
    // keeps this generic phrase.
    const char* words = "result of the key server";
    switch (result) {
        case HK_OK:
            words = "success";
            break;
        case HK_ERR_RANGE:
            words = "argument out of range, or not served for this key";
            break;
        case HK_ERR_NO_KEY:
            words = "no key found";
            break;
        case HK_ERR_TIMEOUT:
            words = "the key did not answer";
            break;
        case HK_ERR_PASSWORD:
            words = "wrong password";
            break;
        case HK_ERR_NOT_AVAIL:
            words = "not available on this key";
            break;
        case HK_ERR_WRITE:
            words = "writing to the key failed";
            break;
        case HK_ERR_REFUSED:
            words = "refused by the key server";
            break;
        case HK_ERR_NO_CONN:
            words = "no connection to the key server";
            break;
        case HK_ERR_NO_ANSWER:
            words = "no answer from the key server";
            break;
        case HK_ERR_NOT_LOGGED:
            words = "not logged in";
            break;
    }
    return words;
}

std::string DescribeResult(int result) {
    // An unlisted code such as 7 gives "7 result of the key server".
    return std::to_string(result) + " " + ResultWords(result);
}

std::string DescribeDeniedKey(const std::string& path) {
    return "a key is plugged in at " + path + ", but this user may not open it: is the udev rule installed?";
}

}  // namespace hk
