#include "lines/web/web_route.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using web_line::Request;
using web_line::Route;
using web_line::route;
namespace http = web_line::http;

// A request as a browser or a script would send it; `upgrade` adds the
// headers of a WebSocket's opening.
Request request(http::verb method, const char* target, bool upgrade,
                std::vector<std::pair<const char*, const char*>> fields = {}) {
    Request req{method, target, 11};
    req.set(http::field::host, "127.0.0.1:8023");
    if (upgrade) {
        req.set(http::field::connection, "Upgrade");
        req.set(http::field::upgrade, "websocket");
        req.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
        req.set(http::field::sec_websocket_version, "13");
    }
    for (const auto& [name, value] : fields) req.set(name, value);
    return req;
}

std::string header(const http::response<http::string_body>& res, const char* name) {
    auto it = res.find(name);
    return it == res.end() ? std::string("(none)") : std::string(it->value());
}

SystemConfig config_with(const char* allowed_origins, bool trust_proxy) {
    SystemConfig config;
    config.name = "Harbour <Light> BBS";
    config.web_allowed_origins = allowed_origins;
    config.web_trust_proxy = trust_proxy;
    return config;
}

TEST(WebRoute, AnswersWithoutWebSocket) {
    struct Case {
        http::verb method;
        const char* target;
        unsigned status;
        const char* body;   // nullptr: the page
        const char* allow;  // the Allow header, "(none)" where there is none
    };
    const Case cases[] = {
        {http::verb::get, "/", 200, nullptr, "(none)"},
        {http::verb::get, "/?x=1", 200, nullptr, "(none)"},
        {http::verb::get, "/ws", 426, "A WebSocket only.\n", "(none)"},
        {http::verb::get, "/ws?x=1", 426, "A WebSocket only.\n", "(none)"},
        {http::verb::post, "/ws", 426, "A WebSocket only.\n", "(none)"},
        {http::verb::get, "/other", 404, "Not found.\n", "(none)"},
        {http::verb::get, "/../etc/passwd", 404, "Not found.\n", "(none)"},
        {http::verb::get, "/ws/", 404, "Not found.\n", "(none)"},
        {http::verb::post, "/other", 404, "Not found.\n", "(none)"},
        {http::verb::post, "/", 405, "GET only.\n", "GET"},
        {http::verb::head, "/", 405, "GET only.\n", "GET"},
        {http::verb::put, "/?x=1", 405, "GET only.\n", "GET"},
        {http::verb::options, "/", 405, "GET only.\n", "GET"},
    };
    SystemConfig config = config_with("", false);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(http::to_string(c.method)) + " " + c.target);
        Route r = route(request(c.method, c.target, false), config, "192.0.2.7", true);
        ASSERT_EQ(r.action, Route::Action::Answer);
        EXPECT_EQ(r.response.result_int(), c.status);
        EXPECT_EQ(header(r.response, "Allow"), c.allow);
        // Every answer: ours, not sniffed, not kept, and the last one.
        EXPECT_EQ(header(r.response, "Server"), "Pelorand");
        EXPECT_EQ(header(r.response, "X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(header(r.response, "Cache-Control"), "no-store");
        EXPECT_FALSE(r.response.keep_alive());
        EXPECT_EQ(header(r.response, "Content-Length"), std::to_string(r.response.body().size()));
        if (c.body) {
            EXPECT_EQ(r.response.body(), c.body);
            EXPECT_EQ(header(r.response, "Content-Type"), "text/plain; charset=utf-8");
            EXPECT_EQ(header(r.response, "Content-Security-Policy"), "(none)");
        } else {
            EXPECT_EQ(header(r.response, "Content-Type"), "text/html; charset=utf-8");
            EXPECT_NE(r.response.body().find("<title>Harbour &lt;Light&gt; BBS</title>"),
                      std::string::npos)
                << r.response.body().substr(0, 400);
            EXPECT_NE(header(r.response, "Content-Security-Policy").find("script-src"),
                      std::string::npos);
            EXPECT_EQ(header(r.response, "Referrer-Policy"), "no-referrer");
            EXPECT_EQ(header(r.response, "X-Frame-Options"), "DENY");
        }
    }
}

