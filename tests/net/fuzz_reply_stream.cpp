// libFuzzer target: what a key server sends is outside input.  The network
// client runs over an in-memory socket whose every event comes from the fuzz
// input: the connection's outcome, bytes in pieces of any size, silences that
// run a wait out (on a clock that the socket advances), and closes.  Through
// the exports, any byte stream must leave the caller's buffers written only
// on result 1 and only within what the call asked for, and every call must
// end.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>

#include "connection.h"
#include "hkapi.h"
#include "host_file.h"
#include "mono_clock.h"
#include "platform/platform.h"

namespace hk {
namespace {

FuzzedDataProvider* g_input = nullptr;
int64_t g_now_ms = 0;

class FuzzSocket final : public ClientSocket {
public:
    explicit FuzzSocket(SocketEvents* events) : events_(events) {}

    void Open(const std::string&, uint16_t) override {
        Close();
        connecting_ = true;
    }
    void Close() override {
        connecting_ = connected_ = false;
        inbound_.clear();
    }
    bool Connected() const override { return connected_; }
    bool Send(const void*, size_t size) override { return connected_ && size == kRequestSize; }

    ptrdiff_t Receive(void* buffer, size_t capacity) override {
        if (!connected_)
            return -1;
        if (inbound_.empty()) {
            if (!closed_by_peer_)
                return 0;
            Close();
            return -1;
        }
        const size_t n = std::min(capacity, inbound_.size());
        std::copy(inbound_.begin(), inbound_.begin() + static_cast<ptrdiff_t>(n), static_cast<uint8_t*>(buffer));
        inbound_.erase(inbound_.begin(), inbound_.begin() + static_cast<ptrdiff_t>(n));
        return static_cast<ptrdiff_t>(n);
    }

    void Pump(int timeout_ms) override {
        FuzzedDataProvider& in = *g_input;
        if (connecting_) {
            connecting_ = false;
            if (in.remaining_bytes() > 0 && in.ConsumeBool()) {
                connected_ = true;
                closed_by_peer_ = false;
                events_->SocketConnected();
            } else {
                events_->SocketFailed();
            }
            return;
        }
        // Input used up: the server goes quiet and the wait runs out.
        const int what = in.remaining_bytes() > 0 ? in.ConsumeIntegralInRange(0, 15) : 0;
        if (!connected_ || what == 0) {
            g_now_ms += timeout_ms;
            return;
        }
        if (what == 1) {
            closed_by_peer_ = true;
        } else if (what == 2) {
            Close();
            events_->SocketFailed();
            return;
        } else if (what < 9) {
            // Raw bytes; pieces around a record's size are the interesting ones.
            const size_t piece = in.ConsumeIntegralInRange<size_t>(1, 3 * kReplySize);
            const std::string bytes = in.ConsumeBytesAsString(piece);
            inbound_.insert(inbound_.end(), bytes.begin(), bytes.end());
        } else {
            // A whole record whose result is one the client acts on, so the
            // fuzzer reaches logged-in calls and their outputs.
            const int32_t results[] = {HK_OK, HK_OK, HK_ERR_REFUSED, HK_ERR_PASSWORD, in.ConsumeIntegral<int32_t>()};
            uint8_t record[kReplySize] = {};
            PutI32(record + 4, results[in.ConsumeIntegralInRange(0, 4)]);
            const std::string data = in.ConsumeBytesAsString(in.ConsumeIntegralInRange<size_t>(0, 525));
            std::memcpy(record + 8, data.data(), data.size());
            inbound_.insert(inbound_.end(), record, record + kReplySize);
        }
        g_now_ms += in.ConsumeIntegralInRange(0, 3000);
        events_->SocketReadable();
    }

    void WaitEnded() override {}

private:
    SocketEvents* events_;
    bool connecting_ = false, connected_ = false, closed_by_peer_ = false;
    std::deque<uint8_t> inbound_;
};

}  // namespace

std::unique_ptr<ClientSocket> CreateClientSocket(SocketEvents* events) {
    return std::make_unique<FuzzSocket>(events);
}
int64_t MonotonicMs() {
    return g_now_ms;
}
std::string HostFilePath() {
    return "HKHOST.INI";
}
// No host file: nothing on disk is read or written.
bool ReadHostFile(const std::string&, std::string*) {
    return false;
}
bool WriteHostFile(const std::string&, const std::string&) {
    return false;
}
std::string AskServerAddress() {
    return std::string();
}

}  // namespace hk

namespace {

constexpr uint8_t kCanary = 0xA5;
constexpr size_t kBuffer = 700;

bool Untouched(const uint8_t* p, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
        if (p[i] != kCanary)
            return false;
    return true;
}

void Check(bool ok) {
    if (!ok)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    hk::g_input = &in;
    hk::ReleaseConnection();
    hk::Net().LoggedIn = false;

    for (int call = 0; call < 32 && in.remaining_bytes() > 0; ++call) {
        uint8_t buffer[kBuffer];
        std::memset(buffer, kCanary, sizeof buffer);
        int value = 0x5A5A5A5A;
        const int length = in.ConsumeIntegralInRange(-4, 600);
        const int op = in.ConsumeIntegralInRange(0, 6);
        int r = 0;
        size_t wrote = 0;  // bytes a successful call may write
        switch (op) {
            case 0:
                r = hk_login("fuzz");
                break;
            case 1:
                r = hk_get_model(reinterpret_cast<char*>(buffer));
                if (r == HK_OK) {
                    wrote = std::strlen(reinterpret_cast<char*>(buffer)) + 1;
                    Check(wrote <= 513);
                }
                break;
            case 2:
                r = hk_read_block(buffer, "pw", 1, 0, length);
                wrote = length < 1 ? 0 : std::min<size_t>(static_cast<size_t>(length), 513);
                break;
            case 3:
                r = hk_get_sign(buffer, "pw");
                wrote = 75;
                break;
            case 4:
                r = hk_get_count(&value, "pw");
                break;
            case 5:
                r = hk_lock_ok();
                break;
            case 6:
                r = hk_logout();
                break;
        }
        Check(Untouched(buffer, r == HK_OK ? wrote : 0, sizeof buffer));
        if (r != HK_OK)
            Check(value == 0x5A5A5A5A);
    }
    hk::ReleaseConnection();
    return 0;
}
