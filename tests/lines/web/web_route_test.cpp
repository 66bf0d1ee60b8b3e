/*
 * Checks how a web request is sorted before any connection acts on it. Requests are built in
 * memory and passed to route() with a page, a configuration, the peer's address and whether the
 * board was reached on loopback. The result is a finished answer, a health check left to
 * health_answer(), or a WebSocket call carrying the caller's address. The tests share one page,
 * built on first use, while configurations are made per test, so a test may change its own without
 * touching the others.
 */
#include "lines/web/web_route.h"

#include <gtest/gtest.h>

#include <stdexcept>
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
    // Beast writes the HTTP version as major times ten plus minor, so 11 is HTTP/1.1. The Host set
    // next is a loopback one, and the cases that send a matching Origin rely on its exact text,
    // port included.
    Request req{method, target, 11};
    req.set(http::field::host, "127.0.0.1:8023");
    if (upgrade) {
        req.set(http::field::connection, "Upgrade");
        req.set(http::field::upgrade, "websocket");
        req.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
        req.set(http::field::sec_websocket_version, "13");
    }
    // These come last and set() replaces a field of the same name, so a case can override a
    // default above as well as add a header.
    for (const auto& [name, value] : fields) req.set(name, value);
    return req;
}

// A missing header reads as "(none)", which lets a table expect absence with the same comparison
// as a value. A header that is present but empty gives an empty string instead.
std::string header(const web_line::Response& res, const char* name) {
    auto it = res.find(name);
    return it == res.end() ? std::string("(none)") : std::string(it->value());
}

// Fields not named here keep the defaults of SystemConfig. The health check is one of them: the
// first test counts on it being on until it turns it off itself.
SystemConfig config_with(const char* allowed_origins, bool trust_proxy) {
    SystemConfig config;
    config.name = "Harbour <Light> BBS";
    config.web_allowed_origins = allowed_origins;
    config.web_trust_proxy = trust_proxy;
    return config;
}

// Built once and kept until the program ends, so references and paths taken from it stay good
// across tests. The name holds angle brackets so that the title's escaping shows in the page's
// body.
const WebPage& test_page() {
    static std::shared_ptr<const WebPage> page = make_web_page("Harbour <Light> BBS");
    return *page;
}

std::string body_of(const Route& r) { return web_line::body_text(r.response); }

// The reference points into the shared page, not to a copy. An unknown name throws, which
// GoogleTest reports as a failure of the calling test, rather than returning something a test
// could go on with.
const WebFile& page_file(const std::string& name) {
    for (const WebFile& f : test_page().files) {
        if (f.name == name) return f;
    }
    throw std::logic_error("no " + name);
}

