/*
 * Finds a display file's bytes on disk or in the built-in art, and plays them onto the host's
 * screen. Both lookups go through display_file_names, which turns one requested name into the file
 * names to try, or into none when the name is refused. Showing is a separate step:
 * show_display_bytes runs one Interpreter over bytes already read, and that object holds the
 * colours, the saved cursor and the line count for a single picture. The cursor itself stays with
 * the host, which is asked for it when a tab or a sequence needs it.
 */
#include "call/display_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <vector>

#include "host/host_services.h"
#include "system/system.h"
#include "base/unique_fd.h"

namespace {

// ANSI colour numbers in PC order: ANSI puts red where the PC has blue.
constexpr uint8_t kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Holds the state of one picture. The options are kept by reference, so they must outlive the
// object.
class Interpreter {
public:
    explicit Interpreter(const DisplayOptions& options) : options_(options) {}

    void run(std::string_view bytes) {
        // Sets the start colour at once, so that the picture does not take on the colour of what
        // was shown before it.
        host_set_color(attr());
        for (size_t i = 0; i < bytes.size(); ++i) {
            auto b = uint8_t(bytes[i]);
            if (b == 0x1A) break;  // end of the picture; SAUCE may follow
            if (!options_.plain && b == 27 && i + 1 < bytes.size() && bytes[i + 1] == '[') {
                // sequence returns the index of the last byte it used up, and the loop's increment
                // steps past it.
                i = sequence(bytes, i + 2);
                continue;
            }
            if (b == 27 && !options_.plain) continue;  // a lone ESC shows nothing
            if (b == '\t') {
                int col = column();
                // Stops lie at columns 1, 9, 17 and so on: column 10 gives (9 / 8 + 1) * 8 + 1 =
                // 17. From column 73 on the sum is 81, hence the limit of 80 below.
                int next = ((col - 1) / 8 + 1) * 8 + 1;
                host_gotoxy(next > 80 ? 80 : next, row());
                continue;
            }
            host_putc(b);
            if (b == '\n' && options_.pause && ++lines_ >= page_lines()) {
                if (!more()) return;
            }
        }
    }

private:
    int page_lines() const { return options_.page_lines > 1 ? options_.page_lines : 24; }

    // Starts the next page's count, then wipes the prompt after the key, so that the picture's
    // next line takes its place.
    bool more() {
        lines_ = 0;
        host_print("More");
        host_wait_key();
        host_putc('\r');
        host_clear_eol();
        return true;
    }

    // Packs the colours into a PC attribute byte: ESC [1;33;44m sets foreground 6 and background
    // 1, which makes 0x16, and bold raises it to 0x1E.
    uint8_t attr() const {
        auto a = uint8_t((bg_ << 4) | fg_);
        if (bold_) a |= 0x08;
        if (blink_) a |= 0x80;
        return a;
    }

    // The host's cursor counts from 0, while ANSI positions and host_gotoxy count from 1.
    static int column() {
        int c = 0, r = 0;
        host_screen_get_cursor(&c, &r);
        return c + 1;
    }
    static int row() {
        int c = 0, r = 0;
        host_screen_get_cursor(&c, &r);
        return r + 1;
    }

    // Reads the parameters of ESC [ ... and acts on the final byte; returns
    // the index of that byte.
    size_t sequence(std::string_view bytes, size_t i) {
        std::vector<int> params;
        // -1 marks a parameter left out: ESC [;5H yields {-1, 5}, and param puts 1 in place of the
        // missing row.
        int value = -1;
        bool private_mode = false;
        for (; i < bytes.size(); ++i) {
            auto c = uint8_t(bytes[i]);
            if (c >= '0' && c <= '9') {
                value = (value < 0 ? 0 : value) * 10 + (c - '0');
                // The cap keeps a long run of digits from overflowing the int.
                if (value > 9999) value = 9999;
            } else if (c == ';') {
                params.push_back(value);
                value = -1;
            } else if (c == '?' || c == '=' || c == '>' || c == '<') {
                private_mode = true;
            } else if (c >= 0x40 && c <= 0x7E) {
                // Pushed even when no digit came, so that ESC [m reaches sgr as {-1} and resets
                // the colours.
                params.push_back(value);
                if (!private_mode) act(char(c), params);
                return i;
            } else if (c < 0x20 || c > 0x7E) {
                // Not a sequence after all: drop what was read, go on with
                // this byte.
                return i - 1;
            }
        }
        return bytes.size();
    }

    static int param(const std::vector<int>& p, size_t n, int fallback) {
        return n < p.size() && p[n] > 0 ? p[n] : fallback;
    }

