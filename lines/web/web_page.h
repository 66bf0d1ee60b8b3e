// What the web line serves over plain HTTP: the page with the terminal
// and the files it fetches (xterm.js and its WebGL renderer, the page's
// own script and styles), all built into the program, so that the page
// names no other host.  Each file is served under its content's hash
// (`assets/<hash>.<ext>`, beside the page, wherever a proxy put it), so a
// browser may keep it for good; the page itself carries the board's name
// and is asked again each time, its ETag saying when it is unchanged.
// Every text is kept as served and gzipped: no request compresses.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The files built into the program: the page's template, and each file it
// fetches as served (a script without its source-map comment) and, under
// the name with ".gz" added, gzipped at build time.
struct WebAsset {
    const char* name;
    const unsigned char* data;
    size_t size;
};
const WebAsset* web_assets(size_t* count);

// One text as the page sends it, both ways.
struct WebText {
    std::string type;  // its Content-Type
    std::shared_ptr<const std::string> plain;
    std::shared_ptr<const std::string> gzipped;  // null: sent as it is alone
};

struct WebFile {
    std::string name;  // as built in: "xterm.js"
    std::string path;  // as served: "/assets/<hash>.js"
    WebText text;
};

struct WebPage {
    WebText page;
    // A strong validator of the page's plain text; the gzipped one's is
    // this with "-gz" inside its quotes.
    std::string etag;
    // Only the page's own files run, from its own host, which is the one
    // it connects to; no other page may frame it.
    std::string content_security_policy;
    std::vector<WebFile> files;

    const WebFile* file(std::string_view path) const;
};

// The page with the board's name (UTF-8) as its title, its terminal in the
// board font (GNU Unifont cut down to code page 437's glyphs, made by
// lines/web/make_board_font.py) or in the system's monospace font.
std::shared_ptr<const WebPage> make_web_page(std::string_view board_name, bool board_font = true);

// `text` gzipped (best compression, no name or time in the header).
std::string gzip_text(std::string_view text);
