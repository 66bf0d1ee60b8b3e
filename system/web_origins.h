// Origins as a browser sends them and as `[web] allowed_origins` lists
// them ("scheme://host[:port]"): read by the configuration, which refuses
// a list with anything else in it, and by the web line's Origin check.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// A header's value without the blanks (spaces, tabs, line ends) around it;
// and so, in lower case, as names in headers are compared.
std::string_view trimmed(std::string_view text);
std::string lower_trimmed(std::string_view text);

// An origin split at "://", lower case, a trailing slash taken off; false
// for what is no origin ("null", a path, a user, a port that is no number).
bool split_origin(std::string_view text, std::string& scheme, std::string& authority);

// The authority without the scheme's own port (":443" for https and wss,
// ":80" for http and ws).
std::string without_default_port(std::string authority, std::string_view scheme);

// The origins of a list separated by blanks, each as "scheme://host[:port]"
// in lower case, without a trailing slash or the scheme's own port.
std::vector<std::string> parse_allowed_origins(std::string_view text);

// What is wrong with such a list (its first entry that is no origin);
// empty when nothing is.
std::string allowed_origins_problem(std::string_view text);
