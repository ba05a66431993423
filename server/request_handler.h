// One request record in, one reply record out: the server's handling of a
// request, apart from the network so that tests and the fuzz target drive it
// directly.  Key operations go to the local forms with the record's fields.
#pragma once

#include <cstdint>
#include <string>

#include "records.h"

namespace hk::server {

struct LoginPolicy {
    bool required = false;  // a login text is configured
    std::string text;
};

// Fills all 533 bytes of `reply` (zeros where the operation writes nothing)
// from the 565 bytes of `request`.  An unknown command is answered 0; a login
// whose text does not match a configured one is answered HK_ERR_PASSWORD.
// Calls into the key; one caller at a time.
void HandleRequest(const uint8_t (&request)[kRequestSize], uint8_t (&reply)[kReplySize], const LoginPolicy& login);

// Result field of a reply, and the command of a request, for logging.
int32_t ReplyResult(const uint8_t (&reply)[kReplySize]);
int32_t RequestCommand(const uint8_t (&request)[kRequestSize]);

}  // namespace hk::server
