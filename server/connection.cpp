#include "connection.h"

#include <algorithm>

#include "connection_manager.h"
#include "hkapi.h"

namespace hk::server {

using asio::ip::tcp;

Connection::Connection(tcp::socket socket, const ConnectionContext& context, asio::ip::address from, std::string name)
    : socket_(std::move(socket)),
      timer_(socket_.get_executor()),
      context_(context),
      from_(std::move(from)),
      name_(std::move(name)),
      board_id_(context.board ? context.board->Connected(name_) : 0),
      login_by_(Clock::now() + limits::kLogin),
      account_(context.key.NewAccount()),
      failures_("from " + name_, limits::kLoggedFailures, limits::kLogPeriod) {}

void Connection::Start() {
    AwaitRequest();
}

void Connection::Stop() {
    if (stage_ != Stage::kWithKey)
        return Close("server stopping");
    if (dispatched_ + limits::kReply > Clock::now() + limits::kStopWait)
        Deadline(limits::kStopWait, CloseReason::kNoReply,
                 std::string("server stopping before the key answered, ") + CommandName(command_) + " dropped");
}

void Connection::Shed(const std::string& why) {
    leaving_ = why;
    Close(why);
}

void Connection::Close(const std::string& why) {
    if (stage_ == Stage::kClosed)
        return;
    if (stage_ == Stage::kWithKey)
        context_.key.Withdraw(ticket_);  // the key has not begun it: it never will
    stage_ = Stage::kClosed;
    asio::error_code ec;
    timer_.cancel();
    socket_.shutdown(tcp::socket::shutdown_both, ec);
    socket_.close(ec);
    if (leaving_.empty())
        leaving_ = why;
    if (context_.board != nullptr)
        context_.board->Closed(board_id_);
    failures_.Flush();
    // Shed connections are a flood's: summed up per address like its connects.
    const bool ordinary = leaving_ == "client closed" || leaving_ == "logged out" || leaving_.rfind("shed:", 0) == 0;
    context_.manager.Remove(this, "closed " + name_ + " after " + std::to_string(requests_) + " requests: " + leaving_,
                            ordinary);
}

void Connection::At(Clock::time_point at, std::function<void()> then) {
    const Stage stage = stage_;
    timer_.expires_at(at);
    timer_.async_wait([self = shared_from_this(), stage, then = std::move(then)](const asio::error_code& ec) {
        // A wait set again meanwhile leaves this one's handler stale.
        if (!ec && self->stage_ == stage && self->timer_.expiry() <= Clock::now())
            then();
    });
}

void Connection::Deadline(Clock::duration after, CloseReason reason, const std::string& why) {
    At(Clock::now() + after, [this, reason, why] {
        if (context_.board != nullptr)
            context_.board->Ended(reason, command_);
        Close(why);
    });
}

void Connection::AwaitRequest() {
    if (context_.manager.Stopping())
        return Close("server stopping");
    stage_ = Stage::kAwaitingRequest;
    if (!state_.logged_in) {
        // Counted from the connect (or the login lost), not from each
        // request: asking now and then (each answered -11) does not keep a
        // connection that never logs in.
        At(login_by_, [this] {
            if (context_.board != nullptr)
                context_.board->Ended(CloseReason::kNoLogin);
            Close("no login in time");
        });
    } else if (context_.idle_timeout.count() > 0) {
        Deadline(context_.idle_timeout, CloseReason::kIdle, "idle");
    } else {
        timer_.cancel();
    }
    ReadPart(0, 1, "client closed", &Connection::ReadRest);
}

// Reads bytes [from, from + count) of the record in the current stage; a
// read that ends after the stage has moved on (a deadline closed it) is
// ignored.
void Connection::ReadPart(size_t from, size_t count, const char* closed, void (Connection::*then)()) {
    asio::async_read(socket_, asio::buffer(request_.data() + from, count),
                     [self = shared_from_this(), stage = stage_, closed, then](const asio::error_code& ec, size_t) {
                         if (self->stage_ != stage)
                             return;
                         if (ec)
                             return self->Close(ec == asio::error::eof ? closed : ec.message());
                         ((*self).*then)();
                     });
}

void Connection::ReadRest() {
    stage_ = Stage::kReadingRecord;
    Deadline(limits::kRecord, CloseReason::kIncompleteRecord, "record not completed in time");
    ReadPart(1, kRequestSize - 1, "client closed inside a record", &Connection::Dispatch);
}

void Connection::Dispatch() {
    ++requests_;
    command_ = RequestCommand(request_);
    dispatched_ = Clock::now();
    const bool checks_secret = command_ == kCmdLogin ? context_.login.required : state_.logged_in;
    if (checks_secret) {
        // Logins and key requests of an address that has been guessing wait
        // for that address's turn.
        const Clock::time_point turn = context_.manager.GuessTurn(from_, command_ == kCmdLogin);
        if (turn == Clock::time_point::max()) {
            if (context_.board != nullptr)
                context_.board->Ended(CloseReason::kGuessing);
            return Close("its address is guessing");
        }
        if (turn > dispatched_) {
            stage_ = Stage::kHeld;
            return At(turn, [this] { RunOnKey(); });
        }
    }
    RunOnKey();
}

void Connection::RunOnKey() {
    ReplyRecord reply{};
    if (AnswerWithoutKey(request_, reply, context_.login, &state_))
        return OnReply(reply);
    stage_ = Stage::kWithKey;
    Deadline(dispatched_ + limits::kReply - Clock::now(), CloseReason::kNoReply,
             std::string("no reply from the key in time, ") + CommandName(command_) + " dropped");
    auto request = std::make_shared<RequestRecord>(request_);
    auto executor = socket_.get_executor();
    const ConnectionContext& context = context_;
    ticket_ = context_.key.Post(
        account_, command_,
        [self = shared_from_this(), executor, request, &context](bool run) mutable {
            // The connection always goes back to its own thread, also when
            // its request is skipped: its last reference may go there.
            if (!run) {
                asio::post(executor, [s = std::move(self)] {});
                return;
            }
            ReplyRecord reply{};
            const Clock::time_point began = Clock::now();
            HandleKeyRequest(*request, reply);
            if (context.board != nullptr)
                context.board->KeyTime(std::chrono::duration<double>(Clock::now() - began).count());
            asio::post(executor, [s = std::move(self), reply] { s->OnReply(reply); });
        },
        dispatched_ + limits::kReply);
    WatchForDeparture();
}

// A client that closes while its request waits for the key can never see
// the answer: its request is withdrawn, so departed clients do not hold the
// key.  A peek tells a close from a byte sent early (left for the next read).
void Connection::WatchForDeparture() {
    socket_.async_wait(tcp::socket::wait_read,
                       [self = shared_from_this(), request = requests_](const asio::error_code& ec) {
                           if (self->stage_ != Stage::kWithKey || self->requests_ != request || ec)
                               return;
                           // Readable with nothing to read: the client has closed.
                           asio::error_code error;
                           if (self->socket_.available(error) > 0 && !error)
                               return;
                           if (self->context_.key.Withdraw(self->ticket_) && self->context_.board != nullptr)
                               self->context_.board->Count(Event::kRequestDeparted);
                           self->Close("client left before its turn");
                       });
}

void Connection::OnReply(const ReplyRecord& reply) {
    if (stage_ == Stage::kClosed)
        return;
    reply_ = reply;
    const int32_t command = command_;
    const int32_t result = ReplyResult(reply_);
    if (command == kCmdLogin && result != HK_OK && !state_.logged_in && login_by_ < Clock::now())
        login_by_ = Clock::now() + limits::kLogin;  // a login lost: the deadline runs again
    if (result != HK_OK)
        failures_.Line(name_ + ": command " + std::to_string(command) + " failed with " + std::to_string(result));
    if (command == kCmdLogin && result == HK_OK) {
        if (context_.login.required)
            context_.manager.GoodLogin(from_);
        // The seat is taken here, at the login: never at the connect.
        const ConnectionManager::Seat seat = context_.manager.TakeSeat(this);
        if (seat != ConnectionManager::Seat::kTaken) {
            const bool all = seat == ConnectionManager::Seat::kAllTaken;
            const std::string why =
                all ? "all " + std::to_string(context_.manager.MaxClients()) + " seats taken"
                    : "its address holds " + std::to_string(context_.manager.MaxPerAddress()) + " seats";
            if (context_.board != nullptr)
                context_.board->Refused(name_, RefusalReason::kSeat, why);
            state_.logged_in = false;
            reply_ = {};
            PutI32(reply_.data() + offsetof(TKeyReply, Result), HK_ERR_REFUSED);
            leaving_ = "refused: " + why;
            ShowServed(HK_ERR_REFUSED);
            return WriteReply();
        }
    }
    ShowServed(result);
    // An answer that ends the connection gives the seat back before it goes
    // out: the client may connect again as soon as it has read it.
    if (command == kCmdLogout && result == HK_OK) {
        context_.manager.GiveBackSeat(this);
        leaving_ = "logged out";
    }
    if (result != HK_ERR_PASSWORD)
        return WriteReply();
    context_.manager.WrongGuess(from_);
    if (++refusals_ >= limits::kRefusalsPerConnection) {
        if (context_.board != nullptr)
            context_.board->Ended(CloseReason::kRefusals);
        context_.manager.GiveBackSeat(this);
        leaving_ = std::to_string(refusals_) + " wrong login texts or passwords";
    }
    // The delay runs on the connection's timer: neither the key nor a thread
    // waits for it.
    stage_ = Stage::kHeld;
    At(Clock::now() + ConnectionManager::RefusalDelay(refusals_), [this] { WriteReply(); });
}

// The status board's row: a login refused its seat shows as refused, not
// as logged in.
void Connection::ShowServed(int32_t result) {
    if (context_.board == nullptr)
        return;
    char login_text[kDataSize] = {};
    if (command_ == kCmdLogin)
        GetText(login_text, request_.data() + offsetof(TKeyRequest, Data), sizeof login_text);
    context_.board->Served(board_id_, command_, result,
                           std::chrono::duration<double>(Clock::now() - dispatched_).count(), login_text);
}

void Connection::WriteReply() {
    stage_ = Stage::kReplying;
    Deadline(limits::kReplyTake, CloseReason::kUnreadReply, "reply not taken in time");
    asio::async_write(socket_, asio::buffer(reply_), [self = shared_from_this()](const asio::error_code& ec, size_t) {
        if (self->stage_ != Stage::kReplying)
            return;
        if (ec)
            return self->Close(ec.message());
        if (!self->leaving_.empty())
            return self->Leave(self->leaving_);
        self->AwaitRequest();
    });
}

// The client closes first, as the libraries do after a logout or a refusal:
// one that reads the server's close together with its answer takes it as a
// socket error.  Whatever it still sends is dropped unanswered.
void Connection::Leave(const std::string& why) {
    stage_ = Stage::kLeaving;
    leaving_ = why;
    context_.manager.GiveBackSeat(this);
    At(Clock::now() + limits::kLinger, [this] { Close(leaving_); });
    Drain();
}

void Connection::Drain() {
    socket_.async_read_some(asio::buffer(request_), [self = shared_from_this()](const asio::error_code& ec, size_t) {
        if (self->stage_ != Stage::kLeaving)
            return;
        if (ec)
            return self->Close(self->leaving_);
        self->Drain();
    });
}

}  // namespace hk::server
