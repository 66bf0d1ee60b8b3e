// The socket by which the sysop's tools reach a node: nodes/node<N>.sock
// in the system directory, a Unix stream socket only its owner may use
// (mode 0600), listened on by the process holding that node.  A request is
// one line, the answer one line, then the connection closes.
//
// Whoever holds a node's claim owns its socket path: a file there that it
// did not make is what a killed node left behind, and is taken away
// before the new socket is bound.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/unique_fd.h"

// <system>/nodes/node<N>.sock.
std::string node_socket_path(const std::string& system_dir, int node);

// The node's listening socket, non-blocking, with whatever was at its path
// before removed; none, with the reason in `error`, when it cannot be made.
UniqueFd listen_node_socket(const std::string& system_dir, int node, std::string& error);

// A connection to the node's socket; none when nobody listens there.
UniqueFd connect_node(const std::string& system_dir, int node);

// Sends one request line to the node and returns its answer line (without
// the line end); none when no node listens there or it does not answer
// within `timeout_ms`.
std::optional<std::string> ask_node(const std::string& system_dir, int node,
                                    std::string_view request, int timeout_ms = 3000);

// Reads one line (up to LF, without it) from a connected socket within
// `timeout_ms`; none on a timeout, an error, or a line longer than
// `max_bytes`.
std::optional<std::string> read_socket_line(int fd, int timeout_ms, size_t max_bytes = 4096);

// Writes all of `bytes`, waiting at most `timeout_ms` in all; false when
// that fails.
bool write_socket_all(int fd, std::string_view bytes, int timeout_ms);
