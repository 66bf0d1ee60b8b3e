#include "lines/web/web_node.h"

#include <malloc.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <boost/asio/ssl.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "lines/server/node_start.h"
#include "lines/web/web_channel.h"
#include "lines/web/web_page.h"
#include "lines/web/web_rules.h"
#include "call/call.h"
#include "call/call_texts.h"
#include "system/login_failures.h"
#include "system/node_registry.h"
#include "system/system.h"
#include "system/system_log.h"
#include "term/terminal.h"

namespace {

using namespace web_line;
namespace http = beast::http;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

// How long a connection may take for the TLS handshake, for its request,
// and for taking our answer, at most; [web] idle_seconds when shorter.
constexpr std::chrono::seconds REQUEST_WAIT{10};

std::chrono::seconds request_wait(const SystemConfig& config) {
    return std::min(REQUEST_WAIT, std::chrono::seconds(config.web_idle_seconds));
}
constexpr size_t HEADER_LIMIT = 8 * 1024;
constexpr const char* SERVER_NAME = "Pelorand";
constexpr const char* WEB_TERMINAL = "web";

// Handlers run until the operation reports; the stream's own expiry ends
// one that takes too long.
template <class Start>
beast::error_code run_operation(net::io_context& io, Start start) {
    beast::error_code result;
    bool done = false;
    start([&](beast::error_code ec, auto&&...) {
        result = ec;
        done = true;
    });
    if (!run_until(io, monotonic_now() + 2 * REQUEST_WAIT,
                   [&] { return done; })) {
        return net::error::timed_out;
    }
    return result;
}

void end_connection(net::io_context&, beast::tcp_stream& stream) {
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

void end_connection(net::io_context& io, beast::ssl_stream<beast::tcp_stream>& stream) {
    beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(2));
    run_operation(io, [&](auto handler) { stream.async_shutdown(handler); });
}

bool begin_connection(net::io_context& io, beast::ssl_stream<beast::tcp_stream>& stream,
                      std::chrono::seconds wait) {
    beast::get_lowest_layer(stream).expires_after(wait);
    return !run_operation(io, [&](auto handler) {
        stream.async_handshake(ssl::stream_base::server, handler);
    });
}

using Response = http::response<http::string_body>;

Response answer(http::status status, std::string body,
                std::string_view type = "text/plain; charset=utf-8") {
    Response res{status, 11};
    res.set(http::field::server, SERVER_NAME);
    res.set(http::field::content_type, beast::string_view(type.data(), type.size()));
    res.set("X-Content-Type-Options", "nosniff");
    res.set(http::field::cache_control, "no-store");
    res.keep_alive(false);
    res.body() = std::move(body);
    res.prepare_payload();
    return res;
}

template <class Next>
void respond(net::io_context& io, Next& stream, Response res) {
    beast::get_lowest_layer(stream).expires_after(REQUEST_WAIT);
    run_operation(io, [&](auto handler) { http::async_write(stream, res, handler); });
    end_connection(io, stream);
}

// The path of a request target, without its query.
std::string_view target_path(beast::string_view target) {
    std::string_view t(target.data(), target.size());
    size_t q = t.find('?');
    return q == std::string_view::npos ? t : t.substr(0, q);
}

// The call on an accepted WebSocket.
template <class Next>
int run_call_on(net::io_context& io, websocket::stream<Next>& ws, int fd,
                NodeServer::Caller& caller, const std::string& system_dir,
                const std::string& peer, int idle_seconds) {
    WebChannel<Next> line(io, ws, fd, std::chrono::seconds(idle_seconds));
    System system;
    int status = 0;
    std::unique_ptr<NodeClaim> claim = start_node(caller, line, system_dir, system, status);
    if (!claim) {
        line.close();
        return status;
    }
    int node = claim->node();

    // The window follows the page's size messages (the line reports them;
    // the host repaints after each).
    Terminal terminal(Charset::Utf8, /*console=*/false);
    CallOptions options;
    options.line_name = "web";
    options.peer = peer;
    options.ansi = true;  // the page's terminal shows ANSI in UTF-8, always
    options.terminal_type = [] { return std::string(WEB_TERMINAL); };
    options.baud = system.config.baud;
    options.keep_going = until_node_stopped();
    options.sent_before = line.data_bytes_sent();
    run_call(system, line, terminal, options, std::move(claim));
    if (!line.refused_for().empty()) {
        system.log->write(node, "Web connection of " + peer + " closed: " + line.refused_for());
    }
    line.close();
    return 0;
}

// One request on a connection that is ready (TLS done where it is on).
template <class Next>
int serve(net::io_context& io, Next stream, int fd, NodeServer::Caller& caller,
          const std::string& system_dir, const SystemConfig& config) {
    beast::flat_buffer buffer;
    http::request_parser<http::empty_body> parser;
    parser.header_limit(HEADER_LIMIT);
    beast::get_lowest_layer(stream).expires_after(request_wait(config));
    beast::error_code ec = run_operation(io, [&](auto handler) {
        http::async_read(stream, buffer, parser, handler);
    });
    if (ec) {
        // A connection that sent nothing, or not in time, is just closed.
        if (ec != http::error::end_of_stream && ec != beast::error::timeout &&
            ec != net::error::timed_out) {
            respond(io, stream, answer(http::status::bad_request, "Bad request.\n"));
        }
        return 0;
    }
    const http::request<http::empty_body>& req = parser.get();
    std::string_view path = target_path(req.target());

    if (!websocket::is_upgrade(req)) {
        if (path != "/") {
            respond(io, stream,
                    path == "/ws" ? answer(http::status::upgrade_required, "A WebSocket only.\n")
                                  : answer(http::status::not_found, "Not found.\n"));
            return 0;
        }
        if (req.method() != http::verb::get) {
            Response res = answer(http::status::method_not_allowed, "GET only.\n");
            res.set(http::field::allow, "GET");
            respond(io, stream, std::move(res));
            return 0;
        }
        WebPage page = make_web_page(config.name);
        Response res = answer(http::status::ok, std::move(page.html), "text/html; charset=utf-8");
        res.set("Content-Security-Policy", page.content_security_policy);
        res.set("Referrer-Policy", "no-referrer");
        res.set(http::field::x_frame_options, "DENY");
        respond(io, stream, std::move(res));
        return 0;
    }

    if (path != "/ws") {
        respond(io, stream, answer(http::status::not_found, "Not found.\n"));
        return 0;
    }
    auto origin = req.find(http::field::origin);
    auto host = req.find(http::field::host);
    bool has_origin = origin != req.end();
    std::string_view origin_text = has_origin ? std::string_view(origin->value().data(), origin->value().size()) : "";
    std::string_view host_text = host != req.end() ? std::string_view(host->value().data(), host->value().size()) : "";
    if (!origin_allowed(origin_text, has_origin, host_text,
                        parse_allowed_origins(config.web_allowed_origins))) {
        respond(io, stream, answer(http::status::forbidden, "Not from this page.\n"));
        return 0;
    }
    std::string peer = peer_host(caller.peer);
    if (config.web_trust_proxy) {
        auto forwarded = req.find("X-Forwarded-For");
        if (forwarded != req.end()) {
            std::string address = forwarded_address(
                std::string_view(forwarded->value().data(), forwarded->value().size()));
            if (!address.empty()) peer = address;
        }
    }

    websocket::stream<Next> ws(std::move(stream));
    beast::get_lowest_layer(ws).expires_never();  // the WebSocket keeps its own times
    ws.set_option(websocket::stream_base::timeout{
        request_wait(config), std::chrono::seconds(2 * config.web_idle_seconds), true});
    ws.set_option(websocket::stream_base::decorator([](websocket::response_type& res) {
        res.set(http::field::server, SERVER_NAME);
    }));
    ws.read_message_max(MESSAGE_MAX);
    if (run_operation(io, [&](auto handler) { ws.async_accept(req, handler); })) return 0;
    return run_call_on(io, ws, fd, caller, system_dir, peer, config.web_idle_seconds);
}

// The TLS files of the configuration, resolved; both empty when TLS is off.
struct TlsFiles {
    std::string cert;
    std::string key;
};

bool tls_files(const SystemConfig& config, const std::string& system_dir, TlsFiles& files,
               std::string& error) {
    if (config.web_cert.empty() != config.web_key.empty()) {
        error = config.web_cert.empty() ? "[web] key is set but [web] cert is not"
                                        : "[web] cert is set but [web] key is not";
        return false;
    }
    if (config.web_cert.empty()) {
        files = {};
        return true;
    }
    files.cert = system_subdir(system_dir, config.web_cert);
    files.key = system_subdir(system_dir, config.web_key);
    return true;
}

bool load_tls(ssl::context& context, const TlsFiles& files, std::string& error) {
    struct stat st {};
    if (::stat(files.key.c_str(), &st) != 0) {
        error = "cannot read the TLS key " + files.key;
        return false;
    }
    if (st.st_mode & S_IROTH) {
        error = "the TLS key " + files.key + " may be read by anyone; chmod o-r it";
        return false;
    }
    beast::error_code ec;
    context.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                            ssl::context::no_sslv3 | ssl::context::single_dh_use,
                        ec);
    SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION);
    context.use_certificate_chain_file(files.cert, ec);
    if (ec) {
        error = "cannot load the TLS certificate " + files.cert + ": " + ec.message();
        return false;
    }
    context.use_private_key_file(files.key, ssl::context::pem, ec);
    if (ec) {
        error = "cannot load the TLS key " + files.key + ": " + ec.message();
        return false;
    }
    if (SSL_CTX_check_private_key(context.native_handle()) != 1) {
        error = "the TLS key " + files.key + " does not belong to the certificate " + files.cert;
        return false;
    }
    return true;
}

}  // namespace

