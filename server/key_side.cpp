#include "key_side.h"

#include <csignal>
#include <utility>

#include "connection.h"
#include "hid_transport.h"
#include "hkapi.h"
#include "key_backend_select.h"
#include "local_ops.h"
#include "request_handler.h"
#include "results.h"
#include "server_log.h"

namespace hk::server {

namespace {
// How often the status page's view of the key is brought up to date.
constexpr std::chrono::seconds kLookInterval{5};
// A request that has had the key this long has outlived its client's wait:
// the key is shown as not answering.
constexpr std::chrono::seconds kNotAnswering = limits::kReply;
}  // namespace

KeySide::KeySide(asio::io_context& io, StatusBoard* board, bool virtual_key)
    : io_(io), board_(board), virtual_key_(virtual_key), key_signals_(io), look_timer_(io) {}

KeyScheduler::Ticket KeySide::Post(const std::shared_ptr<KeyScheduler::Account>& account,
                                   int32_t kind,
                                   KeyScheduler::Work work,
                                   std::chrono::steady_clock::time_point deadline) {
    return key_.Post(
        account, kind,
        [this, work = std::move(work)](bool run) {
            work(run);
            if (run)
                CheckKeyStore();
        },
        deadline);
}

void KeySide::Start() {
#ifndef _WIN32
    if (virtual_key_) {
        // Unplugging and plugging back the virtual key from outside.
        key_signals_.add(SIGUSR1);
        key_signals_.add(SIGUSR2);
        WaitKeySignal();
    }
#endif
    if (board_ != nullptr)
        LookAtKey();
}

void KeySide::StopWatching() {
    asio::error_code ignored;
    look_timer_.cancel();
    key_signals_.cancel(ignored);
}

bool KeySide::Finish(std::chrono::milliseconds grace) {
    return key_.Stop(grace);
}

// A key image that cannot be saved is logged when it starts and when it
// ends, not at every write.
void KeySide::CheckKeyStore() {
    std::string problem = KeyStoreProblem();
    if (problem == store_problem_)
        return;
    store_problem_ = problem;
    asio::post(io_, [problem = std::move(problem)] {
        Log(problem.empty() ? "the key image is saved again"
                            : "writes fail (-5): the key image cannot be saved: " + problem);
    });
}

void KeySide::WaitKeySignal() {
    key_signals_.async_wait([this](const asio::error_code& e, int signal) {
        if (e)
            return;
#ifndef _WIN32
        const bool plugged = signal == SIGUSR2;
        Log(plugged ? "virtual key plugged in" : "virtual key unplugged");
        key_.Post(own_account_, kCmdGetModel, [plugged](bool run) {
            if (run)
                SetVirtualKeyPlugged(plugged);
        });
        if (board_ != nullptr)
            LookAtKey();
#else
        (void)signal;
#endif
        WaitKeySignal();
    });
}

// The status page's view of the key: one model-name read on the key's thread
// now and then, queued behind the clients' requests like theirs.  While one
// is still waiting no other is queued, so a key that stops answering does
// not collect looks; the page then says how long the key has been held.
void KeySide::LookAtKey() {
    if (!look_waiting_.exchange(true)) {
        if (said_not_answering_)
            Log("the key answers again");
        said_not_answering_ = false;
        key_.Post(own_account_, kCmdGetModel, [this](bool run) {
            if (run) {
                char model[HK_MAX_OUTPUT + 1] = {};
                const bool present = local::get_model(model) == HK_OK;
                const std::string denied = present ? std::string() : LocalKey.DeniedKeyPath;
                if (denied != denied_logged_ && !denied.empty())
                    Log(DescribeDeniedKey(denied));
                denied_logged_ = denied;
                board_->SetKey(present, model, denied);
            }
            look_waiting_ = false;
        });
    } else {
        const double held = key_.CurrentSeconds();
        if (held >= std::chrono::duration<double>(kNotAnswering).count()) {
            board_->KeyNotAnswering(held);
            if (!said_not_answering_)
                Log("the key is not answering: one request has had it for " + std::to_string(static_cast<int>(held)) +
                    " s; clients get no answer from it");
            said_not_answering_ = true;
        }
    }
    look_timer_.expires_after(kLookInterval);
    look_timer_.async_wait([this](const asio::error_code& e) {
        if (!e)
            LookAtKey();
    });
}

}  // namespace hk::server
