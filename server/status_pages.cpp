#include "status_pages.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <sstream>

#include "hkapi.h"
#include "results.h"

namespace hk::server {
namespace {

// ISO 8601 for the JSON form; "2026-01-31 14:05:09 UTC" for people.
std::string Utc(WallClock::time_point t, const char* format = "%Y-%m-%dT%H:%M:%SZ") {
    const std::time_t seconds = WallClock::to_time_t(t);
    std::tm tm{};
#ifdef _WIN32
    gmtime_s(&tm, &seconds);
#else
    gmtime_r(&seconds, &tm);
#endif
    char text[32];
    std::strftime(text, sizeof text, format, &tm);
    return text;
}

// "3 h 12 min", "5 min 3 s", "42 s".
std::string Shown(WallClock::time_point t) {
    return Utc(t, "%Y-%m-%d %H:%M:%S UTC");
}

// The time alone on the day of `now`, so that a row stays short.
std::string ShownFrom(WallClock::time_point now, WallClock::time_point t) {
    return Utc(now, "%Y-%m-%d") == Utc(t, "%Y-%m-%d") ? Utc(t, "%H:%M:%S UTC") : Shown(t);
}

std::string Duration(WallClock::duration d) {
    long long s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
    if (s < 0)
        s = 0;
    std::ostringstream o;
    if (s >= 86400)
        o << s / 86400 << " d " << s % 86400 / 3600 << " h";
    else if (s >= 3600)
        o << s / 3600 << " h " << s % 3600 / 60 << " min";
    else if (s >= 60)
        o << s / 60 << " min " << s % 60 << " s";
    else
        o << s << " s";
    return o.str();
}

std::string Number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", v);
    return text;
}

// What an incident says in words: the refusal's reason, or the result code.
std::string IncidentWords(const Incident& i) {
    std::string words;
    if (i.has_result)
        words = DescribeResult(i.result);
    if (!i.detail.empty())
        words += (words.empty() ? "" : ": ") + i.detail;
    return words;
}

std::string IncidentOperation(const Incident& i) {
    return i.refusal ? "connect" : CommandName(i.command);
}

std::string KeySource(const StatusSnapshot& s) {
    return s.virtual_key ? "virtual key image" : "key attached to this machine";
}

const char kStyle[] =
    "body{font-family:'DejaVu Sans',Verdana,sans-serif;font-size:14px;margin:16px 24px;color:#1d2430;"
    "background:#f6f7f9}"
    "h1{font-size:20px;margin:0 0 4px}h2{font-size:16px;margin:22px 0 6px}"
    ".sub{color:#5b6472;font-size:12px}"
    "table{border-collapse:collapse;background:#fff}"
    "th,td{border:1px solid #ccd2da;padding:4px 10px;text-align:left;vertical-align:top;white-space:nowrap}"
    "th{background:#e8ecf1;font-weight:600}tr:nth-child(even) td{background:#fafbfc}"
    "td.n{text-align:right;font-variant-numeric:tabular-nums}"
    "td.a{font-family:'DejaVu Sans Mono',monospace;font-size:13px}"
    "td.x{white-space:normal;overflow-wrap:anywhere;min-width:120px;max-width:280px}"
    ".ok{color:#116329;font-weight:600}.bad{color:#b42318;font-weight:600}"
    ".none{color:#5b6472;font-style:italic}";

// Seats in use: logged-in clients, as the server counts them.
long SeatsTaken(const StatusSnapshot& s) {
    return std::count_if(s.clients.begin(), s.clients.end(), [](const ClientRow& c) { return c.logged_in; });
}

}  // namespace

namespace {

// The length of the well-formed UTF-8 sequence at `text[i]` (2 to 4), with
// its code point; 0 for anything else.
size_t Utf8At(const std::string& text, size_t i, uint32_t* code) {
    const auto byte = [&text](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    const size_t n = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
    if (n == 0 || lead > 0xF4 || i + n > text.size())
        return 0;
    uint32_t c = lead & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (byte(i + k) & 0x3F);
    }
    static constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kLeast[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    *code = c;
    return n;
}

// Each character of `text` in turn: a UTF-8 sequence as its code point, any
// other byte as the Latin-1 character of that value.
template <typename Each>
void ForEachCharacter(const std::string& text, Each each) {
    for (size_t i = 0; i < text.size();) {
        uint32_t code = 0;
        const size_t n = Utf8At(text, i, &code);
        each(n ? code : static_cast<unsigned char>(text[i]));
        i += n ? n : 1;
    }
}

}  // namespace

std::string HtmlEscape(const std::string& text) {
    std::string out;
    ForEachCharacter(text, [&out](uint32_t c) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += "&#xFFFD;";  // control characters have no place in a page
                } else if (c >= 0x80) {
                    char ref[16];
                    std::snprintf(ref, sizeof ref, "&#x%02X;", static_cast<unsigned>(c));
                    out += ref;
                } else {
                    out += static_cast<char>(c);
                }
        }
    });
    return out;
}