    void act(char final, const std::vector<int>& p) {
        int col = column(), r = row();
        switch (final) {
            case 'A': host_gotoxy(col, r - param(p, 0, 1)); break;
            case 'B': host_gotoxy(col, r + param(p, 0, 1)); break;
            case 'C': host_gotoxy(col + param(p, 0, 1), r); break;
            case 'D': host_gotoxy(col - param(p, 0, 1), r); break;
            case 'H':
            case 'f': host_gotoxy(param(p, 1, 1), param(p, 0, 1)); break;
            case 'J':
                if (p.empty() || p[0] <= 0) {
                    // Clears from the cursor to the end of row 25. Clearing the lower rows moves
                    // the cursor, so it is put back afterwards.
                    host_clear_eol();
                    for (int y = r + 1; y <= 25; ++y) {
                        host_gotoxy(1, y);
                        host_clear_eol();
                    }
                    host_gotoxy(col, r);
                } else if (p[0] == 2) {
                    host_putc(12);
                }
                break;
            case 'K':
                if (p.empty() || p[0] <= 0) host_clear_eol();
                break;
            case 's':
                saved_col_ = col;
                saved_row_ = r;
                break;
            case 'u': host_gotoxy(saved_col_, saved_row_); break;
            case 'm': sgr(p); break;
            default: break;
        }
    }

    void sgr(const std::vector<int>& p) {
        for (int v : p) {
            if (v < 0) v = 0;
            if (v == 0) {
                fg_ = 7;
                bg_ = 0;
                bold_ = blink_ = false;
            } else if (v == 1) {
                bold_ = true;
            } else if (v == 5 || v == 6) {
                blink_ = true;
            } else if (v == 22) {
                bold_ = false;
            } else if (v == 25) {
                blink_ = false;
            } else if (v >= 30 && v <= 37) {
                fg_ = kAnsiToPc[v - 30];
            } else if (v == 39) {
                fg_ = 7;
            } else if (v >= 40 && v <= 47) {
                bg_ = kAnsiToPc[v - 40];
            } else if (v == 49) {
                bg_ = 0;
            } else if (v >= 90 && v <= 97) {
                fg_ = kAnsiToPc[v - 90];
                bold_ = true;
            } else if (v >= 100 && v <= 107) {
                bg_ = kAnsiToPc[v - 100];
                blink_ = true;  // a bright background is the blink bit on a PC
            }
        }
        host_set_color(attr());
    }

    const DisplayOptions& options_;
    uint8_t fg_ = 7;
    uint8_t bg_ = 0;
    bool bold_ = false;
    bool blink_ = false;
    int saved_col_ = 1;
    int saved_row_ = 1;
    int lines_ = 0;
};

// Opens first and then checks the open descriptor, so that the file tested is the file read.
// O_NOFOLLOW refuses a link as the last part of the path, and O_NONBLOCK keeps the open from
// waiting on a FIFO.
std::optional<std::string> read_regular_file(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return std::nullopt;
    struct stat st {};
    constexpr off_t kMaxSize = 1 << 20;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxSize) {
        return std::nullopt;
    }
    std::string bytes;
    char buffer[8192];
    ssize_t n;
    // The size is tested again because the file can grow after fstat; without this the string
    // could grow with it.
    while ((n = ::read(fd.get(), buffer, sizeof buffer)) > 0 && off_t(bytes.size()) <= kMaxSize) {
        bytes.append(buffer, size_t(n));
    }
    if (n < 0) return std::nullopt;
    return bytes;
}

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = char(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

void show_display_bytes(std::string_view bytes, const DisplayOptions& options) {
    Interpreter(options).run(bytes);
}

bool safe_display_name(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    if (name.find("..") != std::string_view::npos) return false;
    for (char c : name) {
        auto b = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || c == ':' || b < 32 || b == 127) return false;
    }
    return name[0] != '.';
}

namespace {

// The file names a display file's name stands for, in the order tried.
std::vector<std::string> display_file_names(std::string_view name, std::string_view extension) {
    if (!safe_display_name(name)) return {};
    std::string base(name);
    if (base.find('.') != std::string::npos) return {base, upper(base)};
    std::string other = extension == ".ASC" ? ".ANS" : ".ASC";
    // With "menu" and ".ANS" the order is menu.ANS, MENU.ANS, menu.ASC, MENU.ASC.
    return {base + std::string(extension), upper(base) + upper(extension), base + other,
            upper(base) + other};
}

}  // namespace

std::optional<std::string> read_display_file(const std::string& text_dir, std::string_view name,
                                             std::string_view extension) {
    for (const std::string& file : display_file_names(name, extension)) {
        if (auto bytes = read_regular_file(text_dir + "/" + file)) return bytes;
    }
    return std::nullopt;
}

std::optional<std::string> read_builtin_display_file(std::string_view name,
                                                     std::string_view extension) {
    size_t count = 0;
    const ArtFile* art = art_files(&count);
    // The names form the outer loop, so that their order decides which picture wins and not the
    // order of the art table.
    for (const std::string& file : display_file_names(name, extension)) {
        for (size_t i = 0; i < count; ++i) {
            if (file == art[i].name) {
                return std::string(reinterpret_cast<const char*>(art[i].data), art[i].size);
            }
        }
    }
    return std::nullopt;
}
