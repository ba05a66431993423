#include "connection.h"

#include <algorithm>
#include <cstring>

#include "hk_settings.h"
#include "hkapi.h"
#include "host_file.h"
#include "mono_clock.h"

namespace hk {

NetClientState& Net() {
    static NetClientState state = [] {
        NetClientState s;
        s.ServerHost = HK_DEFAULT_SERVER_HOST;
        return s;
    }();
    return state;
}

TDataModule1::TDataModule1() : ClientSocket1(CreateClientSocket(this)) {}

void TDataModule1::DataModuleCreate(std::string* host_file_path, std::string* server_host) {
    *host_file_path = HostFilePath();
    std::string line;
    if (ReadHostFile(*host_file_path, &line))
        *server_host = line;
}

void TDataModule1::Activate(const std::string& host) {
    have_ = 0;
    skip_ = 0;
    sent_ = 0;
    unasked_ = 0;
    refused_ = false;
    out_of_step_ = false;
    ClientSocket1->Open(host, kServerPort);
}

void TDataModule1::Deactivate() {
    ClientSocket1->Close();
}

bool TDataModule1::Send(const TKeyRequest& request) {
    ++sent_;
    unasked_ = 0;
    return ClientSocket1->Send(&request, sizeof request);
}

void TDataModule1::BeginWait() {
    answer_state_ = HK_ERR_NO_ANSWER;
    waiting_ = true;
    answered_ = false;
}

void TDataModule1::EndWait() {
    waiting_ = false;
    ClientSocket1->WaitEnded();
}

void TDataModule1::ClientSocket1Connect() {
    answer_state_ = HK_OK;
}

void TDataModule1::ClientSocket1Error() {
    Fail();
}

// A failure ends a wait that has no answer yet.  An answer already taken
// stands (a server may answer and close at once); the lost connection shows
// at the next call.
void TDataModule1::Fail() {
    if (!answered_)
        answer_state_ = HK_ERR_NO_CONN;
    waiting_ = false;
}

// Reads until the socket has nothing more, the answer is in, or the stream is
// out of step.  Every byte read is owed by a late reply, belongs to the
// answer, or counts towards the unasked records, of which only one is
// allowed: so however much a server sends, one read takes a bounded number of
// bytes.
void TDataModule1::ClientSocket1Read() {
    uint8_t buffer[kReplySize];
    for (;;) {
        const ptrdiff_t n = ClientSocket1->Receive(buffer, sizeof buffer);
        if (n == 0)
            return;
        if (n < 0) {
            // The read failed or the server closed the connection: no answer
            // can come any more, so the wait ends as a socket error.
            ClientSocket1Error();
            return;
        }
        const bool was_waiting = waiting_;
        Feed(buffer, static_cast<size_t>(n));
        if (out_of_step_ || (was_waiting && !waiting_))
            return;  // anything after the answer is read before the next request
    }
}

// Gathers whole 533-byte records, whatever pieces they arrive in.  The
// records carry nothing that pairs a reply with its request, so only their
// place in the stream says what they are: before the first request only the
// server's refusal means anything; during a wait a record is its answer;
// otherwise nobody asked for it.  Bytes owed by a reply whose request already
// gave up are skipped.
void TDataModule1::Feed(const uint8_t* bytes, size_t size) {
    while (size > 0) {
        if (skip_ > 0) {
            const size_t n = std::min(skip_, size);
            skip_ -= n;
            bytes += n;
            size -= n;
            continue;
        }
        if (have_ == 0) {
            kind_ = sent_ == 0 ? Record::kGreeting : waiting_ ? Record::kAnswer : Record::kUnasked;
            // One record nobody asked for is a stray reply (a server that
            // answered twice) and is dropped.  A second one before the next
            // request means the server no longer answers request by request:
            // nothing that follows can be paired with a request, so the
            // connection is dropped as if the server had closed it, rather
            // than read for as long as the server keeps sending.
            if (kind_ != Record::kAnswer && ++unasked_ > 1) {
                OutOfStep();
                return;
            }
        }
        const size_t n = std::min(kReplySize - have_, size);
        std::memcpy(pending_ + have_, bytes, n);
        have_ += n;
        bytes += n;
        size -= n;
        if (have_ == kReplySize) {
            have_ = 0;
            RecordComplete();
        }
    }
}

void TDataModule1::RecordComplete() {
    TKeyReply record;
    std::memcpy(&record, pending_, kReplySize);
    switch (kind_) {
        case Record::kAnswer:
            if (!waiting_)
                return;
            break;
        case Record::kGreeting:
            if (GetI32(record.Result) != HK_ERR_REFUSED)
                return;  // unasked: dropped
            // A refusal that started before the first request went out: it
            // answers that request if one waits, else it is kept for it.
            if (!(waiting_ && sent_ > 0)) {
                reply_ = record;
                refused_ = true;
                return;
            }
            break;
        case Record::kUnasked:
            return;
    }
    reply_ = record;
    answer_state_ = HK_OK;
    answered_ = true;
    waiting_ = false;  // a second record in the same read is nobody's
}

void TDataModule1::OutOfStep() {
    out_of_step_ = true;
    ClientSocket1->Close();
    Fail();
}

bool TDataModule1::TakeRefusal() {
    const bool refused = refused_;
    refused_ = false;
    return refused;
}

bool TDataModule1::DiscardUnasked() {
    waiting_ = false;
    ClientSocket1Read();
    if (out_of_step_)
        return false;
    // The start of a record nobody asked for: skip the rest of it when it
    // comes.  A refusal still being gathered is kept: it answers the first
    // request.
    if (have_ > 0 && kind_ != Record::kGreeting) {
        skip_ += kReplySize - have_;
        have_ = 0;
    }
    return true;
}

void TDataModule1::ForgetLateReply() {
    skip_ += kReplySize - have_;
    have_ = 0;
}

void CreateConnection() {
    NetClientState& net = Net();
    net.DataModule1 = std::make_unique<TDataModule1>();
    net.DataModule1->DataModuleCreate(&net.HostFilePath, &net.ServerHost);
}

void ReleaseConnection() {
    Net().DataModule1.reset();
}

int32_t WaitForAnswer() {
    TDataModule1* dm = Net().DataModule1.get();
    if (dm == nullptr)
        return HK_ERR_NO_ANSWER;
    // The wait blocks until an event arrives instead of polling, so an answer
    // ends it at once; the limit stays about ten seconds.
    const int64_t deadline = MonotonicMs() + kWaitLimitMs;
    dm->BeginWait();
    while (dm->AnswerState() == HK_ERR_NO_ANSWER) {
        const int64_t left = deadline - MonotonicMs();
        if (left <= 0)
            break;
        dm->Pump(static_cast<int>(left));
    }
    dm->EndWait();
    return dm->AnswerState();
}

int32_t CheckLogin() {
    const NetClientState& net = Net();
    if (!net.DataModule1 || !net.DataModule1->Connected())
        return HK_ERR_NO_CONN;
    if (!net.LoggedIn)
        return HK_ERR_NOT_LOGGED;
    return HK_OK;
}

int32_t SendRequest() {
    NetClientState& net = Net();
    TDataModule1* dm = net.DataModule1.get();
    if (dm == nullptr)
        return HK_ERR_NO_CONN;
    // A stream found out of step has been dropped: nothing is sent.
    if (!dm->DiscardUnasked())
        return HK_ERR_NO_CONN;
    // A request that could not be sent gets no answer: report the lost
    // connection now rather than after the whole wait, and expect no reply.
    if (!dm->Send(net.Request))
        return HK_ERR_NO_CONN;
    int32_t state = HK_OK;
    if (!dm->TakeRefusal()) {
        state = WaitForAnswer();
        if (state == HK_ERR_NO_ANSWER)
            dm->ForgetLateReply();
    }
    if (state != HK_OK)
        return state;
    net.Reply = dm->Reply();
    return GetI32(net.Reply.Result);
}

namespace {

// One connection attempt to `host`.  What is already here when the
// connection is reported is read at once: a server that refuses a client says
// so right after accepting it.
int32_t Attempt(TDataModule1* dm, const std::string& host) {
    dm->Activate(host);
    if (WaitForAnswer() == HK_OK)
        dm->ReadArrived();  // ends as -9 if the server hung up or floods
    return dm->AnswerState();
}

// The server refused this client as the connection was made: its record is
// the reply, and the connection stays open without a login.
bool Refused(NetClientState& net, int32_t state) {
    if (state != HK_OK || !net.DataModule1->TakeRefusal())
        return false;
    net.Reply = net.DataModule1->Reply();
    return true;
}

}  // namespace

int32_t ServerLogin(const char* login_text) {
    NetClientState& net = Net();
    TDataModule1* dm = net.DataModule1.get();
    if (dm == nullptr)
        return HK_ERR_NO_CONN;
    net.LoggedIn = false;
    PutI32(net.Reply.Result, 0);

    int32_t state = Attempt(dm, net.ServerHost);
    if (Refused(net, state))
        return HK_ERR_REFUSED;
    while (state != HK_OK) {
        const std::string text = AskServerAddress();
        if (text.empty())
            return state;
        net.ServerHost = text;
        state = Attempt(dm, text);
        if (Refused(net, state))
            return HK_ERR_REFUSED;
        if (state != HK_OK && text == "127.0.0.1")
            return state;
    }

    // A refusal, or a stream out of step, may come a moment after the
    // connection was reported; either ends the login before anything is
    // sent or saved.
    if (!dm->DiscardUnasked())
        return HK_ERR_NO_CONN;
    if (Refused(net, HK_OK))
        return HK_ERR_REFUSED;
    // A host file that cannot be written does not fail the login: the
    // address is still in use for this connection.
    WriteHostFile(net.HostFilePath, net.ServerHost);
    PutI32(net.Request.Command, kCmdLogin);
    PutText(net.Request.Data, kDataSize, login_text);
    const int32_t r = SendRequest();
    net.LoggedIn = (r == HK_OK);
    if (r != HK_OK)
        dm->Deactivate();
    return r;
}

int32_t ServerLogout() {
    NetClientState& net = Net();
    int32_t r = CheckLogin();
    if (r != HK_OK)
        return r;
    PutI32(net.Request.Command, kCmdLogout);
    r = SendRequest();
    if (r == HK_OK)
        net.DataModule1->Deactivate();
    return r;
}

}  // namespace hk
