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

// What the server keeps of one connection between its requests.
struct ConnectionState {
    bool logged_in = false;  // the last login on this connection was answered 1
};

// Answers, without the key, the requests that need none: a login (1, or
// HK_ERR_PASSWORD when its text does not match a configured one), a logout
// (1), and any other request of a connection that has not logged in
// (HK_ERR_NOT_LOGGED, touching nothing).  Fills all 533 bytes of `reply` and
// updates `state`.  Returns false, leaving both alone, for a request of a
// logged-in connection: that one goes to HandleKeyRequest.
bool AnswerWithoutKey(const uint8_t (&request)[kRequestSize],
                      uint8_t (&reply)[kReplySize],
                      const LoginPolicy& login,
                      ConnectionState* state);

// Fills all 533 bytes of `reply` (zeros where the operation writes nothing)
// from the 565 bytes of `request`, a key operation of a logged-in connection.
// An unknown command is answered 0.  Calls into the key; one caller at a time.
void HandleKeyRequest(const uint8_t (&request)[kRequestSize], uint8_t (&reply)[kReplySize]);

// Result field of a reply, and the command of a request, for logging.
int32_t ReplyResult(const uint8_t (&reply)[kReplySize]);
int32_t RequestCommand(const uint8_t (&request)[kRequestSize]);

}  // namespace hk::server
