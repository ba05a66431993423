#include "request_handler.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "hkapi.h"
#include "local_ops.h"

namespace hk::server {
namespace {

// A sign or flash write with start 0 stores the whole area from `data`, but
// the record's Data keeps what earlier requests left after the caller's
// `Length` bytes: those are stored as zeros, as a local key does.
const uint8_t* CallerBytes(const uint8_t* data, int32_t length, uint8_t* given) {
    const size_t n = length > 0 ? std::min(static_cast<size_t>(length), kDataSize) : 0;
    std::memcpy(given, data, n);
    std::memset(given + n, 0, kDataSize - n);
    return given;
}

// `data` and `out` are the two Data fields as buffers of exactly their size,
// so a local form that moved more than a field holds would be caught by the
// sanitizers rather than run on into the next field.
int32_t Serve(const TKeyRequest& q, const uint8_t* data, uint8_t* out, TKeyReply* r) {
    // Texts are copied out with their field as the bound, so a field without
    // a terminator is never read past.
    char password[kPasswordSize];
    char text[kDataSize];
    GetText(password, q.Password, sizeof password);
    GetText(text, q.Data, sizeof text);
    const int32_t selector = GetI32(q.Selector);
    const int32_t start = GetI32(q.Start);
    const int32_t length = GetI32(q.Length);
    const int32_t value = GetI32(q.Value);
    char* out_text = reinterpret_cast<char*>(out);
    Command command;
    if (!ToCommand(GetI32(q.Command), &command))
        return HK_ERR_RANGE;  // a code that names no operation
    // Byte lengths go to the local forms, which refuse anything outside the
    // area; no area is larger than the Data fields, so neither is overrun.
    // No default: an operation without its case here fails the build.
    switch (command) {
        case kCmdGetModel:
            return local::get_model(out_text);
        case kCmdLockOk:
            return local::lock_ok();
        case kCmdGetId:
            return local::get_id(out_text, password);
        case kCmdSetId:
            return local::set_ID(text, password);
        case kCmdGetBatch:
            return local::get_batch(out_text, password);
        case kCmdSetBatch:
            return local::set_batch(text, password);
        case kCmdGetSign:
            return local::get_sign(out, password);
        case kCmdSetSign:
            // The record carries 75 bytes; a whole-area write would take a
            // 76th from whatever the client's Data held before, so the 75
            // bytes are written as a part and the key keeps its last byte.
            return local::write_sign(data, password, 1, static_cast<int32_t>(kSignSize));
        case kCmdReadSign:
            return local::read_sign(out, password, start, length);
        case kCmdWriteSign: {
            uint8_t given[kDataSize];
            return local::write_sign(CallerBytes(data, length, given), password, start, length);
        }
        case kCmdGetOsign:
            return local::get_osign(out_text, password);
        case kCmdSetOsign:
            return local::set_osign(text, password);
        case kCmdReadBlock:
            return local::read_block(out, password, selector, start, length);
        case kCmdWriteBlock:
            return local::write_block(data, password, selector, start, length);
        case kCmdReadEblock:
            return local::read_eblock(out, password, selector, start, length);
        case kCmdWriteEblock:
            return local::write_eblock(data, password, selector, start, length);
        case kCmdReadWord: {
            int32_t word = 0;
            const int32_t result = local::read_word(&word, password, selector, start);
            if (result == HK_OK)
                PutI32(r->Value, word);
            return result;
        }
        case kCmdWriteWord:
            return local::write_word(value, password, selector, start);
        case kCmdReadFlash:
            return local::read_flash(out, start, length);
        case kCmdWriteFlash: {
            uint8_t given[kDataSize];
            return local::write_flash(CallerBytes(data, length, given), start, length);
        }
        case kCmdDoArithmetic: {
            int32_t result_value = 0;
            const int32_t result = local::do_arithmetic(&result_value, start, length, selector);
            PutI32(r->Value, result_value);
            return result;
        }
        case kCmdGetCount: {
            int32_t count = 0;
            const int32_t result = local::get_count(&count, password);
            if (result == HK_OK)
                PutI32(r->Count, count);
            return result;
        }
        case kCmdSetCount:
            return local::set_count(GetI32(q.Count), password);
        case kCmdIncCount:
            return local::inc_count(value, password);
        case kCmdDecCount:
            return local::dec_count(value, password);
        case kCmdChangePwd:
            return local::change_pwd(text, password);
        case kCmdChangeWpwd:
            return local::change_wpwd(text, password);
        case kCmdLogin:
        case kCmdLogout:
            break;  // answered without the key (AnswerWithoutKey)
    }
    return HK_ERR_RANGE;
}

// Every byte of the field is looked at whatever the text, so the time a
// comparison takes does not tell a guesser how much of a guess was right.
// The field's bytes after the terminator are whatever the client's record
// held before, and are not part of the text.
bool SameText(const std::string& expected, const uint8_t* field) {
    unsigned difference = expected.size() < kDataSize ? 0 : 1;
    bool ended = false;
    for (size_t i = 0; i < kDataSize; ++i) {
        const uint8_t want = i < expected.size() ? static_cast<uint8_t>(expected[i]) : 0;
        const uint8_t got = ended ? 0 : field[i];
        difference |= static_cast<unsigned>(want ^ got);
        ended = ended || got == 0;
    }
    return difference == 0;
}

void Answer(ReplyRecord& reply, int32_t result) {
    reply.fill(0);
    PutI32(reply.data() + offsetof(TKeyReply, Result), result);
}

}  // namespace

bool AnswerWithoutKey(const RequestRecord& request,
                      ReplyRecord& reply,
                      const LoginPolicy& login,
                      ConnectionState* state) {
    switch (RequestCommand(request)) {
        case kCmdLogin: {
            const bool ok = !login.required || SameText(login.text, request.data() + offsetof(TKeyRequest, Data));
            state->logged_in = ok;
            Answer(reply, ok ? HK_OK : HK_ERR_PASSWORD);
            return true;
        }
        case kCmdLogout:
            state->logged_in = false;
            Answer(reply, HK_OK);
            return true;
        default:
            // The network library always logs in before anything else, so
            // with or without a configured text a connection that has not
            // logged in is no client of ours: it gets no key work.
            if (state->logged_in)
                return false;
            Answer(reply, HK_ERR_NOT_LOGGED);
            return true;
    }
}

void HandleKeyRequest(const RequestRecord& request, ReplyRecord& reply) {
    TKeyRequest q;
    static_assert(sizeof q == std::tuple_size<RequestRecord>::value, "a request record is one TKeyRequest");
    std::memcpy(&q, request.data(), sizeof q);
    TKeyReply r;
    std::memset(&r, 0, sizeof r);
    auto data = std::make_unique<uint8_t[]>(kDataSize);
    auto out = std::make_unique<uint8_t[]>(kDataSize);
    std::memcpy(data.get(), q.Data, kDataSize);
    std::memset(out.get(), 0, kDataSize);
    PutI32(r.Result, Serve(q, data.get(), out.get(), &r));
    std::memcpy(r.Data, out.get(), kDataSize);
    static_assert(sizeof r == std::tuple_size<ReplyRecord>::value, "a reply record is one TKeyReply");
    std::memcpy(reply.data(), &r, sizeof r);
}

int32_t ReplyResult(const ReplyRecord& reply) {
    return GetI32(reply.data() + offsetof(TKeyReply, Result));
}

int32_t RequestCommand(const RequestRecord& request) {
    return GetI32(request.data() + offsetof(TKeyRequest, Command));
}

}  // namespace hk::server
