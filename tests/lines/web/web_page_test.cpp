#include "lines/web/web_page.h"

#include <gtest/gtest.h>

#include <string>

namespace {

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The page carries xterm.js, its WebGL renderer and our script, each once
// and in full; marks of the template are all filled, the title escaped.
TEST(WebPage, EverythingInThePage) {
    WebPage page = make_web_page("Tom & Jerry's <BBS> @PAGE_JS@");
    const std::string& html = page.html;
    EXPECT_NE(html.find("<title>Tom &amp; Jerry's &lt;BBS&gt; @PAGE_JS@</title>"), std::string::npos);
    EXPECT_EQ(count(html, "<script>"), 3u);
    EXPECT_EQ(count(html, "</script>"), 3u);
    EXPECT_EQ(count(html, "<style>"), 2u);
    for (const char* mark : {"@XTERM_JS@", "@WEBGL_JS@", "@XTERM_CSS@", "@PAGE_CSS@", "@TITLE@"}) {
        EXPECT_EQ(html.find(mark), std::string::npos) << mark;
    }
    EXPECT_EQ(html.find("sourceMappingURL"), std::string::npos);
    EXPECT_EQ(html.find(" src="), std::string::npos);
    size_t count_assets = 0;
    const WebAsset* assets = web_assets(&count_assets);
    for (size_t i = 0; i < count_assets; ++i) {
        std::string name = assets[i].name;
        std::string text(reinterpret_cast<const char*>(assets[i].data), assets[i].size);
        if (name == "terminal.html") continue;
        // Each is in whole, up to its source-map comment.
        std::string body = text.substr(0, text.rfind("\n//# sourceMappingURL="));
        EXPECT_GT(body.size(), 100u) << name;
        EXPECT_EQ(count(html, body), 1u) << name;
    }
    EXPECT_NE(html.find("WebglAddon"), std::string::npos);
    EXPECT_NE(page.content_security_policy.find("default-src 'none'"), std::string::npos);
    EXPECT_EQ(count(page.content_security_policy, "'sha256-"), 3u);
}

}  // namespace
