#include "lines/web/web_page.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <stdexcept>
#include <utility>

namespace {

bool has_built_in(std::string_view name) {
    size_t count = 0;
    const WebAsset* assets = web_assets(&count);
    for (size_t i = 0; i < count; ++i) {
        if (name == assets[i].name) return true;
    }
    return false;
}

std::string_view built_in(std::string_view name) {
    size_t count = 0;
    const WebAsset* assets = web_assets(&count);
    for (size_t i = 0; i < count; ++i) {
        if (name == assets[i].name) {
            return {reinterpret_cast<const char*>(assets[i].data), assets[i].size};
        }
    }
    throw std::logic_error("the program was built without " + std::string(name));
}

std::string html_text(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

// The first 16 hex digits of the text's SHA-256: a name that changes
// whenever the text does.
std::string content_hash(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < 8 && i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

std::string content_type(std::string_view name) {
    auto ends = [&](std::string_view tail) {
        return name.size() >= tail.size() && name.substr(name.size() - tail.size()) == tail;
    };
    if (ends(".js")) return "text/javascript; charset=utf-8";
    if (ends(".css")) return "text/css; charset=utf-8";
    if (ends(".woff2")) return "font/woff2";
    if (ends(".txt")) return "text/plain; charset=utf-8";
    return "application/octet-stream";
}

std::string extension(std::string_view name) {
    size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot));
}

// The template with each @MARK@ put in once, in one pass, so that nothing
// put in is read as a mark.
std::string fill(std::string_view text,
                 const std::vector<std::pair<std::string, std::string>>& values) {
    std::string out;
    size_t used = 0;
    for (size_t at = text.find('@'); at != std::string_view::npos; at = text.find('@', at + 1)) {
        for (const auto& [mark, value] : values) {
            if (text.substr(at, mark.size()) != mark) continue;
            out.append(text.substr(used, at - used));
            out += value;
            used = at + mark.size();
            at = used - 1;
            break;
        }
    }
    out.append(text.substr(used));
    return out;
}

std::shared_ptr<const std::string> shared(std::string text) {
    return std::make_shared<const std::string>(std::move(text));
}

}  // namespace

std::string gzip_text(std::string_view text) {
    z_stream z{};
    // 16 + 15: a gzip header and trailer around the deflate stream.
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + 15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("cannot start gzip");
    }
    std::string out(deflateBound(&z, uLong(text.size())) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = uInt(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw std::runtime_error("gzip did not finish");
    return out;
}

const WebFile* WebPage::file(std::string_view path) const {
    for (const WebFile& f : files) {
        if (f.path == path) return &f;
    }
    return nullptr;
}

std::shared_ptr<const WebPage> make_web_page(std::string_view board_name, bool board_font) {
    auto page = std::make_shared<WebPage>();
    std::vector<std::pair<std::string, std::string>> values = {
        {"@TITLE@", html_text(board_name)},
    };
    size_t count = 0;
    const WebAsset* assets = web_assets(&count);
    for (size_t i = 0; i < count; ++i) {
        std::string name = assets[i].name;
        if (name == "terminal.html" || extension(name) == ".gz") continue;
        WebFile f;
        f.name = name;
        std::string_view text = built_in(name);
        f.path = "/assets/" + content_hash(text) + extension(name);
        f.text = {content_type(name), shared(std::string(text)), nullptr};
        // A file that compresses is built in gzipped too (the font does not).
        if (has_built_in(name + ".gz")) f.text.gzipped = shared(std::string(built_in(name + ".gz")));
        // Relative, so that the page finds its files wherever a proxy put it.
        values.push_back({"@" + name + "@", f.path.substr(1)});
        page->files.push_back(std::move(f));
    }
    // The board font, where the sysop keeps it: the page's script loads it
    // before the terminal measures its cells.
    std::string font;
    if (board_font) {
        for (const WebFile& f : page->files) {
            if (f.name == "board-font.woff2") font = " data-board-font=\"" + f.path.substr(1) + "\"";
        }
    }
    values.push_back({"@FONT@", font});
    std::string_view html_template = built_in("terminal.html");
    // A mark left over names a file the program was built without.
    std::vector<std::pair<std::string, std::string>> marks_only = values;
    marks_only[0].second.clear();
    if (fill(html_template, marks_only).find('@') != std::string::npos) {
        throw std::logic_error("the page names a file the program was built without");
    }
    std::string html = fill(html_template, values);
    page->etag = "\"" + content_hash(html) + "\"";
    page->page = {"text/html; charset=utf-8", shared(html), shared(gzip_text(html))};
    // Styles are set by the terminal itself as it draws, so they cannot all
    // come from files.
    page->content_security_policy =
        "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
        "font-src 'self'; img-src data:; connect-src 'self'; base-uri 'none'; "
        "form-action 'none'; frame-ancestors 'none'";
    return page;
}
