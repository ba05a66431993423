#include "status_board.h"

#include <algorithm>
#include <cstring>

#include "hkapi.h"
#include "records.h"

namespace hk::server {

StatusBoard::StatusBoard(bool virtual_key, std::string key_image, int max_clients, bool show_login_text)
    : show_login_text_(show_login_text) {
    state_.started = WallClock::now();
    state_.virtual_key = virtual_key;
    state_.key_image = std::move(key_image);
    state_.max_clients = max_clients;
}

uint64_t StatusBoard::Connected(const std::string& address) {
    ClientRow row;
    row.address = address;
    row.since = WallClock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    row.id = next_id_++;
    ++state_.accepted;
    rows_.emplace(row.id, row);
    return row.id;
}

void StatusBoard::Closed(uint64_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    rows_.erase(id);
}

void StatusBoard::Refused(const std::string& address, RefusalReason reason, const std::string& detail) {
    Incident incident;
    incident.at = WallClock::now();
    incident.address = address;
    incident.refusal = true;
    incident.has_result = reason == RefusalReason::kSeat;
    incident.result = HK_ERR_REFUSED;
    incident.detail = detail;
    std::lock_guard<std::mutex> lock(mutex_);
    ++(reason == RefusalReason::kSeat ? state_.refused_seat : state_.refused_address);
    AddIncident(std::move(incident));
}

void StatusBoard::Served(uint64_t id, int32_t command, int32_t result, double seconds, const std::string& login_text) {
    // Unknown commands count as one, so no client can grow the table.
    if (std::strcmp(CommandName(command), "unknown") == 0)
        command = 0;
    const WallClock::time_point now = WallClock::now();
    const size_t bucket =
        std::lower_bound(kLatencyBounds.begin(), kLatencyBounds.end(), seconds) - kLatencyBounds.begin();
    std::lock_guard<std::mutex> lock(mutex_);
    ++state_.requests[{command, result}];
    ++state_.latency_buckets[bucket];
    state_.latency_sum += seconds;
    ++state_.latency_count;
    const auto row = rows_.find(id);
    if (row == rows_.end())
        return;
    ClientRow& c = row->second;
    ++c.operations;
    c.last_command = command;
    c.last_result = result;
    c.last_at = now;
    if (command == kCmdLogin) {
        c.logged_in = result == HK_OK;
        c.login_text_known = show_login_text_;
        c.login_text = show_login_text_ ? login_text : std::string();
    } else if (command == kCmdLogout && result == HK_OK) {
        c.logged_in = false;
    }
    // A login refused its seat is the incident Refused records.
    if (result != HK_OK && !(command == kCmdLogin && result == HK_ERR_REFUSED)) {
        Incident incident;
        incident.at = now;
        incident.address = c.address;
        incident.command = command;
        incident.has_result = true;
        incident.result = result;
        AddIncident(std::move(incident));
    }
}

void StatusBoard::SetKey(bool present, const std::string& model, const std::string& denied_path) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_.key_checked = true;
    state_.key_present = present;
    state_.key_model = present ? model : std::string();
    state_.key_denied = present ? std::string() : denied_path;
    state_.key_answering = true;
    state_.key_held_seconds = 0;
}

void StatusBoard::KeyNotAnswering(double held_seconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_.key_answering = false;
    state_.key_held_seconds = held_seconds;
}

void StatusBoard::Ended(CloseReason reason, int32_t command) {
    if (std::strcmp(CommandName(command), "unknown") == 0)
        command = 0;
    std::lock_guard<std::mutex> lock(mutex_);
    ++state_.closed[static_cast<size_t>(reason)];
    if (reason == CloseReason::kNoReply)
        ++state_.dropped[command];
}

void StatusBoard::Count(Event event) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++state_.events[static_cast<size_t>(event)];
}

const char* EventName(Event event) {
    switch (event) {
        case Event::kRequestDeparted:
            return "requests_departed";
        case Event::kGuessHeld:
            return "guesses_held";
        case Event::kPageCut:
            return "page_connections_cut";
        case Event::kPageRefused:
            return "page_connections_refused";
        case Event::kWaitingShed:
            return "waiting_connections_shed";
    }
    return "unknown";
}

const char* EventHelp(Event event) {
    switch (event) {
        case Event::kRequestDeparted:
            return "Requests not run because their client closed before their turn with the key.";
        case Event::kGuessHeld:
            return "Requests held for their turn after wrong login texts or passwords from their address, "
                   "their network or anywhere.";
        case Event::kPageCut:
            return "Status-page connections ended before they were served: at a time limit, or to make room for newer "
                   "ones.";
        case Event::kPageRefused:
            return "Status-page connections refused because their address held too many.";
        case Event::kWaitingShed:
            return "Connections not logged in ended to make room for newer ones (per address, network or server).";
    }
    return "";
}

void StatusBoard::KeyTime(double seconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_.key_busy_seconds += seconds;
}

void StatusBoard::AddIncident(Incident incident) {
    state_.incidents.push_back(std::move(incident));
    if (state_.incidents.size() > kIncidentsKept)
        state_.incidents.pop_front();
}

StatusSnapshot StatusBoard::Snapshot() const {
    StatusSnapshot s;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        s = state_;
        s.clients.reserve(rows_.size());
        for (const auto& row : rows_)
            s.clients.push_back(row.second);
    }
    s.now = WallClock::now();
    return s;
}

const char* CloseReasonName(CloseReason reason) {
    switch (reason) {
        case CloseReason::kRefusals:
            return "refusals";
        case CloseReason::kIdle:
            return "idle";
        case CloseReason::kUnreadReply:
            return "unread_reply";
        case CloseReason::kIncompleteRecord:
            return "incomplete_record";
        case CloseReason::kNoReply:
            return "no_reply";
        case CloseReason::kNoLogin:
            return "no_login";
        case CloseReason::kGuessing:
            return "guessing";
    }
    return "unknown";
}

const char* CommandName(int32_t command) {
    const char* name = OperationName(command);
    return name != nullptr ? name : "unknown";
}

}  // namespace hk::server