TEST(WebRoute, AnswersWithoutWebSocket) {
    enum Kind { Error, Page, File, Health };
    const std::string asset = page_file("terminal.js").path;
    // Health rows carry status 0 because route() only names the action for them; their status
    // depends on the store and the nodes and is tested with health_answer() below.
    struct Case {
        http::verb method;
        std::string target;
        unsigned status;
        Kind kind;
        const char* body;   // an error's
        const char* allow;  // the Allow header, "(none)" where there is none
    };
    // The rows also fix the order of the checks. The query is cut off before the path is looked
    // up, and the path is judged before the method: POST /other is 404, while POST / is 405 with
    // an Allow header. A plain request for /ws gets 426 whether it is GET or POST, and "/ws/" is a
    // different, unknown path.
    const Case cases[] = {
        {http::verb::get, "/", 200, Page, nullptr, "(none)"},
        {http::verb::get, "/?x=1", 200, Page, nullptr, "(none)"},
        {http::verb::head, "/", 200, Page, nullptr, "(none)"},
        {http::verb::get, asset, 200, File, nullptr, "(none)"},
        {http::verb::head, asset + "?v=2", 200, File, nullptr, "(none)"},
        {http::verb::get, "/healthz", 0, Health, nullptr, "(none)"},
        {http::verb::head, "/healthz", 0, Health, nullptr, "(none)"},
        {http::verb::get, "/ws", 426, Error, "A WebSocket only.\n", "(none)"},
        {http::verb::get, "/ws?x=1", 426, Error, "A WebSocket only.\n", "(none)"},
        {http::verb::post, "/ws", 426, Error, "A WebSocket only.\n", "(none)"},
        {http::verb::get, "/other", 404, Error, "Not found.\n", "(none)"},
        {http::verb::get, "/../etc/passwd", 404, Error, "Not found.\n", "(none)"},
        {http::verb::get, "/ws/", 404, Error, "Not found.\n", "(none)"},
        {http::verb::get, "/assets/", 404, Error, "Not found.\n", "(none)"},
        {http::verb::get, "/assets/0123456789abcdef.js", 404, Error, "Not found.\n", "(none)"},
        {http::verb::get, "/assets/../etc/passwd", 404, Error, "Not found.\n", "(none)"},
        {http::verb::get, "/status", 404, Error, "Not found.\n", "(none)"},
        {http::verb::post, "/other", 404, Error, "Not found.\n", "(none)"},
        {http::verb::post, "/", 405, Error, "GET or HEAD only.\n", "GET, HEAD"},
        {http::verb::put, "/?x=1", 405, Error, "GET or HEAD only.\n", "GET, HEAD"},
        {http::verb::options, "/", 405, Error, "GET or HEAD only.\n", "GET, HEAD"},
        {http::verb::delete_, asset, 405, Error, "GET or HEAD only.\n", "GET, HEAD"},
        {http::verb::post, "/healthz", 405, Error, "GET or HEAD only.\n", "GET, HEAD"},
    };
    SystemConfig config = config_with("", false);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(http::to_string(c.method)) + " " + c.target);
        Route r = route(request(c.method, c.target.c_str(), false), test_page(), config,
                        "192.0.2.7", true);
        // No response is looked at here, since the caller has yet to build it.
        if (c.kind == Health) {
            EXPECT_EQ(r.action, Route::Action::Health);
            continue;
        }
        ASSERT_EQ(r.action, Route::Action::Answer);
        EXPECT_EQ(r.response.result_int(), c.status);
        EXPECT_EQ(header(r.response, "Allow"), c.allow);
        // Every answer: ours, not sniffed, and the last one.
        EXPECT_EQ(header(r.response, "Server"), "Pelorand");
        EXPECT_EQ(header(r.response, "X-Content-Type-Options"), "nosniff");
        EXPECT_FALSE(r.response.keep_alive());
        bool head = c.method == http::verb::head;
        // A HEAD answer gives the length GET would have while its own body is empty, so comparing
        // the two here would fail. Its length is checked against a real GET further down.
        if (!head) {
            EXPECT_EQ(header(r.response, "Content-Length"), std::to_string(body_of(r).size()));
        }
        if (c.kind == Error) {
            EXPECT_EQ(body_of(r), c.body);
            EXPECT_EQ(header(r.response, "Cache-Control"), "no-store");
            EXPECT_EQ(header(r.response, "Content-Type"), "text/plain; charset=utf-8");
            EXPECT_EQ(header(r.response, "Content-Security-Policy"), "(none)");
            continue;
        }
        // Expected although this request names no encoding: a shared cache must not give this
        // plain copy to a client whose Accept-Encoding would have chosen another.
        EXPECT_EQ(header(r.response, "Vary"), "Accept-Encoding");
        // HEAD: GET's headers, its length among them, and no body.
        Route get = route(request(http::verb::get, c.target.c_str(), false), test_page(), config,
                          "192.0.2.7", true);
        EXPECT_EQ(header(r.response, "Content-Length"), std::to_string(body_of(get).size()));
        if (head) {
            EXPECT_EQ(body_of(r), "");
        }
        if (c.kind == File) {
            // 31536000 seconds is 365 days. Keeping a file that long works because its path
            // changes when its content does, so a stale copy is simply no longer asked for.
            EXPECT_EQ(header(r.response, "Cache-Control"), "public, max-age=31536000, immutable");
            EXPECT_EQ(header(r.response, "Content-Type"), "text/javascript; charset=utf-8");
            EXPECT_EQ(body_of(get), *page_file("terminal.js").text.plain);
        } else {
            // no-cache lets the browser store the page but makes it ask again before each use, and
            // the ETag is what makes that question cheap.
            EXPECT_EQ(header(r.response, "Cache-Control"), "no-cache");
            EXPECT_EQ(header(r.response, "ETag"), test_page().etag);
            EXPECT_EQ(header(r.response, "Content-Type"), "text/html; charset=utf-8");
            EXPECT_NE(body_of(get).find("<title>Harbour &lt;Light&gt; BBS</title>"),
                      std::string::npos)
                << body_of(get).substr(0, 400);
            EXPECT_NE(header(r.response, "Content-Security-Policy").find("script-src 'self'"),
                      std::string::npos);
            EXPECT_EQ(header(r.response, "Referrer-Policy"), "no-referrer");
            EXPECT_EQ(header(r.response, "X-Frame-Options"), "DENY");
        }
    }
    // Changed only after the loop, since the rows above need the health check on. Switched off,
    // its path answers like one that does not exist.
    config.web_health = false;
    Route off = route(request(http::verb::get, "/healthz", false), test_page(), config,
                      "192.0.2.7", true);
    ASSERT_EQ(off.action, Route::Action::Answer);
    EXPECT_EQ(off.response.result_int(), 404u);
}

