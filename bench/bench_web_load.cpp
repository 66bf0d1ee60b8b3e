// Load on `pelorand serve` over the web: many WebSocket callers on
// loopback at once, their logins spread over a stretch of time
// (bench/load_run.h says what each does and what is measured), each a
// Boost.Beast client that opens /ws with the page's own Origin, says its
// window is 80 x 25 as the page does, and then types as the telnet callers
// do.  Before them, the cost of the page alone: GET / one request after
// the other, timed at the client and counted in the server's processes' CPU.
//
//   bench_web_load [--program PELORAND] [--window SECONDS] [CALLERS [SPREAD_SECONDS [PAGES]]]
//                                      (defaults 100, 20, 20; at most 991 callers)
#include <unistd.h>

#include <algorithm>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/load_run.h"

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

class WebCaller final : public LoadCaller {
public:
    WebCaller(int port, int index) : port_(port), index_(index) {}

    bool log_in(std::string& why) override {
        beast::error_code ec;
        beast::get_lowest_layer(ws_).socket().connect(
            {net::ip::make_address("127.0.0.1"), uint16_t(port_)}, ec);
        if (ec) return (why = "no connection: " + ec.message(), false);
        beast::get_lowest_layer(ws_).socket().set_option(tcp::no_delay(true));
        std::string host = "127.0.0.1:" + std::to_string(port_);
        ws_.set_option(websocket::stream_base::decorator([host](websocket::request_type& req) {
            req.set(http::field::origin, "http://" + host);
        }));
        ws_.handshake(host, "/ws", ec);
        if (ec) return (why = "no WebSocket: " + ec.message(), false);
        ws_.text(true);
        ws_.write(net::buffer(std::string(R"({"cols":80,"rows":25})")), ec);
        ws_.binary(true);
        if (ec) return (why = "no size message: " + ec.message(), false);
        return answer_login(index_, why);
    }

protected:
    bool write(const std::string& data) override {
        if (gone_) return false;
        bool done = false;
        ws_.async_write(net::buffer(data), [&](beast::error_code ec, size_t) {
            if (ec) gone_ = true;
            done = true;
        });
        while (!done) {
            if (io_.stopped()) io_.restart();
            if (io_.run_one_for(std::chrono::seconds(10)) == 0) return false;
        }
        return !gone_;
    }

    // One read is kept waiting across calls, so that a message that comes
    // between them is not missed.
    bool read(int ms) override {
        if (gone_) return false;
        if (!reading_) {
            reading_ = true;
            ws_.async_read(buffer_, [this](beast::error_code ec, size_t) {
                reading_ = false;
                if (ec) {
                    gone_ = true;
                    return;
                }
                std::string text = beast::buffers_to_string(buffer_.data());
                buffer_.clear();
                arrived(text);
            });
        }
        if (io_.stopped()) io_.restart();
        io_.run_one_for(std::chrono::milliseconds(ms));
        return !gone_;
    }

private:
    int port_;
    int index_;
    net::io_context io_{1};
    websocket::stream<beast::tcp_stream> ws_{io_};
    beast::flat_buffer buffer_;
    bool reading_ = false;
    bool gone_ = false;
};

// What the server's processes used so far, in milliseconds: those that
// ended (a node per page, where the program forks one) and those that run
// (the web worker, where it answers the page).
double processes_cpu_ms(pid_t server) {
    double ms = 1000.0 * double(reaped_children_ticks(server)) / double(sysconf(_SC_CLK_TCK));
    for (pid_t child : children_of(server)) ms += double(cpu_ns(child)) / 1e6;
    return ms;
}

// The page alone, one request after the other, each a connection.
void measure_pages(LoadServer& server, int port, int count) {
    std::vector<double> wall;
    size_t bytes = 0;
    double before = processes_cpu_ms(server.pid());
    for (int i = 0; i < count; ++i) {
        net::io_context io;
        beast::tcp_stream stream(io);
        beast::error_code ec;
        auto start = LoadClock::now();
        stream.connect(tcp::endpoint{net::ip::make_address("127.0.0.1"), uint16_t(port)}, ec);
        if (ec) continue;
        http::request<http::empty_body> req{http::verb::get, "/", 11};
        req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
        http::write(stream, req, ec);
        beast::flat_buffer buffer;
        http::response<http::string_body> res;
        http::read(stream, buffer, res, ec);
        if (ec || res.result() != http::status::ok) continue;
        wall.push_back(std::chrono::duration<double, std::milli>(LoadClock::now() - start).count());
        bytes = res.body().size();
    }
    // The server collects each node when it ends; give it the last ones.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    double cpu_ms = processes_cpu_ms(server.pid()) - before;
    std::printf("the page alone (%zu of %d, %zu bytes): client p50 %.2f ms, p99 %.2f ms; CPU "
                "%.1f ms per request\n",
                wall.size(), count, bytes, percentile(wall, 0.5), percentile(wall, 0.99),
                count > 0 ? cpu_ms / count : 0.0);
}


int run(std::vector<std::string> args) {
    return run_one_line_load(std::move(args), {"bench_web_load", "web", "web", 20}, measure_pages,
                             [](int port, int index) {
                                 return std::make_unique<WebCaller>(port, index);
                             });
}

}  // namespace

int main(int argc, char** argv) { return load_main("bench_web_load", argc, argv, run); }
