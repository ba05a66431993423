/*
 * Builds every network operation on one request and reply round. Exchange checks the login and
 * writes the command code into the connection's request record. It then lets a per-operation fill
 * lambda set the fields that operation uses, sends the record, and on success runs an output
 * lambda over the reply. TextIn, TextRead, AreaRead and AreaWrite cover the recurring shapes, so
 * most exports are one call naming a command. login must come first, and logout releases the
 * connection only when the server accepts it.
 */
#include "uNetAPI.h"

#include <cstring>

#include "connection.h"
#include "hkapi.h"

namespace hk::net {
namespace {

// A configured key's sign area has a 76th byte that the records never carry:
// the header's sign buffer holds the whole area, and these forms move 75.
static_assert(kSignSize < HK_SIGN_SIZE, "the sign buffer holds a whole signature");
static_assert(kOsignSize + 1 == HK_OSIGN_SIZE, "the osign buffer holds the area and a terminator");

// The network form shared by every operation but login and logout: nothing is
// sent or written unless the connection is logged in; the output is copied
// only when the server answers 1.
template <typename Fill, typename Output>
int32_t Exchange(Command command, Fill fill, Output output) {
    // Any result other than HK_OK from the login check is returned unchanged, before the request
    // record is touched.
    int32_t r = CheckLogin();
    if (r != HK_OK)
        return r;
    NetClientState& net = Net();
    // The command code is written before fill runs. Fields that a fill does not write are not
    // cleared here, so they keep their earlier bytes.
    PutI32(net.Request.Command, command);
    fill(net.Request);
    r = SendRequest();
    // On any other result the output lambda does not run, so the caller's buffers and result
    // pointers stay as they were.
    if (r == HK_OK)
        output(net.Reply);
    return r;
}

void NoFill(TKeyRequest&) {}
void NoOutput(const TKeyReply&) {}

void Password(TKeyRequest& q, const char* password) {
    // The 9-byte field holds at most 8 characters, and a null password is sent as the empty text.
    PutText(q.Password, kPasswordSize, password);
}

void Range(TKeyRequest& q, int32_t start, int32_t length) {
    PutI32(q.Start, start);
    PutI32(q.Length, length);
}

// Length is sent as the caller gave it (the server judges the range); only
// the bytes that fit the Data field are copied.
void Bytes(TKeyRequest& q, const uint8_t* buffer, int32_t length) {
    // For example, length 600 copies 513 bytes while Length still says 600. A length of 0 or below
    // copies nothing, so buffer is then never read.
    if (const size_t n = ClampedCount(length))
        std::memcpy(q.Data, buffer, n);
}

// A text of at most capacity - 1 bytes and its terminator.
auto TextOut(char* out, size_t capacity = kDataSize) {
    // Capacity also bounds what is written to out. The default needs a 513-byte buffer, while
    // get_osign passes 52.
    return [out, capacity](const TKeyReply& a) { GetText(out, a.Data, capacity); };
}

auto BytesOut(uint8_t* out, int32_t length) {
    return [out, length](const TKeyReply& a) {
        // The reply is clamped the same way as the request, so out needs room for at most the
        // smaller of length and 513 bytes.
        if (const size_t n = ClampedCount(length))
            std::memcpy(out, a.Data, n);
    };
}

int32_t TextIn(Command command, const char* text, const char* password) {
    return Exchange(
        command,
        [&](TKeyRequest& q) {
            // A text longer than 512 characters is cut to fit Data, and the password travels
            // separately in its own field.
            PutText(q.Data, kDataSize, text);
            Password(q, password);
        },
        NoOutput);
}

int32_t TextRead(Command command, char* out, const char* password, size_t capacity = kDataSize) {
    return Exchange(
        command, [&](TKeyRequest& q) { Password(q, password); }, TextOut(out, capacity));
}

int32_t AreaRead(Command command,
                 uint8_t* buffer,
                 const char* password,
                 int32_t block,
                 int32_t start,
                 int32_t length,
                 bool has_block) {
    return Exchange(
        command,
        [&](TKeyRequest& q) {
            Password(q, password);
            // Without a block the Selector field is not written, which is how the sign-area forms
            // ignore their block argument.
            if (has_block)
                PutI32(q.Selector, block);
            Range(q, start, length);
        },
        BytesOut(buffer, length));
}

int32_t AreaWrite(Command command,
                  const uint8_t* buffer,
                  const char* password,
                  int32_t block,
                  int32_t start,
                  int32_t length,
                  bool has_block) {
    return Exchange(
        command,
        [&](TKeyRequest& q) {
            Password(q, password);
            if (has_block)
                PutI32(q.Selector, block);
            Range(q, start, length);
            // Bytes runs after Range, so Length carries the caller's value even when fewer bytes
            // are copied.
            Bytes(q, buffer, length);
        },
        NoOutput);
}

}  // namespace

int32_t login(const char* login_text) {
    // A second login closes the earlier connection before making a new one,
    // so no socket outlives its connection object.
    ReleaseConnection();
    CreateConnection();
    return ServerLogin(login_text);
}

int32_t logout() {
    const int32_t r = ServerLogout();
    // A refused logout leaves the connection object in place.
    if (r == HK_OK)
        ReleaseConnection();
    return r;
}

int32_t get_model(char* model) {
    return Exchange(kCmdGetModel, NoFill, TextOut(model));
}
int32_t lock_ok() {
    return Exchange(kCmdLockOk, NoFill, NoOutput);
}
int32_t get_id(char* id, const char* password) {
    return TextRead(kCmdGetId, id, password);
}
int32_t get_batch(char* batch, const char* password) {
    return TextRead(kCmdGetBatch, batch, password);
}
int32_t set_batch(const char* batch, const char* password) {
    return TextIn(kCmdSetBatch, batch, password);
}

int32_t get_sign(uint8_t* sign, const char* password) {
    // On success this always copies exactly 75 bytes into sign. Start and Length are not set for
    // this command.
    return Exchange(
        kCmdGetSign, [&](TKeyRequest& q) { Password(q, password); }, BytesOut(sign, kSignSize));
}

int32_t set_sign(const uint8_t* sign, const char* password) {
    return Exchange(
        kCmdSetSign,
        [&](TKeyRequest& q) {
            Password(q, password);
            // Exactly 75 bytes are read from sign, and no length field is sent with them.
            Bytes(q, sign, kSignSize);
        },
        NoOutput);
}

int32_t read_sign(uint8_t* buffer, const char* password, int32_t start, int32_t length) {
    return AreaRead(kCmdReadSign, buffer, password, 0, start, length, false);
}
int32_t write_sign(const uint8_t* buffer, const char* password, int32_t start, int32_t length) {
    return AreaWrite(kCmdWriteSign, buffer, password, 0, start, length, false);
}
// The area holds 51 bytes: a longer text from a server is cut there, so the
// header's osign buffer holds what any server sends.
int32_t get_osign(char* osign, const char* password) {
    return TextRead(kCmdGetOsign, osign, password, kOsignSize + 1);
}
int32_t set_osign(const char* osign, const char* password) {
    return TextIn(kCmdSetOsign, osign, password);
}
int32_t read_block(uint8_t* buffer, const char* password, int32_t block, int32_t start, int32_t length) {
    return AreaRead(kCmdReadBlock, buffer, password, block, start, length, true);
}
int32_t write_block(const uint8_t* buffer, const char* password, int32_t block, int32_t start, int32_t length) {
    return AreaWrite(kCmdWriteBlock, buffer, password, block, start, length, true);
}

int32_t read_word(int32_t* value, const char* password, int32_t bank, int32_t index) {
    // bank goes in Selector and index goes in Start. value is written only on HK_OK, taken from
    // the reply's Value field.
    return Exchange(
        kCmdReadWord,
        [&](TKeyRequest& q) {
            PutI32(q.Selector, bank);
            PutI32(q.Start, index);
            Password(q, password);
        },
        [&](const TKeyReply& a) { *value = GetI32(a.Value); });
}

int32_t write_word(int32_t value, const char* password, int32_t bank, int32_t index) {
    return Exchange(
        kCmdWriteWord,
        [&](TKeyRequest& q) {
            PutI32(q.Selector, bank);
            PutI32(q.Start, index);
            PutI32(q.Value, value);
            Password(q, password);
        },
        NoOutput);
}

int32_t read_flash(uint8_t* buffer, int32_t start, int32_t length) {
    return Exchange(
        kCmdReadFlash, [&](TKeyRequest& q) { Range(q, start, length); }, BytesOut(buffer, length));
}

int32_t write_flash(const uint8_t* buffer, int32_t start, int32_t length) {
    return Exchange(
        kCmdWriteFlash,
        [&](TKeyRequest& q) {
            Range(q, start, length);
            Bytes(q, buffer, length);
        },
        NoOutput);
}

int32_t do_arithmetic(int32_t* result, int32_t value1, int32_t value2, int32_t selector) {
    // selector is sent in Selector, and value1 and value2 travel in the Start and Length fields.
    // The answer comes back in the reply's Value field.
    return Exchange(
        kCmdDoArithmetic,
        [&](TKeyRequest& q) {
            PutI32(q.Selector, selector);
            Range(q, value1, value2);
        },
        [&](const TKeyReply& a) { *result = GetI32(a.Value); });
}

int32_t get_count(int32_t* count, const char* password) {
    // The count is read from the reply's Count field, not from Value.
    return Exchange(
        kCmdGetCount, [&](TKeyRequest& q) { Password(q, password); },
        [&](const TKeyReply& a) { *count = GetI32(a.Count); });
}

int32_t set_count(int32_t count, const char* password) {
    return Exchange(
        kCmdSetCount,
        [&](TKeyRequest& q) {
            Password(q, password);
            PutI32(q.Count, count);
        },
        NoOutput);
}

int32_t inc_count(int32_t amount, const char* password) {
    return Exchange(
        kCmdIncCount,
        [&](TKeyRequest& q) {
            Password(q, password);
            // Unlike set_count, the amount travels in Value rather than Count; dec_count uses the
            // same layout.
            PutI32(q.Value, amount);
        },
        NoOutput);
}

int32_t dec_count(int32_t amount, const char* password) {
    return Exchange(
        kCmdDecCount,
        [&](TKeyRequest& q) {
            Password(q, password);
            PutI32(q.Value, amount);
        },
        NoOutput);
}

int32_t change_pwd(const char* new_password, const char* password) {
    // The new password goes in Data as text of up to 512 characters, while the current one fills
    // the Password field.
    return TextIn(kCmdChangePwd, new_password, password);
}
int32_t change_wpwd(const char* new_password, const char* password) {
    return TextIn(kCmdChangeWpwd, new_password, password);
}

int32_t read_eblock(uint8_t* buffer, const char* password, int32_t block, int32_t start, int32_t length) {
    return AreaRead(kCmdReadEblock, buffer, password, block, start, length, true);
}
int32_t write_eblock(const uint8_t* buffer, const char* password, int32_t block, int32_t start, int32_t length) {
    return AreaWrite(kCmdWriteEblock, buffer, password, block, start, length, true);
}
int32_t set_ID(const char* id, const char* password) {
    // The identifier travels in Data with the password alongside it; get_id reads it back as text.
    return TextIn(kCmdSetId, id, password);
}

}  // namespace hk::net