// gzip where Accept-Encoding takes it, the same text either way; the
// page's ETag per encoding, a 304 for the one the browser holds, each with
// Vary.
TEST(WebRoute, EncodingsAndRevalidation) {
    const WebPage& page = test_page();
    // The suffix goes inside the closing quote: a tag "0123456789abcdef" becomes
    // "0123456789abcdef-gz". Two encodings are different bytes, so they need different tags.
    const std::string gz_tag = page.etag.substr(0, page.etag.size() - 1) + "-gz\"";
    struct Case {
        const char* accept_encoding;  // nullptr: none sent
        const char* if_none_match;    // nullptr: none sent
        bool gzip;
        unsigned status;
    };
    // These strings must outlive the table, whose rows keep only the pointers from c_str(); a
    // temporary in a row would be gone before the loop reads it.
    std::string plain_match = page.etag;
    std::string weak_gz = "W/" + gz_tag;
    std::string listed = "\"0000000000000000\", " + gz_tag;
    // A quality of zero refuses an encoding however many decimals it has, and a named gzip
    // outweighs the wildcard, so "*, gzip;q=0" gets plain text. Names match in any case, and
    // x-gzip counts as gzip. For If-None-Match a weak tag, a later place in a list and a bare *
    // are all matches.
    const Case cases[] = {
        {nullptr, nullptr, false, 200},
        {"gzip", nullptr, true, 200},
        {"gzip, deflate, br", nullptr, true, 200},
        {"br;q=1.0, GZIP;q=0.5", nullptr, true, 200},
        {"gzip;q=0", nullptr, false, 200},
        {"gzip;q=0.000, identity", nullptr, false, 200},
        {"deflate, br", nullptr, false, 200},
        {"*", nullptr, true, 200},
        {"*, gzip;q=0", nullptr, false, 200},
        {"identity", nullptr, false, 200},
        {"x-gzip", nullptr, true, 200},
        {nullptr, plain_match.c_str(), false, 304},
        {"gzip", gz_tag.c_str(), true, 304},
        {"gzip", weak_gz.c_str(), true, 304},
        {"gzip", listed.c_str(), true, 304},
        {"gzip", "*", true, 304},
        // The tag of the other encoding is not the one this answer has.
        {"gzip", plain_match.c_str(), true, 200},
        {nullptr, gz_tag.c_str(), false, 200},
        {nullptr, "\"0000000000000000\"", false, 200},
    };
    SystemConfig config = config_with("", false);
    // "asset" is only a marker for the last file of the page. That file has to be one with a gzip
    // form, because the body check dereferences text.gzipped; the font, which has none, has its
    // own test.
    for (const char* target : {"/", "asset"}) {
        bool is_page = std::string(target) == "/";
        const WebText& text = is_page ? page.page : page.files.back().text;
        std::string path = is_page ? "/" : page.files.back().path;
        for (const Case& c : cases) {
            SCOPED_TRACE(path + " " + (c.accept_encoding ? c.accept_encoding : "(no Accept-Encoding)") +
                         " / " + (c.if_none_match ? c.if_none_match : "(no If-None-Match)"));
            Request req = request(http::verb::get, path.c_str(), false);
            if (c.accept_encoding) req.set(http::field::accept_encoding, c.accept_encoding);
            if (c.if_none_match) req.set(http::field::if_none_match, c.if_none_match);
            Route r = route(req, page, config, "192.0.2.7", true);
            ASSERT_EQ(r.action, Route::Action::Answer);
            EXPECT_EQ(header(r.response, "Vary"), "Accept-Encoding");
            // Files have no ETag: their names change instead.
            unsigned status = is_page ? c.status : 200;
            EXPECT_EQ(r.response.result_int(), status);
            if (is_page) {
                // Checked before the 304 branch, so the tag is required on a 304 as well as on a
                // 200. It names the encoding this client would get, not the one it asked about.
                EXPECT_EQ(header(r.response, "ETag"), c.gzip ? gz_tag : page.etag);
                EXPECT_EQ(header(r.response, "Cache-Control"), "no-cache");
            } else {
                EXPECT_EQ(header(r.response, "ETag"), "(none)");
            }
            // A 304 has no body, so it must not claim an encoding for one. The rows that expect
            // 304 reach this only for the page; for the file the same rows expect the whole text.
            if (status == 304) {
                EXPECT_EQ(body_of(r), "");
                EXPECT_EQ(header(r.response, "Content-Encoding"), "(none)");
                continue;
            }
            EXPECT_EQ(header(r.response, "Content-Encoding"), c.gzip ? "gzip" : "(none)");
            EXPECT_EQ(body_of(r), c.gzip ? *text.gzipped : *text.plain);
            EXPECT_EQ(header(r.response, "Content-Length"), std::to_string(body_of(r).size()));
        }
    }
}

