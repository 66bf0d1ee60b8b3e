/*
 * Assembles the one HTML page from the built-in assets, together with the Content-Security-Policy
 * that admits its scripts. Each script is brought to its final text, then hashed, then handed to
 * fill() with the styles and the escaped title; a script changed after its hash was taken would be
 * refused by the browser. A missing asset throws, so no partly filled page is returned.
 */
#include "lines/web/web_page.h"

#include <openssl/evp.h>

#include <stdexcept>
#include <vector>

namespace {

std::string_view asset(std::string_view name) {
    size_t count = 0;
    const WebAsset* assets = web_assets(&count);
    for (size_t i = 0; i < count; ++i) {
        if (name == assets[i].name) {
            return {reinterpret_cast<const char*>(assets[i].data), assets[i].size};
        }
    }
    throw std::logic_error("the program was built without " + std::string(name));
}

// A script without its source-map comment: nothing is there to fetch.
std::string without_source_map(std::string_view script) {
    std::string out(script);
    // The last match is cut and everything behind it goes too; at + 1 keeps the newline in front,
    // so the script still ends with a line break.
    size_t at = out.rfind("\n//# sourceMappingURL=");
    if (at != std::string::npos) out.resize(at + 1);
    return out;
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

std::string sha256_base64(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    // Base64 takes 4 characters for every 3 bytes begun, and EVP_EncodeBlock adds a zero byte that
    // n leaves out: the 32 bytes of a SHA-256 give 44 characters.
    unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
    int n = EVP_EncodeBlock(encoded, digest, int(length));
    return std::string(reinterpret_cast<char*>(encoded), size_t(n));
}

// The template with each @MARK@ put in once, in one pass, so that nothing
// put in is read as a mark.
std::string fill(std::string_view text,
                 const std::vector<std::pair<std::string_view, std::string>>& values) {
    std::string out;
    size_t used = 0;
    for (size_t at = text.find('@'); at != std::string_view::npos; at = text.find('@', at + 1)) {
        for (const auto& [mark, value] : values) {
            if (text.substr(at, mark.size()) != mark) continue;
            out.append(text.substr(used, at - used));
            out += value;
            used = at + mark.size();
            // The search resumes at at + 1, the first byte behind the mark: @TITLE@ found at 10
            // gives used = 17 and at = 16. An @ that begins no mark is copied later with the text
            // around it.
            at = used - 1;
            break;
        }
    }
    out.append(text.substr(used));
    return out;
}

}  // namespace

WebPage make_web_page(std::string_view board_name) {
    std::vector<std::pair<std::string_view, std::string>> scripts = {
        {"@XTERM_JS@", without_source_map(asset("xterm.js"))},
        {"@WEBGL_JS@", without_source_map(asset("addon-webgl.js"))},
        {"@PAGE_JS@", std::string(asset("terminal.js"))},
    };
    std::vector<std::pair<std::string_view, std::string>> values = {
        {"@TITLE@", html_text(board_name)},
        {"@XTERM_CSS@", std::string(asset("xterm.css"))},
        {"@PAGE_CSS@", std::string(asset("terminal.css"))},
    };
    std::string hashes;
    for (auto& entry : scripts) {
        if (entry.second.find("</script") != std::string::npos) {
            throw std::logic_error("a script of the page would end its own element");
        }
        // The browser hashes all that stands between the script tags, so the template must put
        // nothing beside the mark there, not even a line break. The leading space lets the first
        // entry follow script-src directly.
        hashes += " 'sha256-" + sha256_base64(entry.second) + "'";
        values.push_back(std::move(entry));
    }
    WebPage page;
    page.html = fill(asset("terminal.html"), values);
    // Styles are set by the terminal itself as it draws, so they cannot be
    // named by their hashes.
    page.content_security_policy = "default-src 'none'; script-src" + hashes +
                                   "; style-src 'unsafe-inline'; img-src data:; "
                                   "connect-src 'self'; base-uri 'none'; form-action 'none'; "
                                   "frame-ancestors 'none'";
    return page;
}
