/*
 * Turns a parsed request into a decision without touching a socket: a finished response, a health
 * check to be completed later, or a call with the peer address to count. The route splits first on
 * whether the request is a WebSocket upgrade, then on path, then on method. Page and asset answers
 * pass through one helper that picks the encoding, the ETag and the 304, while refusals and health
 * results share a plainer one. Both helpers mark the connection to close.
 */
#include "lines/web/web_route.h"

#include <boost/beast/websocket/rfc6455.hpp>
#include <nlohmann/json.hpp>
#include <cstdlib>
#include <utility>

#include "lines/web/web_rules.h"

namespace web_line {

namespace {

// The path of a request target, without its query.
std::string_view target_path(boost::beast::string_view target) {
    // "/ws?x=1" gives "/ws"; the result is a view into the request, so it must not outlive it.
    std::string_view t(target.data(), target.size());
    size_t q = t.find('?');
    return q == std::string_view::npos ? t : t.substr(0, q);
}

std::string_view field(const Request& req, http::field name) {
    // A missing field and an empty one both come back empty; where the difference matters, callers
    // use req.find themselves.
    auto it = req.find(name);
    return it == req.end() ? std::string_view() : std::string_view(it->value().data(), it->value().size());
}

Route answer(Response response) {
    Route r;
    r.response = std::move(response);
    return r;
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return out;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Whether Accept-Encoding takes gzip: named (or "*") with a weight above 0.
bool takes_gzip(std::string_view header) {
    // Remembered, not returned at once, because gzip's own entry overrides the wildcard wherever
    // it stands: "*;q=1, gzip;q=0" sets star, then returns false.
    bool star = false;
    // rest and the items cut from it are views into this copy, so it has to live as long as the
    // loop.
    std::string list = lower(header);
    std::string_view rest = list;
    while (!rest.empty()) {
        size_t comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        size_t semi = item.find(';');
        std::string_view coding = trimmed(item.substr(0, semi));
        bool refused = false;
        if (semi != std::string_view::npos) {
            std::string_view params = item.substr(semi + 1);
            size_t q = params.find("q=");
            // q=0 (0.0, 0.000) refuses the coding; a weight that is no
            // number is no refusal.
            if (q != std::string_view::npos) {
                std::string weight(trimmed(params.substr(q + 2)));
                char* end = nullptr;
                double value = std::strtod(weight.c_str(), &end);
                refused = end != weight.c_str() && value <= 0.0;
            }
        }
        if (coding == "gzip" || coding == "x-gzip") return !refused;
        if (coding == "*") star = !refused;
    }
    return star;
}

// Whether If-None-Match names `etag` (or is "*").
bool names_etag(std::string_view header, const std::string& etag) {
    std::string_view rest = header;
    while (!rest.empty()) {
        size_t comma = rest.find(',');
        std::string_view item = trimmed(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        if (item.substr(0, 2) == "W/") item.remove_prefix(2);  // compared weakly, as the RFC says
        if (item == "*" || item == etag) return true;
    }
    return false;
}

// The answer to a GET or HEAD of `text`; `extra` sets what the kind of
// text adds (its caching, its policy).
template <class Extra>
Response text_answer(const Request& req, const WebText& text, const std::string& etag,
                     Extra extra) {
    bool gzip = text.gzipped && takes_gzip(field(req, http::field::accept_encoding));
    std::string tag;
    // Each encoding gets its own tag: "ab12" loses its closing quote and becomes "ab12-gz". A
    // browser holding the plain copy is therefore not told that the gzipped one is unchanged.
    if (!etag.empty()) tag = gzip ? etag.substr(0, etag.size() - 1) + "-gz\"" : etag;
    // With an empty tag, as assets have, there is no 304, not even for If-None-Match "*".
    bool unchanged = !tag.empty() && req.find(http::field::if_none_match) != req.end() &&
                     names_etag(field(req, http::field::if_none_match), tag);
    Response res{unchanged ? http::status::not_modified : http::status::ok, 11};
    res.set(http::field::server, SERVER_NAME);
    res.set(http::field::content_type, text.type);
    res.set("X-Content-Type-Options", "nosniff");
    // Caches keep each encoding apart, 304s included.
    res.set(http::field::vary, "Accept-Encoding");
    if (!tag.empty()) res.set(http::field::etag, tag);
    // Runs before the early return below, so a 304 carries the same caching and policy headers as
    // a 200.
    extra(res);
    // Each answer ends its connection, as every other of ours does: a
    // connection is held only as long as one request, so the cap on an
    // address's connections holds none of them idle.
    res.keep_alive(false);
    if (unchanged) return res;
    if (gzip) res.set(http::field::content_encoding, "gzip");
    res.body() = gzip ? text.gzipped : text.plain;
    // Takes Content-Length from the body, so it must come before HEAD drops the body; the other
    // way round the length would be 0.
    res.prepare_payload();
    // HEAD: GET's headers, its length among them, and no body.
    if (req.method() == http::verb::head) res.body() = nullptr;
    return res;
}

}  // namespace

Response web_answer(http::status status, std::string body, std::string_view type) {
    Response res{status, 11};
    res.set(http::field::server, SERVER_NAME);
    res.set(http::field::content_type, boost::beast::string_view(type.data(), type.size()));
    res.set("X-Content-Type-Options", "nosniff");
    res.set(http::field::cache_control, "no-store");
    res.keep_alive(false);
    res.body() = std::make_shared<const std::string>(std::move(body));
    res.prepare_payload();
    return res;
}

Route route(const Request& req, const WebPage& page, const SystemConfig& config,
            const std::string& socket_peer, bool on_loopback) {
    std::string_view path = target_path(req.target());

    if (!boost::beast::websocket::is_upgrade(req)) {
        if (path == "/ws") {
            return answer(web_answer(http::status::upgrade_required, "A WebSocket only.\n"));
        }
        // The whole path has to match, hash included, so an asset address from an older build
        // finds nothing and gets the 404.
        const WebFile* file = path.substr(0, 8) == "/assets/" ? page.file(path) : nullptr;
        // With the check switched off, /healthz is answered like any unknown path.
        bool health = path == "/healthz" && config.web_health;
        if (path != "/" && !file && !health) {
            return answer(web_answer(http::status::not_found, "Not found.\n"));
        }
        // Tested after the path: a POST to "/" gets 405 with Allow, a POST to an unknown path gets
        // 404.
        if (req.method() != http::verb::get && req.method() != http::verb::head) {
            Response res = web_answer(http::status::method_not_allowed, "GET or HEAD only.\n");
            res.set(http::field::allow, "GET, HEAD");
            return answer(std::move(res));
        }
        if (health) {
            // The store's state is not known here, so only the action is set and the response
            // stays unfilled for health_answer.
            Route r;
            r.action = Route::Action::Health;
            return r;
        }
        if (file) {
            return answer(text_answer(req, file->text, "", [](Response& res) {
                // Its name changes with its content: kept for good.
                res.set(http::field::cache_control, "public, max-age=31536000, immutable");
            }));
        }
        return answer(text_answer(req, page.page, page.etag, [&](Response& res) {
            // Asked again each time (it carries the board's name), answered
            // by a 304 while it is unchanged.
            res.set(http::field::cache_control, "no-cache");
            res.set("Content-Security-Policy", page.content_security_policy);
            res.set("Referrer-Policy", "no-referrer");
            res.set(http::field::x_frame_options, "DENY");
        }));
    }

    // An upgrade is taken on /ws alone; even "/" is not found when asked as a WebSocket.
    if (path != "/ws") return answer(web_answer(http::status::not_found, "Not found.\n"));
    bool has_origin = req.find(http::field::origin) != req.end();
    // The origin test compares Origin with Host, so a foreign name that resolves to this machine
    // would match itself. Requiring a loopback Host stops that. Behind a trusted proxy the Host
    // may rightly be the public name, so the test is left out.
    bool host_foreign = on_loopback && !config.web_trust_proxy &&
                        !loopback_host(field(req, http::field::host));
    if (host_foreign || !origin_allowed(field(req, http::field::origin), has_origin, field(req, http::field::host),
                        parse_allowed_origins(config.web_allowed_origins))) {
        return answer(web_answer(http::status::forbidden, "Not from this page.\n"));
    }
    Route call;
    call.action = Route::Action::Call;
    // The socket's address stands unless a trusted proxy's header yields one that parses, so peer
    // is not blanked by a malformed header.
    call.peer = socket_peer;
    if (config.web_trust_proxy) {
        auto forwarded = req.find("X-Forwarded-For");
        if (forwarded != req.end()) {
            std::string address = forwarded_address(
                std::string_view(forwarded->value().data(), forwarded->value().size()));
            if (!address.empty()) call.peer = address;
        }
    }
    return call;
}

Response health_answer(const Request& req, const Health& health, const SystemConfig& config,
                       std::string_view version) {
    // A store that is down outranks full nodes: store false with 0 nodes free reports
    // "store_down", not "busy".
    const char* status = !health.store ? "store_down" : health.nodes_free <= 0 ? "busy" : "ok";
    nlohmann::json body = {{"status", status},
                           {"nodes_in_use", health.nodes_in_use},
                           {"nodes_free", health.nodes_free},
                           {"store", health.store}};
    if (config.web_health_version) body["version"] = std::string(version);
    // Wrapped in a string_view so that the text is compared, not the pointers.
    bool ok = std::string_view(status) == "ok";
    Response res = web_answer(ok ? http::status::ok : http::status::service_unavailable,
                              body.dump() + "\n", "application/json");
    // web_answer has already set the length, so HEAD still reports what GET would send.
    if (req.method() == http::verb::head) res.body() = nullptr;
    return res;
}

}  // namespace web_line
