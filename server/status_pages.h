// The status page, its JSON form and the Prometheus metrics, each made from
// one snapshot.  Texts that come from outside (login texts, the key's model
// name, the image path) are escaped for the form they go into; bytes above
// 127 are taken as Latin-1, so every output is valid UTF-8.
#pragma once

#include <string>

#include "status_board.h"

namespace hk::server {

// Seconds between two loads of the page in a browser.
constexpr int kPageRefreshSeconds = 5;

std::string StatusHtml(const StatusSnapshot& s);
std::string StatusJson(const StatusSnapshot& s);
// Text exposition format 0.0.4.
std::string StatusMetrics(const StatusSnapshot& s);

std::string HtmlEscape(const std::string& text);
std::string JsonEscape(const std::string& text);  // without the quotes

}  // namespace hk::server
