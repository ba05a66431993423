#include "connection.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "hk_settings.h"

namespace hk {

NetClientState& Net() {
    static NetClientState state = [] {
        NetClientState s;
        s.ServerHost = HK_DEFAULT_SERVER_HOST;
        return s;
    }();
    return state;
}

namespace {

// Takes the first line of the host file without its line end; false when the
// file is missing or cannot be read, so the caller keeps its address.
bool ReadHostFile(const std::string& path, std::string* line) {
    std::FILE* f = OpenFile(path, "rb");
    if (f == nullptr)
        return false;
    std::string text;
    int c;
    while ((c = std::fgetc(f)) != EOF && c != '\r' && c != '\n')
        text.push_back(static_cast<char>(c));
    const bool ok = !std::ferror(f);
    std::fclose(f);
    if (ok)
        *line = text;
    return ok;
}

// Replaces the host file with one line.  A file that cannot be written does
// not fail the login: the address is still in use for this connection.
void WriteHostFile(const std::string& path, const std::string& host) {
    std::FILE* f = OpenFile(path, "wb");
    if (f == nullptr)
        return;
    std::fwrite(host.data(), 1, host.size(), f);
    std::fwrite("\r\n", 1, 2, f);
    std::fclose(f);
}

}  // namespace

TDataModule1::TDataModule1() : ClientSocket1(CreateClientSocket(this)) {
    DataModuleCreate();
}

void TDataModule1::DataModuleCreate() {
    NetClientState& net = Net();
    net.HostFilePath = HostFilePath();
    std::string line;
    if (ReadHostFile(net.HostFilePath, &line))
        net.ServerHost = line;
}

void TDataModule1::Activate(const std::string& host) {
    have_ = 0;
    skip_ = 0;
    sent_ = 0;
    early_ = false;
    ClientSocket1->Open(host, kServerPort);
}

void TDataModule1::Deactivate() {
    ClientSocket1->Close();
}

bool TDataModule1::Send(const TKeyRequest& request) {
    ++sent_;
    return ClientSocket1->Send(&request, sizeof request);
}

void TDataModule1::ClientSocket1Connect() {
    Net().AnswerState = 1;
}

void TDataModule1::ClientSocket1Error() {
    Net().AnswerState = -9;
}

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
        if (was_waiting && !waiting_)
            return;  // the answer is in; anything after it is read later
    }
}

// Gathers whole 533-byte replies, whatever pieces they arrive in.  Bytes owed
// by a reply whose request already gave up are skipped, and a reply that
// completes while no wait runs is dropped: the records carry nothing that
// pairs a reply with its request, so only order can.  Before the first
// request of a connection nothing can be stale: such a reply is the server
// refusing the client, and it is kept.
void TDataModule1::Feed(const uint8_t* bytes, size_t size) {
    while (size > 0) {
        if (skip_ > 0) {
            const size_t n = std::min(skip_, size);
            skip_ -= n;
            bytes += n;
            size -= n;
            continue;
        }
        const size_t n = std::min(kReplySize - have_, size);
        std::memcpy(pending_ + have_, bytes, n);
        have_ += n;
        bytes += n;
        size -= n;
        if (have_ == kReplySize) {
            have_ = 0;
            if (waiting_) {
                std::memcpy(&Net().Reply, pending_, kReplySize);
                Net().AnswerState = 1;
                waiting_ = false;  // a second reply in the same read is nobody's
            } else if (sent_ == 0) {
                std::memcpy(&Net().Reply, pending_, kReplySize);
                early_ = true;
            }
        }
    }
}

bool TDataModule1::TakeEarlyReply() {
    const bool early = early_;
    early_ = false;
    return early;
}

void TDataModule1::DiscardUnasked() {
    waiting_ = false;
    if (sent_ == 0)
        return;
    ClientSocket1Read();
    // The start of a reply nobody asked for: skip the rest of it when it comes.
    if (have_ > 0) {
        skip_ += kReplySize - have_;
        have_ = 0;
    }
}

void TDataModule1::ForgetLateReply() {
    skip_ += kReplySize - have_;
    have_ = 0;
}

void CreateConnection() {
    Net().DataModule1 = std::make_unique<TDataModule1>();
}

void ReleaseConnection() {
    Net().DataModule1.reset();
}

int32_t WaitForAnswer() {
    NetClientState& net = Net();
    net.AnswerState = -10;
    TDataModule1* dm = net.DataModule1.get();
    if (dm == nullptr)
        return net.AnswerState;
    // The wait blocks until an event arrives instead of polling, so an answer
    // ends it at once; the limit stays about ten seconds.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kWaitLimitMs);
    dm->BeginWait();
    while (net.AnswerState == -10) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        dm->Pump(static_cast<int>(left));
    }
    dm->EndWait();
    return net.AnswerState;
}

int32_t CheckLogin() {
    const NetClientState& net = Net();
    if (!net.DataModule1 || !net.DataModule1->Connected())
        return -9;
    if (!net.LoggedIn)
        return -11;
    return 1;
}

int32_t SendRequest() {
    NetClientState& net = Net();
    TDataModule1* dm = net.DataModule1.get();
    if (dm == nullptr)
        return -9;
    dm->DiscardUnasked();
    // A request that could not be sent gets no answer: report the lost
    // connection now rather than after the whole wait, and expect no reply.
    if (!dm->Send(net.Request))
        return -9;
    if (dm->TakeEarlyReply())
        return GetI32(net.Reply.Result);
    const int32_t state = WaitForAnswer();
    if (state == -10)
        dm->ForgetLateReply();
    if (state != 1)
        return state;
    return GetI32(net.Reply.Result);
}

namespace {

// One connection attempt to `host`; a reply already here when the connection
// is reported is read into the reply record (a server that refuses a client
// says so at once).
int32_t Attempt(TDataModule1* dm, const std::string& host) {
    dm->Activate(host);
    if (WaitForAnswer() == 1)
        dm->ReadArrived();  // ends as -9 if the server hung up
    return Net().AnswerState;
}

}  // namespace

int32_t ServerLogin(const char* login_text) {
    NetClientState& net = Net();
    TDataModule1* dm = net.DataModule1.get();
    if (dm == nullptr)
        return -9;
    net.LoggedIn = false;
    PutI32(net.Reply.Result, 0);

    int32_t state = Attempt(dm, net.ServerHost);
    if (state == 1 && GetI32(net.Reply.Result) == -6)
        return -6;
    while (state != 1) {
        const std::string text = AskServerAddress();
        if (text.empty())
            return state;
        net.ServerHost = text;
        state = Attempt(dm, text);
        if (state == 1 && GetI32(net.Reply.Result) == -6)
            return -6;
        if (state != 1 && text == "127.0.0.1")
            return state;
    }

    WriteHostFile(net.HostFilePath, net.ServerHost);
    PutI32(net.Request.Command, 1);
    PutText(net.Request.Data, kDataSize, login_text);
    const int32_t r = SendRequest();
    net.LoggedIn = (r == 1);
    if (r != 1)
        dm->Deactivate();
    return r;
}

int32_t ServerLogout() {
    NetClientState& net = Net();
    int32_t r = CheckLogin();
    if (r != 1)
        return r;
    PutI32(net.Request.Command, 26);
    r = SendRequest();
    if (r == 1)
        net.DataModule1->Deactivate();
    return r;
}

}  // namespace hk