// The font is compressed in itself: sent as it is whatever the client
// takes, kept for good like every file of the page.
TEST(WebRoute, FontAsItIs) {
    // This file's gzipped text is null, so a client that accepts gzip must still be given the
    // plain bytes with no Content-Encoding.
    const WebFile& font = page_file("board-font.woff2");
    Request req = request(http::verb::get, font.path.c_str(), false);
    req.set(http::field::accept_encoding, "gzip");
    Route r = route(req, test_page(), config_with("", false), "192.0.2.7", true);
    ASSERT_EQ(r.action, Route::Action::Answer);
    EXPECT_EQ(r.response.result_int(), 200u);
    EXPECT_EQ(header(r.response, "Content-Type"), "font/woff2");
    EXPECT_EQ(header(r.response, "Content-Encoding"), "(none)");
    EXPECT_EQ(header(r.response, "Cache-Control"), "public, max-age=31536000, immutable");
    EXPECT_EQ(body_of(r), *font.text.plain);
}

// The health check's answer for each state of the store and the nodes; no
// version unless the sysop asks for it.
TEST(WebRoute, HealthAnswers) {
    struct Case {
        web_line::Health health;
        bool version;
        unsigned status;
        const char* body;
    };
    // Health lists the store, the nodes in use and the nodes free, in that order: {true, 1, 3}
    // gives nodes_in_use 1 and nodes_free 3. With no node free the status is "busy" and 503. A
    // store that is down wins over that, so {false, 4, 0} reads "store_down", and free nodes do
    // not make up for it.
    const Case cases[] = {
        {{true, 1, 3}, false, 200,
         R"({"nodes_free":3,"nodes_in_use":1,"status":"ok","store":true})"},
        {{true, 4, 0}, false, 503,
         R"({"nodes_free":0,"nodes_in_use":4,"status":"busy","store":true})"},
        {{false, 0, 4}, false, 503,
         R"({"nodes_free":4,"nodes_in_use":0,"status":"store_down","store":false})"},
        {{false, 4, 0}, false, 503,
         R"({"nodes_free":0,"nodes_in_use":4,"status":"store_down","store":false})"},
        {{true, 0, 4}, true, 200,
         R"({"nodes_free":4,"nodes_in_use":0,"status":"ok","store":true,"version":"9.8.7"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        SystemConfig config = config_with("", false);
        // The version is passed to health_answer() in every case, so a row without it shows that
        // the setting, not a missing value, keeps it out.
        config.web_health_version = c.version;
        for (http::verb method : {http::verb::get, http::verb::head}) {
            web_line::Response res = web_line::health_answer(request(method, "/healthz", false),
                                                             c.health, config, "9.8.7");
            EXPECT_EQ(res.result_int(), c.status);
            EXPECT_EQ(header(res, "Content-Type"), "application/json");
            EXPECT_EQ(header(res, "Cache-Control"), "no-store");
            // One more than the literal, for the newline that ends the body. HEAD reports the same
            // length with nothing after it.
            EXPECT_EQ(header(res, "Content-Length"), std::to_string(std::string(c.body).size() + 1));
            EXPECT_EQ(web_line::body_text(res), method == http::verb::head ? "" : std::string(c.body) + "\n");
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
        Route r = route(request(http::verb::get, c.target, true, c.fields), test_page(),
                        config_with(c.allowed_origins, c.trust_proxy), "192.0.2.7", true);
        if (c.status == 0) {
            ASSERT_EQ(r.action, Route::Action::Call);
            EXPECT_EQ(r.peer, c.peer);
        } else {
            ASSERT_EQ(r.action, Route::Action::Answer);
            EXPECT_EQ(r.response.result_int(), c.status);
            if (c.status == 403) {
                EXPECT_EQ(body_of(r), "Not from this page.\n");
            }
        }
    }
}

// Only a GET that names both Connection: Upgrade and Upgrade: websocket
// is an opening; anything less is answered as a page request.
TEST(WebRoute, HalfAnUpgradeIsNoWebSocket) {
    // Three openings, each spoiled in one way: the Upgrade header removed, the method POST, the
    // version HTTP/1.0. The rest stays valid, so each refusal has a single cause.
    SystemConfig config = config_with("", false);
    Request no_upgrade_header = request(http::verb::get, "/ws", true);
    no_upgrade_header.erase(http::field::upgrade);
    Request post = request(http::verb::post, "/ws", true);
    Request old_http = request(http::verb::get, "/ws", true);
    // 10 is HTTP/1.0 in the same coding as the 11 in request(); WebSocket openings need at least
    // 1.1.
    old_http.version(10);
    for (Request* req : {&no_upgrade_header, &post, &old_http}) {
        Route r = route(*req, test_page(), config, "192.0.2.7", true);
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
        // Begins with the loopback Host from request(), which the next line replaces, so the empty
        // Host row really sends an empty one.
        Request req = request(http::verb::get, "/ws", true);
        req.set(http::field::host, c.host);
        if (c.origin) req.set(http::field::origin, c.origin);
        // The listed origin is configured for all rows, so a refusal also shows that an entry in
        // the list does not open the board to others.
        Route r = route(req, test_page(), config_with("https://listed.example", c.trust_proxy),
                        "192.0.2.7", c.on_loopback);
        if (c.call) {
            EXPECT_EQ(r.action, Route::Action::Call);
        } else {
            // A wrong Host and a wrong Origin give the same status and text, so the answer does
            // not tell which of the two was refused.
            ASSERT_EQ(r.action, Route::Action::Answer);
            EXPECT_EQ(r.response.result_int(), 403u);
            EXPECT_EQ(body_of(r), "Not from this page.\n");
        }
    }
}
