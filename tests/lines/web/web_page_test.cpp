#include "lines/web/web_page.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "tests/support/gunzip.h"

namespace {

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::string built_in(const std::string& name) {
    size_t n = 0;
    const WebAsset* assets = web_assets(&n);
    for (size_t i = 0; i < n; ++i) {
        if (name == assets[i].name) {
            return std::string(reinterpret_cast<const char*>(assets[i].data), assets[i].size);
        }
    }
    return "(not built in)";
}

// The page names each file it fetches once, by a path under assets/
// beside it; every file built into the program is one of them, served
// whole both ways; the marks of the template are all filled, the title
// escaped, and nothing runs that is not a file of the page's own.
TEST(WebPage, EveryFileNamedAndWhole) {
    std::shared_ptr<const WebPage> page = make_web_page("Tom & Jerry's <BBS> @terminal.js@");
    const std::string& html = *page->page.plain;
    EXPECT_NE(html.find("<title>Tom &amp; Jerry's &lt;BBS&gt; @terminal.js@</title>"),
              std::string::npos);
    EXPECT_EQ(gunzip(*page->page.gzipped), html);
    EXPECT_EQ(count(html, "<script"), 3u);
    EXPECT_EQ(count(html, "<script src=\"assets/"), 3u);
    EXPECT_EQ(count(html, "></script>"), 3u);  // no script of its own in the page
    EXPECT_EQ(count(html, "<style"), 0u);
    EXPECT_EQ(count(html, "<link rel=\"stylesheet\" href=\"assets/"), 2u);
    for (const char* mark : {"@xterm.js@", "@addon-webgl.js@", "@xterm.css@", "@terminal.css@",
                             "@TITLE@"}) {
        EXPECT_EQ(html.find(mark), std::string::npos) << mark;
    }

    std::set<std::string> served;
    for (const WebFile& f : page->files) {
        SCOPED_TRACE(f.name);
        EXPECT_TRUE(std::regex_match(f.path, std::regex("/assets/[0-9a-f]{16}\\.(js|css|woff2|txt)")))
            << f.path;
        EXPECT_EQ(count(html, "\"" + f.path.substr(1) + "\""), 1u);
        EXPECT_EQ(page->file(f.path), &f);
        EXPECT_EQ(*f.text.plain, built_in(f.name));
        served.insert(f.name);
        if (f.name == "board-font.woff2") {
            // Compressed in itself: sent as it is.
            EXPECT_EQ(f.text.gzipped, nullptr);
            EXPECT_EQ(f.text.type, "font/woff2");
            EXPECT_EQ(f.text.plain->substr(0, 4), "wOF2");
            continue;
        }
        ASSERT_NE(f.text.gzipped, nullptr);
        EXPECT_EQ(gunzip(*f.text.gzipped), *f.text.plain);
        EXPECT_LT(f.text.gzipped->size(), f.text.plain->size());
        EXPECT_EQ(f.text.plain->find("sourceMappingURL"), std::string::npos);
        served.insert(f.name + ".gz");
    }
    size_t n = 0;
    const WebAsset* assets = web_assets(&n);
    for (size_t i = 0; i < n; ++i) {
        std::string name = assets[i].name;
        if (name == "terminal.html") continue;
        EXPECT_EQ(served.count(name), 1u) << name << " is built in but not served";
    }
    EXPECT_EQ(page->files.size(), 6u);
    EXPECT_EQ(page->file("/assets/0000000000000000.js"), nullptr);
    EXPECT_NE(built_in("addon-webgl.js").find("WebglAddon"), std::string::npos);

    const std::string& csp = page->content_security_policy;
    EXPECT_NE(csp.find("default-src 'none'"), std::string::npos);
    EXPECT_NE(csp.find("script-src 'self';"), std::string::npos);
    EXPECT_NE(csp.find("frame-ancestors 'none'"), std::string::npos);
    EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos);
    EXPECT_EQ(count(csp, "'unsafe-inline'"), 1u);  // styles only
    EXPECT_NE(csp.find("style-src 'self' 'unsafe-inline'"), std::string::npos);
}

// `[web] font = "board"`: the page names the font for its script to load;
// "system": it names none, and the terminal keeps the browser's monospace.
TEST(WebPage, BoardFontOrNone) {
    auto board = make_web_page("Harbour BBS", true);
    auto system = make_web_page("Harbour BBS", false);
    const WebFile* font = nullptr;
    for (const WebFile& f : board->files) {
        if (f.name == "board-font.woff2") font = &f;
    }
    ASSERT_NE(font, nullptr);
    EXPECT_NE(board->page.plain->find("<html lang=\"en\" data-board-font=\"" + font->path.substr(1) + "\">"),
              std::string::npos)
        << board->page.plain->substr(0, 200);
    EXPECT_EQ(system->page.plain->find("data-board-font"), std::string::npos);
    EXPECT_NE(system->page.plain->find("<html lang=\"en\">"), std::string::npos);
    EXPECT_NE(board->etag, system->etag);
}

// The page changes with the board's name, its files do not: a browser
// keeps the files and asks for the page again.
TEST(WebPage, NameChangesThePageAlone) {
    auto a = make_web_page("Harbour BBS");
    auto b = make_web_page("Lighthouse BBS");
    auto a2 = make_web_page("Harbour BBS");
    EXPECT_NE(a->etag, b->etag);
    EXPECT_EQ(a->etag, a2->etag);
    EXPECT_TRUE(std::regex_match(a->etag, std::regex("\"[0-9a-f]{16}\"")));
    ASSERT_EQ(a->files.size(), b->files.size());
    for (size_t i = 0; i < a->files.size(); ++i) EXPECT_EQ(a->files[i].path, b->files[i].path);
}

}  // namespace
