#include "uNetAPI.h"

#include <cstring>

#include "connection.h"

namespace hk::net {
namespace {

// The network form shared by every operation but login and logout: nothing is
// sent or written unless the connection is logged in; the output is copied
// only when the server answers 1.
template <typename Fill, typename Output>
int32_t Exchange(int32_t command, Fill fill, Output output) {
    int32_t r = CheckLogin();
    if (r != 1)
        return r;
    NetClientState& net = Net();
    PutI32(net.Request.Command, command);
    fill(net.Request);
    r = SendRequest();
    if (r == 1)
        output(net.Reply);
    return r;
}

void NoFill(TKeyRequest&) {}
void NoOutput(const TKeyReply&) {}

void Password(TKeyRequest& q, const char* password) {
    PutText(q.Password, kPasswordSize, password);
}

void Range(TKeyRequest& q, int32_t start, int32_t length) {
    PutI32(q.Start, start);
    PutI32(q.Length, length);
}

// Length is sent as the caller gave it (the server judges the range); only
// the bytes that fit the Data field are copied.
void Bytes(TKeyRequest& q, const uint8_t* buffer, int32_t length) {
    if (const size_t n = ClampedCount(length))
        std::memcpy(q.Data, buffer, n);
}

auto TextOut(char* out) {
    return [out](const TKeyReply& a) { GetText(out, a.Data, kDataSize); };
}

auto BytesOut(uint8_t* out, int32_t length) {
    return [out, length](const TKeyReply& a) {
        if (const size_t n = ClampedCount(length))
            std::memcpy(out, a.Data, n);
    };
}

int32_t TextIn(int32_t command, const char* text, const char* password) {
    return Exchange(
        command,
        [&](TKeyRequest& q) {
            PutText(q.Data, kDataSize, text);
            Password(q, password);
        },
        NoOutput);
}

int32_t TextRead(int32_t command, char* out, const char* password) {
    return Exchange(
        command, [&](TKeyRequest& q) { Password(q, password); }, TextOut(out));
}

int32_t AreaRead(int32_t command,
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
            if (has_block)
                PutI32(q.Selector, block);
            Range(q, start, length);
        },
        BytesOut(buffer, length));
}

int32_t AreaWrite(int32_t command,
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
    if (r == 1)
        ReleaseConnection();
    return r;
}

int32_t get_model(char* model) {
    return Exchange(2, NoFill, TextOut(model));
}
int32_t lock_ok() {
    return Exchange(3, NoFill, NoOutput);
}
int32_t get_id(char* id, const char* password) {
    return TextRead(4, id, password);
}
int32_t get_batch(char* batch, const char* password) {
    return TextRead(5, batch, password);
}
int32_t set_batch(const char* batch, const char* password) {
    return TextIn(6, batch, password);
}

int32_t get_sign(uint8_t* sign, const char* password) {
    return Exchange(
        7, [&](TKeyRequest& q) { Password(q, password); }, BytesOut(sign, kSignSize));
}

int32_t set_sign(const uint8_t* sign, const char* password) {
    return Exchange(
        8,
        [&](TKeyRequest& q) {
            Password(q, password);
            Bytes(q, sign, kSignSize);
        },
        NoOutput);
}

int32_t read_sign(uint8_t* buffer, const char* password, int32_t start, int32_t length) {
    return AreaRead(9, buffer, password, 0, start, length, false);
}
int32_t write_sign(const uint8_t* buffer, const char* password, int32_t start, int32_t length) {
    return AreaWrite(10, buffer, password, 0, start, length, false);
}
int32_t get_osign(char* osign, const char* password) {
    return TextRead(11, osign, password);
}
int32_t set_osign(const char* osign, const char* password) {
    return TextIn(12, osign, password);
}
int32_t read_block(uint8_t* buffer, const char* password, int32_t block, int32_t start, int32_t length) {
    return AreaRead(13, buffer, password, block, start, length, true);
}
int32_t write_block(const uint8_t* buffer, const char* password, int32_t block, int32_t start, int32_t length) {
    return AreaWrite(14, buffer, password, block, start, length, true);
}

int32_t read_word(int32_t* value, const char* password, int32_t bank, int32_t index) {
    return Exchange(
        15,
        [&](TKeyRequest& q) {
            PutI32(q.Selector, bank);
            PutI32(q.Start, index);
            Password(q, password);
        },
        [&](const TKeyReply& a) { *value = GetI32(a.Value); });
}

int32_t write_word(int32_t value, const char* password, int32_t bank, int32_t index) {
    return Exchange(
        16,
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
        17, [&](TKeyRequest& q) { Range(q, start, length); }, BytesOut(buffer, length));
}

int32_t write_flash(const uint8_t* buffer, int32_t start, int32_t length) {
    return Exchange(
        18,
        [&](TKeyRequest& q) {
            Range(q, start, length);
            Bytes(q, buffer, length);
        },
        NoOutput);
}

int32_t do_arithmetic(int32_t* result, int32_t value1, int32_t value2, int32_t selector) {
    return Exchange(
        19,
        [&](TKeyRequest& q) {
            PutI32(q.Selector, selector);
            Range(q, value1, value2);
        },
        [&](const TKeyReply& a) { *result = GetI32(a.Value); });
}

int32_t get_count(int32_t* count, const char* password) {
    return Exchange(
        20, [&](TKeyRequest& q) { Password(q, password); }, [&](const TKeyReply& a) { *count = GetI32(a.Count); });
}

int32_t set_count(int32_t count, const char* password) {
    return Exchange(
        21,
        [&](TKeyRequest& q) {
            Password(q, password);
            PutI32(q.Count, count);
        },
        NoOutput);
}

int32_t inc_count(int32_t amount, const char* password) {
    return Exchange(
        22,
        [&](TKeyRequest& q) {
            Password(q, password);
            PutI32(q.Value, amount);
        },
        NoOutput);
}

int32_t dec_count(int32_t amount, const char* password) {
    return Exchange(
        23,
        [&](TKeyRequest& q) {
            Password(q, password);
            PutI32(q.Value, amount);
        },
        NoOutput);
}

int32_t change_pwd(const char* new_password, const char* password) {
    return TextIn(24, new_password, password);
}
int32_t change_wpwd(const char* new_password, const char* password) {
    return TextIn(25, new_password, password);
}

int32_t read_eblock(uint8_t* buffer, const char* password, int32_t block, int32_t start, int32_t length) {
    return AreaRead(27, buffer, password, block, start, length, true);
}
int32_t write_eblock(const uint8_t* buffer, const char* password, int32_t block, int32_t start, int32_t length) {
    return AreaWrite(28, buffer, password, block, start, length, true);
}
int32_t set_ID(const char* id, const char* password) {
    return TextIn(31, id, password);
}

}  // namespace hk::net