std::string JsonEscape(const std::string& text) {
    std::string out;
    const auto unit = [&out](uint32_t u) {
        char ref[12];
        std::snprintf(ref, sizeof ref, "\\u%04x", static_cast<unsigned>(u));
        out += ref;
    };
    ForEachCharacter(text, [&out, &unit](uint32_t c) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x10000) {
            unit(0xD800 + ((c - 0x10000) >> 10));
            unit(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else if (c < 0x20 || c >= 0x7F) {
            unit(c);
        } else {
            out += static_cast<char>(c);
        }
    });
    return out;
}

std::string StatusHtml(const StatusSnapshot& s) {
    std::ostringstream o;
    o << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      << "<meta http-equiv=\"refresh\" content=\"" << kPageRefreshSeconds << "\">"
      << "<title>hkserver status</title><style>" << kStyle << "</style></head><body>\n"
      << "<h1>hkserver status</h1><div class=\"sub\">" << Shown(s.now) << ", running for "
      << Duration(s.now - s.started) << "; this page reloads every " << kPageRefreshSeconds << " s</div>\n";

    o << "<h2>Key</h2><table><tr><th>present</th><th>model</th><th>served from</th></tr><tr><td>";
    if (!s.key_checked)
        o << "<span class=\"none\">not looked at yet</span>";
    else
        o << (s.key_present ? "<span class=\"ok\">yes</span>" : "<span class=\"bad\">no</span>");
    o << "</td><td>" << (s.key_present ? HtmlEscape(s.key_model) : "") << "</td><td>" << KeySource(s);
    if (s.virtual_key)
        o << " " << HtmlEscape(s.key_image);
    o << "</td></tr></table>\n";
    if (!s.key_denied.empty())
        o << "<p class=\"bad\">" << HtmlEscape(DescribeDeniedKey(s.key_denied)) << "</p>\n";
    if (!s.key_answering)
        o << "<p class=\"bad\">The key is not answering: one request has had it for "
          << static_cast<long>(s.key_held_seconds) << " s. Clients get no answer from it.</p>\n";

    // Seats are held by logged-in clients only; connections that have not
    // logged in are shown apart.
    o << "<h2>Seats</h2><table><tr><th>in use</th><th>configured</th><th>connections open</th></tr><tr><td "
         "class=\"n\">"
      << SeatsTaken(s) << "</td><td class=\"n\">" << (s.max_clients > 0 ? std::to_string(s.max_clients) : "no limit")
      << "</td><td class=\"n\">" << s.clients.size() << "</td></tr></table>\n";

    o << "<h2>Connected clients</h2>";
    if (s.clients.empty()) {
        o << "<p class=\"none\">none</p>\n";
    } else {
        o << "<table><tr><th>address</th><th>connected since</th><th>logged in</th><th>login text</th>"
             "<th>operations</th><th>last operation</th><th>result</th><th>when</th></tr>\n";
        for (const ClientRow& c : s.clients) {
            o << "<tr><td class=\"a\">" << HtmlEscape(c.address) << "</td><td>" << ShownFrom(s.now, c.since) << " ("
              << Duration(s.now - c.since) << ")</td><td>"
              << (c.logged_in ? "<span class=\"ok\">yes</span>" : "<span class=\"bad\">no</span>")
              << "</td><td class=\"x\">"
              << (c.login_text_known ? HtmlEscape(c.login_text) : "<span class=\"none\">not shown</span>")
              << "</td><td class=\"n\">" << c.operations << "</td>";
            if (c.last_command == 0)
                o << "<td></td><td></td><td></td>";
            else
                o << "<td>" << CommandName(c.last_command) << "</td><td>" << c.last_result << " "
                  << ResultWords(c.last_result) << "</td><td>" << ShownFrom(s.now, c.last_at) << " ("
                  << Duration(s.now - c.last_at) << " ago)</td>";
            o << "</tr>\n";
        }
        o << "</table>\n";
    }

    o << "<h2>Last " << StatusBoard::kIncidentsKept << " refused connections and failed requests</h2>";
    if (s.incidents.empty()) {
        o << "<p class=\"none\">none</p>\n";
    } else {
        o << "<table><tr><th>time</th><th>client</th><th>operation</th><th>result</th></tr>\n";
        for (auto i = s.incidents.rbegin(); i != s.incidents.rend(); ++i)
            o << "<tr><td>" << Shown(i->at) << "</td><td class=\"a\">" << HtmlEscape(i->address) << "</td><td>"
              << IncidentOperation(*i) << "</td><td>" << HtmlEscape(IncidentWords(*i)) << "</td></tr>\n";
        o << "</table>\n";
    }
    o << "<p class=\"sub\">Also: <a href=\"status.json\">status.json</a>, <a href=\"metrics\">metrics</a></p>\n"
      << "</body></html>\n";
    return o.str();
}

