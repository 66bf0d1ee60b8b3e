// What the web worker's connections share, and the start of one
// connection over a stream of either kind: plain TCP
// (web_serve_plain.cpp) or TLS (web_serve_tls.cpp).  Each kind
// instantiates Beast's HTTP code once, in a file of its own, so that no
// one file compiles both.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "lines/server/node_server.h"
#include "lines/web/web_page.h"
#include "lines/web/web_route.h"
#include "system/system_config.h"

namespace web_line {

namespace net = boost::asio;

// One connection of the worker, whatever its stream.
class WebConnection {
public:
    virtual ~WebConnection() = default;
    // Its socket closed, nothing said: in a node's process, every
    // connection but the caller's is the worker's and is let go.
    virtual void let_go() = 0;
};

// A call that has passed its route: the stream and request, waiting for
// the worker to fork the caller's node, where `run` goes on.
class WebCallStart {
public:
    virtual ~WebCallStart() = default;
    virtual int fd() const = 0;
    virtual const std::string& socket_peer() const = 0;
    // In the node: the WebSocket accepted and the call run; the node's
    // exit status.
    virtual int run(NodeServer::Caller& caller) = 0;
};

struct WorkerState {
    explicit WorkerState(net::io_context& context) : io(context) {}

    net::io_context& io;
    std::string system_dir;
    SystemConfig config;
    std::shared_ptr<const WebPage> page;
    std::shared_ptr<net::ssl::context> tls;  // null: plain HTTP
    std::string version;  // the program's, for /healthz
    // Set in a node's process: the worker's handlers that still run there
    // do nothing.
    bool in_node = false;

    // Open connections by peer host, and those held at the accept until
    // one of their address's ends (`[login] connections_per_address` are
    // served at once).
    std::map<std::string, int> open;
    struct Held {
        int64_t since_ms = 0;
        net::ip::tcp::socket socket;
        std::string peer;
    };
    std::map<std::string, std::deque<Held>> held;
    std::set<WebConnection*> connections;
    std::vector<std::unique_ptr<WebCallStart>> calls;

    // The health check: answered from what the last look at the store
    // found, looked again when that is older than a few seconds.
    std::function<void(std::function<void(const Health&)>)> ask_health;

    // A connection of `host` ended: the next one held for it starts.
    void connection_ended(const std::string& host);
    // The time a request may take (web_serve_stream.h's request_wait).
    int request_wait_seconds() const {
        return config.web_idle_seconds < 10 ? config.web_idle_seconds : 10;
    }
};

// Starts serving a connection the worker accepted; `peer` is its address
// with its port.
void start_plain(WorkerState& state, net::ip::tcp::socket socket, const std::string& peer);
void start_tls(WorkerState& state, net::ip::tcp::socket socket, const std::string& peer);

}  // namespace web_line