bool check_web_tls(const SystemConfig& config, const std::string& system_dir, bool& tls,
                   std::string& error) {
    TlsFiles files;
    if (!tls_files(config, system_dir, files, error)) return false;
    tls = !files.cert.empty();
    if (!tls) return true;
    ssl::context context(ssl::context::tls_server);
    return load_tls(context, files, error);
}

// A web call that cannot be taken before its node is: why goes to the
// system's log (and the server's terminal while it shows the calls), as a
// node's every other line.
static void refuse_web_call(NodeServer::Caller& caller, const std::string& system_dir,
                            const std::string& why) {
    SystemLog(log_path(system_dir))
        .event(0, "Cannot take the web call from " + caller.peer + ": " + why);
}

int run_web_node(NodeServer::Caller& caller, const std::string& system_dir) {
    install_node_stop_handler();
    // As on telnet: the password hash's memory goes back to the system at
    // once instead of staying with each waiting node.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    SystemConfig config;
    TlsFiles files;
    std::string error;
    try {
        config = load_config(system_dir);
    } catch (const std::exception& e) {
        ::close(caller.fd);
        refuse_web_call(caller, system_dir, e.what());
        return 1;
    }
    if (!tls_files(config, system_dir, files, error)) {
        ::close(caller.fd);
        refuse_web_call(caller, system_dir, error);
        return 1;
    }

    net::io_context io(1);
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    getsockname(caller.fd, reinterpret_cast<sockaddr*>(&local), &length);
    tcp::socket socket(io);
    beast::error_code ec;
    socket.assign(local.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), caller.fd, ec);
    if (ec) return 1;
    socket.set_option(tcp::no_delay(true), ec);
    int fd = caller.fd;
    beast::tcp_stream stream(std::move(socket));

    if (files.cert.empty()) return serve(io, std::move(stream), fd, caller, system_dir, config);
    ssl::context context(ssl::context::tls_server);
    if (!load_tls(context, files, error)) {
        refuse_web_call(caller, system_dir, error);
        return 1;
    }
    beast::ssl_stream<beast::tcp_stream> secure(std::move(stream), context);
    if (!begin_connection(io, secure, request_wait(config))) return 0;
    return serve(io, std::move(secure), fd, caller, system_dir, config);
}
