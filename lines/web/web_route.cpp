#include "lines/web/web_route.h"

#include <boost/beast/websocket/rfc6455.hpp>
#include <utility>

#include "lines/web/web_page.h"
#include "lines/web/web_rules.h"

namespace web_line {

namespace {

// The path of a request target, without its query.
std::string_view target_path(boost::beast::string_view target) {
    std::string_view t(target.data(), target.size());
    size_t q = t.find('?');
    return q == std::string_view::npos ? t : t.substr(0, q);
}

std::string_view field(const Request& req, http::field name) {
    auto it = req.find(name);
    return it == req.end() ? std::string_view() : std::string_view(it->value().data(), it->value().size());
}

Route answer(Response response) {
    Route r;
    r.response = std::move(response);
    return r;
}

}  // namespace

Response web_answer(http::status status, std::string body, std::string_view type) {
    Response res{status, 11};
    res.set(http::field::server, SERVER_NAME);
    res.set(http::field::content_type, boost::beast::string_view(type.data(), type.size()));
    res.set("X-Content-Type-Options", "nosniff");
    res.set(http::field::cache_control, "no-store");
    res.keep_alive(false);
    res.body() = std::move(body);
    res.prepare_payload();
    return res;
}

Route route(const Request& req, const SystemConfig& config, const std::string& socket_peer,
            bool on_loopback) {
    std::string_view path = target_path(req.target());

    if (!boost::beast::websocket::is_upgrade(req)) {
        if (path != "/") {
            return answer(path == "/ws"
                              ? web_answer(http::status::upgrade_required, "A WebSocket only.\n")
                              : web_answer(http::status::not_found, "Not found.\n"));
        }
        if (req.method() != http::verb::get) {
            Response res = web_answer(http::status::method_not_allowed, "GET only.\n");
            res.set(http::field::allow, "GET");
            return answer(std::move(res));
        }
        WebPage page = make_web_page(config.name);
        Response res =
            web_answer(http::status::ok, std::move(page.html), "text/html; charset=utf-8");
        res.set("Content-Security-Policy", page.content_security_policy);
        res.set("Referrer-Policy", "no-referrer");
        res.set(http::field::x_frame_options, "DENY");
        return answer(std::move(res));
    }

    if (path != "/ws") return answer(web_answer(http::status::not_found, "Not found.\n"));
    bool has_origin = req.find(http::field::origin) != req.end();
    bool host_foreign = on_loopback && !config.web_trust_proxy &&
                        !loopback_host(field(req, http::field::host));
    if (host_foreign || !origin_allowed(field(req, http::field::origin), has_origin, field(req, http::field::host),
                        parse_allowed_origins(config.web_allowed_origins))) {
        return answer(web_answer(http::status::forbidden, "Not from this page.\n"));
    }
    Route call;
    call.action = Route::Action::Call;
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

}  // namespace web_line
