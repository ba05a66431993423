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

// The connection object: owns the client socket, gathers the records that
// arrive on it, and keeps the state of the wait for them.  Its socket events
// are delivered only inside Pump, that is inside a running call.
class TDataModule1 : public SocketEvents {
public:
    TDataModule1();
    ~TDataModule1() override = default;

    // Reads the host file: sets host_file_path, and server_host when the file
    // has a first line.
    void DataModuleCreate(std::string* host_file_path, std::string* server_host);

    void Activate(const std::string& host);  // start connecting to host:5656
    void Deactivate();                       // disconnect
    bool Connected() const { return ClientSocket1->Connected(); }
    bool Send(const TKeyRequest& request);
    void Pump(int timeout_ms) { ClientSocket1->Pump(timeout_ms); }

    // -10 while a wait runs and nothing has arrived; 1 after the connection
    // was made or the answer arrived; -9 after a socket error.
    int32_t AnswerState() const { return answer_state_; }
    // The last record taken as an answer (or as the server's refusal).
    const TKeyReply& Reply() const { return reply_; }

    // Wait bookkeeping, driven by WaitForAnswer.
    void BeginWait();
    void EndWait();

    // Reads what is already here (after the connection is made: a server
    // refusing the client says so at once).
    void ReadArrived() { ClientSocket1Read(); }
    // Before a request: drops what arrived while nothing waited.  False when
    // the stream turned out to be out of step and the connection was dropped.
    bool DiscardUnasked();
    // After a wait ran out: the late reply is not taken later.
    void ForgetLateReply();
    // True once when the server's refusal (-6) arrived before any request.
    bool TakeRefusal();

private:
    // What a record is, decided when its first byte arrives.
    enum class Record { kGreeting, kAnswer, kUnasked };

    void SocketConnected() override { ClientSocket1Connect(); }
    void SocketReadable() override { ClientSocket1Read(); }
    void SocketFailed() override { ClientSocket1Error(); }
    void ClientSocket1Connect();
    void ClientSocket1Read();
    void ClientSocket1Error();
    void Feed(const uint8_t* bytes, size_t size);
    void RecordComplete();
    void OutOfStep();
    void Fail();

    std::unique_ptr<ClientSocket> ClientSocket1;
    int32_t answer_state_ = 0;
    TKeyReply reply_{};
    bool waiting_ = false;
    bool answered_ = false;  // a record answered the current wait
    uint8_t pending_[kReplySize] = {};
    size_t have_ = 0;  // bytes of the record being gathered
    Record kind_ = Record::kAnswer;
    size_t skip_ = 0;  // bytes still owed by replies nobody waits for any more
    size_t sent_ = 0;  // requests sent on this connection
    int unasked_ = 0;  // records nobody asked for since the last request
    bool refused_ = false;
    bool out_of_step_ = false;
};

// The network client's library-wide state.
struct NetClientState {
    TKeyRequest Request{};
    TKeyReply Reply{};
    std::string ServerHost;
    std::string HostFilePath;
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
