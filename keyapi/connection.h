// The network client's connection: the connection object with its socket,
// the host file, login, logout and the wait for an answer.  It moves records
// and knows nothing of what an operation means.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/platform.h"
#include "records.h"

namespace hk {

constexpr uint16_t kServerPort = 5656;
constexpr int kWaitLimitMs = 10000;  // about ten seconds, as 1000 polls of 10 ms were

// The connection object: owns the client socket and gathers replies.
class TDataModule1 : public SocketEvents {
public:
    TDataModule1();  // runs DataModuleCreate
    ~TDataModule1() override = default;

    void Activate(const std::string& host);  // start connecting to host:5656
    void Deactivate();                       // disconnect
    bool Connected() const { return ClientSocket1->Connected(); }
    bool Send(const TKeyRequest& request);
    void Pump(int timeout_ms) { ClientSocket1->Pump(timeout_ms); }

    // Wait bookkeeping, driven by WaitForAnswer and SendRequest.
    void BeginWait() { waiting_ = true; }
    void EndWait() {
        waiting_ = false;
        ClientSocket1->WaitEnded();
    }
    void ReadArrived() { ClientSocket1Read(); }  // take in what is already here
    void DiscardUnasked();                       // before sending: drop what arrived while nothing waited
    void ForgetLateReply();                      // after a wait ran out: the late reply is not taken later
    // A reply that came before any request on this connection (a server
    // refusing the client) is in the reply record and answers the next one.
    bool TakeEarlyReply();

private:
    void DataModuleCreate();
    void SocketConnected() override { ClientSocket1Connect(); }
    void SocketReadable() override { ClientSocket1Read(); }
    void SocketFailed() override { ClientSocket1Error(); }
    void ClientSocket1Connect();
    void ClientSocket1Read();
    void ClientSocket1Error();
    void Feed(const uint8_t* bytes, size_t size);

    std::unique_ptr<ClientSocket> ClientSocket1;
    bool waiting_ = false;
    uint8_t pending_[kReplySize] = {};
    size_t have_ = 0;  // bytes of the reply being gathered
    size_t skip_ = 0;  // bytes still owed by replies nobody waits for any more
    size_t sent_ = 0;  // requests sent on this connection
    bool early_ = false;
};

// The network client's library-wide state.
struct NetClientState {
    TKeyRequest Request{};
    TKeyReply Reply{};
    std::string ServerHost;
    std::string HostFilePath;
    int32_t AnswerState = 0;
    bool LoggedIn = false;
    std::unique_ptr<TDataModule1> DataModule1;
};

NetClientState& Net();

void CreateConnection();
void ReleaseConnection();
int32_t ServerLogin(const char* login_text);
int32_t ServerLogout();
int32_t CheckLogin();
int32_t SendRequest();
int32_t WaitForAnswer();

}  // namespace hk
