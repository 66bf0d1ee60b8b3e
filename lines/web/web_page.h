// The one page the web line serves: the terminal (xterm.js and its WebGL
// renderer, built into the program when it is built) and the script that
// connects it, all in the page itself, so that a browser fetches nothing
// else and names no other host.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The files built into the program: the terminal's scripts and styles as
// npm installed them, and the page's own.
struct WebAsset {
    const char* name;
    const unsigned char* data;
    size_t size;
};
const WebAsset* web_assets(size_t* count);

struct WebPage {
    std::string html;
    // Only the page's own scripts run (by their SHA-256), it connects only
    // to its own host, and no other page may frame it.
    std::string content_security_policy;
};

// The page with the board's name (UTF-8) as its title.
WebPage make_web_page(std::string_view board_name);