TEST(WebRoute, WebSocketOpeningAndWhoCalls) {
    struct Case {
        const char* name;
        const char* target;
        std::vector<std::pair<const char*, const char*>> fields;
        const char* allowed_origins;
        bool trust_proxy;
        unsigned status;   // 0: a call
        const char* peer;  // the call's address
    };
    const Case cases[] = {
        {"own page", "/ws", {{"Origin", "http://127.0.0.1:8023"}}, "", false, 0, "192.0.2.7"},
        {"own page, query", "/ws?a=b", {{"Origin", "http://127.0.0.1:8023"}}, "", false, 0,
         "192.0.2.7"},
        {"no browser", "/ws", {}, "", false, 0, "192.0.2.7"},
        {"other page", "/ws", {{"Origin", "http://evil.example"}}, "", false, 403, nullptr},
        {"listed page", "/ws", {{"Origin", "https://bbs.example.org"}}, "https://bbs.example.org",
         false, 0, "192.0.2.7"},
        {"upgrade elsewhere", "/", {{"Origin", "http://127.0.0.1:8023"}}, "", false, 404, nullptr},
        {"upgrade unknown", "/chat", {}, "", false, 404, nullptr},
        {"proxy trusted", "/ws", {{"X-Forwarded-For", "203.0.113.9, 198.51.100.4"}}, "", true, 0,
         "198.51.100.4"},
        {"proxy not trusted", "/ws", {{"X-Forwarded-For", "198.51.100.4"}}, "", false, 0,
         "192.0.2.7"},
        {"proxy sent junk", "/ws", {{"X-Forwarded-For", "not an address"}}, "", true, 0,
         "192.0.2.7"},
        {"refused before the proxy's word", "/ws",
         {{"Origin", "http://evil.example"}, {"X-Forwarded-For", "198.51.100.4"}}, "", true, 403,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Route r = route(request(http::verb::get, c.target, true, c.fields),
                        config_with(c.allowed_origins, c.trust_proxy), "192.0.2.7", true);
        if (c.status == 0) {
            ASSERT_EQ(r.action, Route::Action::Call);
            EXPECT_EQ(r.peer, c.peer);
        } else {
            ASSERT_EQ(r.action, Route::Action::Answer);
            EXPECT_EQ(r.response.result_int(), c.status);
            if (c.status == 403) {
                EXPECT_EQ(r.response.body(), "Not from this page.\n");
            }
        }
    }
}

// Only a GET that names both Connection: Upgrade and Upgrade: websocket
// is an opening; anything less is answered as a page request.
TEST(WebRoute, HalfAnUpgradeIsNoWebSocket) {
    SystemConfig config = config_with("", false);
    Request no_upgrade_header = request(http::verb::get, "/ws", true);
    no_upgrade_header.erase(http::field::upgrade);
    Request post = request(http::verb::post, "/ws", true);
    Request old_http = request(http::verb::get, "/ws", true);
    old_http.version(10);
    for (Request* req : {&no_upgrade_header, &post, &old_http}) {
        Route r = route(*req, config, "192.0.2.7", true);
        ASSERT_EQ(r.action, Route::Action::Answer);
        EXPECT_EQ(r.response.result_int(), 426u);
    }
}

}  // namespace

// A page under any name may have its name pointed at 127.0.0.1 (DNS
// rebinding): reached on loopback, the board takes a WebSocket only under
// a loopback Host, whatever the Origin, unless a proxy it trusts stands in
// front, whose callers ask for the board's public name.
TEST(WebRoute, HostOnLoopbackAndOriginPairs) {
    struct Case {
        const char* host;
        const char* origin;  // nullptr: none sent
        bool on_loopback;
        bool trust_proxy;
        bool call;
    };
    const Case cases[] = {
        {"127.0.0.1:8023", "http://127.0.0.1:8023", true, false, true},
        {"127.0.0.1", "http://127.0.0.1", true, false, true},
        {"127.1.2.3:8023", "http://127.1.2.3:8023", true, false, true},
        {"localhost:8023", "http://localhost:8023", true, false, true},
        {"LocalHost", "http://localhost", true, false, true},
        {"board.localhost:8023", "http://board.localhost:8023", true, false, true},
        {"[::1]:8023", "http://[::1]:8023", true, false, true},
        {"[::1]", nullptr, true, false, true},
        {"localhost:8023", nullptr, true, false, true},
        // The rebinding page: its own name in Host and Origin alike.
        {"evil.example:8023", "http://evil.example:8023", true, false, false},
        {"evil.example:8023", nullptr, true, false, false},
        {"127.0.0.1.evil.example", "http://127.0.0.1.evil.example", true, false, false},
        {"localhost.evil.example", "http://localhost.evil.example", true, false, false},
        {"128.0.0.1:8023", "http://128.0.0.1:8023", true, false, false},
        {"[::2]:8023", "http://[::2]:8023", true, false, false},
        {"127.0.0.1:80x", "http://127.0.0.1:80x", true, false, false},
        {"", nullptr, true, false, false},
        // A loopback Host does not make a foreign Origin the page's own.
        {"127.0.0.1:8023", "http://evil.example", true, false, false},
        // Reached elsewhere, the Host is the board's public name.
        {"bbs.example.org", "https://bbs.example.org", false, false, true},
        {"bbs.example.org", "https://evil.example", false, false, false},
        // Behind a trusted proxy on loopback: the Origin decides.
        {"bbs.example.org", "https://bbs.example.org", true, true, true},
        {"bbs.example.org", "https://listed.example", true, true, true},
        {"bbs.example.org", "https://evil.example", true, true, false},
        // The proxy decides which names reach the board; Host is what it
        // passed on.
        {"evil.example", "https://evil.example", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " / " + (c.origin ? c.origin : "(no Origin)") +
                     (c.on_loopback ? ", on loopback" : "") + (c.trust_proxy ? ", proxy" : ""));
        Request req = request(http::verb::get, "/ws", true);
        req.set(http::field::host, c.host);
        if (c.origin) req.set(http::field::origin, c.origin);
        Route r = route(req, config_with("https://listed.example", c.trust_proxy), "192.0.2.7",
                        c.on_loopback);
        if (c.call) {
            EXPECT_EQ(r.action, Route::Action::Call);
        } else {
            ASSERT_EQ(r.action, Route::Action::Answer);
            EXPECT_EQ(r.response.result_int(), 403u);
            EXPECT_EQ(r.response.body(), "Not from this page.\n");
        }
    }
}
