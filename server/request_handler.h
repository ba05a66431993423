// One request record in, one reply record out: the server's handling of a
// request, apart from the network so that tests and the fuzz target drive it
// directly.  Key operations go to the local forms with the record's fields.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "records.h"

namespace hk::server {

// A request and a reply as they travel: exactly the records' bytes.  Fields
// are read and written through the records' offsets, never by casting.
using RequestRecord = std::array<uint8_t, kRequestSize>;
using ReplyRecord = std::array<uint8_t, kReplySize>;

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
bool AnswerWithoutKey(const RequestRecord& request,
                      ReplyRecord& reply,
                      const LoginPolicy& login,
                      ConnectionState* state);

// Fills all 533 bytes of `reply` (zeros where the operation writes nothing)
// from the 565 bytes of `request`, a key operation of a logged-in connection.
// An unknown command is answered 0.  Calls into the key; one caller at a time.
void HandleKeyRequest(const RequestRecord& request, ReplyRecord& reply);

// Result field of a reply, and the command of a request, for logging.
int32_t ReplyResult(const ReplyRecord& reply);
int32_t RequestCommand(const RequestRecord& request);

}  // namespace hk::server