std::string StatusJson(const StatusSnapshot& s) {
    std::ostringstream o;
    o << "{\"now\":\"" << Utc(s.now) << "\",\"started\":\"" << Utc(s.started)
      << "\",\"key\":{\"checked\":" << (s.key_checked ? "true" : "false")
      << ",\"present\":" << (s.key_present ? "true" : "false") << ",\"model\":\"" << JsonEscape(s.key_model)
      << "\",\"source\":\"" << (s.virtual_key ? "virtual" : "local") << "\"";
    if (s.virtual_key)
        o << ",\"image\":\"" << JsonEscape(s.key_image) << "\"";
    if (!s.key_denied.empty())
        o << ",\"denied\":\"" << JsonEscape(s.key_denied) << "\"";
    o << ",\"answering\":" << (s.key_answering ? "true" : "false");
    if (!s.key_answering)
        o << ",\"held_seconds\":" << Number(s.key_held_seconds);
    o << "},\"seats\":{\"in_use\":" << SeatsTaken(s) << ",\"configured\":";
    if (s.max_clients > 0)
        o << s.max_clients;
    else
        o << "null";
    o << "},\"connections\":{\"open\":" << s.clients.size() << "},\"clients\":[";
    for (size_t n = 0; n < s.clients.size(); ++n) {
        const ClientRow& c = s.clients[n];
        o << (n ? "," : "") << "{\"address\":\"" << JsonEscape(c.address) << "\",\"connected_since\":\"" << Utc(c.since)
          << "\",\"logged_in\":" << (c.logged_in ? "true" : "false") << ",\"login_text\":";
        if (c.login_text_known)
            o << "\"" << JsonEscape(c.login_text) << "\"";
        else
            o << "null";
        o << ",\"operations\":" << c.operations << ",\"last_operation\":";
        if (c.last_command == 0)
            o << "null,\"last_result\":null,\"last_at\":null}";
        else
            o << "\"" << CommandName(c.last_command) << "\",\"last_result\":" << c.last_result << ",\"last_at\":\""
              << Utc(c.last_at) << "\"}";
    }
    o << "],\"recent\":[";
    bool first = true;
    for (auto i = s.incidents.rbegin(); i != s.incidents.rend(); ++i, first = false) {
        o << (first ? "" : ",") << "{\"time\":\"" << Utc(i->at) << "\",\"address\":\"" << JsonEscape(i->address)
          << "\",\"operation\":\"" << IncidentOperation(*i) << "\",\"result\":";
        if (i->has_result)
            o << i->result;
        else
            o << "null";
        o << ",\"words\":\"" << JsonEscape(IncidentWords(*i)) << "\"}";
    }
    o << "],\"counters\":{\"accepted\":" << s.accepted << ",\"refused_seat\":" << s.refused_seat
      << ",\"refused_address\":" << s.refused_address << ",\"requests\":[";
    first = true;
    for (const auto& [key, count] : s.requests) {
        o << (first ? "" : ",") << "{\"operation\":\"" << CommandName(key.first) << "\",\"result\":" << key.second
          << ",\"count\":" << count << "}";
        first = false;
    }
    o << "],\"dropped\":[";
    first = true;
    for (const auto& [command, count] : s.dropped) {
        o << (first ? "" : ",") << "{\"operation\":\"" << CommandName(command) << "\",\"count\":" << count << "}";
        first = false;
    }
    o << "],\"closed\":{";
    for (size_t r = 0; r < kCloseReasons; ++r)
        o << (r ? "," : "") << "\"" << CloseReasonName(static_cast<CloseReason>(r)) << "\":" << s.closed[r];
    o << "},\"events\":{";
    for (size_t e = 0; e < kEvents; ++e)
        o << (e ? "," : "") << "\"" << EventName(static_cast<Event>(e)) << "\":" << s.events[e];
    o << "},\"key_busy_seconds\":" << Number(s.key_busy_seconds) << "}}\n";
    return o.str();
}

std::string StatusMetrics(const StatusSnapshot& s) {
    std::ostringstream o;
    auto head = [&o](const char* name, const char* type, const char* help) {
        o << "# HELP " << name << " " << help << "\n# TYPE " << name << " " << type << "\n";
    };
    head("hkserver_connections_open", "gauge", "Clients connected now, logged in or not.");
    o << "hkserver_connections_open " << s.clients.size() << "\n";
    head("hkserver_seats_taken", "gauge", "Clients logged in now; only these hold seats.");
    o << "hkserver_seats_taken " << SeatsTaken(s) << "\n";
    head("hkserver_seats_configured", "gauge", "Seats: --max-clients, or the default the open-files limit gives.");
    o << "hkserver_seats_configured " << s.max_clients << "\n";
    head("hkserver_connections_accepted_total", "counter", "Connections admitted since the start.");
    o << "hkserver_connections_accepted_total " << s.accepted << "\n";
    head("hkserver_connections_refused_total", "counter", "Connections refused, by reason.");
    o << "hkserver_connections_refused_total{reason=\"seat\"} " << s.refused_seat << "\n"
      << "hkserver_connections_refused_total{reason=\"address\"} " << s.refused_address << "\n";
    head("hkserver_requests_total", "counter", "Requests answered, by operation and result code.");
    for (const auto& [key, count] : s.requests)
        o << "hkserver_requests_total{operation=\"" << CommandName(key.first) << "\",result=\"" << key.second << "\"} "
          << count << "\n";
    head("hkserver_requests_dropped_total", "counter",
         "Requests the key did not answer within the reply limit; their connections were closed.");
    for (const auto& [command, count] : s.dropped)
        o << "hkserver_requests_dropped_total{operation=\"" << CommandName(command) << "\"} " << count << "\n";
    head("hkserver_connections_closed_total", "counter", "Connections the server ended, by reason.");
    for (size_t r = 0; r < kCloseReasons; ++r)
        o << "hkserver_connections_closed_total{reason=\"" << CloseReasonName(static_cast<CloseReason>(r)) << "\"} "
          << s.closed[r] << "\n";
    for (size_t e = 0; e < kEvents; ++e) {
        const std::string name = std::string("hkserver_") + EventName(static_cast<Event>(e)) + "_total";
        head(name.c_str(), "counter", EventHelp(static_cast<Event>(e)));
        o << name << " " << s.events[e] << "\n";
    }
    head("hkserver_key_busy_seconds_total", "counter",
         "Time the key spent on requests; a rate near 1 means clients wait for each other.");
    o << "hkserver_key_busy_seconds_total " << Number(s.key_busy_seconds) << "\n";
    head("hkserver_request_duration_seconds", "histogram",
         "Time from a complete request record to its reply, waiting for the key included.");
    uint64_t cumulative = 0;
    for (size_t b = 0; b < kLatencyBounds.size(); ++b) {
        cumulative += s.latency_buckets[b];
        o << "hkserver_request_duration_seconds_bucket{le=\"" << Number(kLatencyBounds[b]) << "\"} " << cumulative
          << "\n";
    }
    o << "hkserver_request_duration_seconds_bucket{le=\"+Inf\"} " << s.latency_count << "\n"
      << "hkserver_request_duration_seconds_sum " << Number(s.latency_sum) << "\n"
      << "hkserver_request_duration_seconds_count " << s.latency_count << "\n";
    head("hkserver_key_present", "gauge", "1 while the key answers, 0 while none is found.");
    o << "hkserver_key_present " << (s.key_present ? 1 : 0) << "\n";
    head("hkserver_key_answering", "gauge",
         "0 while one request has had the key longer than a client waits for its answer, else 1.");
    o << "hkserver_key_answering " << (s.key_answering ? 1 : 0) << "\n";
    return o.str();
}

}  // namespace hk::server
