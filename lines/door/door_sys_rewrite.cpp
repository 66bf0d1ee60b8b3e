/*
 * Turns the changed fields into new texts keyed by DOOR.SYS line number, then splices them into a
 * copy of the host's file. The texts are built first, so a run that changed none of these fields
 * returns before the file is opened. line_segments gives offsets into the bytes as read, and the
 * splice copies everything between replaced texts from those bytes, a DOS end mark and what
 * follows it included. The file is written only when a text found its line.
 */
#include "lines/door/door_sys_rewrite.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>

#include "host/cp437.h"
#include "lines/door/atomic_write.h"
#include "system/password_hash.h"

namespace {

bool changed(const FieldChanges& changes, std::initializer_list<const char*> keys) {
    for (const auto& change : changes) {
        for (const char* key : keys) {
            if (change.first == key) return true;
        }
    }
    return false;
}

std::string encoded(std::string_view cp437, DropCharset charset) {
    return charset == DropCharset::Utf8 ? cp437_to_utf8(cp437) : std::string(cp437);
}

// A line's text and where it ends, so that the file goes back with the
// ends it had.
struct Segment {
    size_t start = 0;
    size_t length = 0;
};

std::vector<Segment> line_segments(const std::string& bytes) {
    std::vector<Segment> lines;
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find_first_of("\r\n\x1a", start);
        if (end == std::string::npos) end = bytes.size();
        if (end < bytes.size() && bytes[end] == '\x1a') break;  // the DOS end mark ends the text
        lines.push_back({start, end - start});
        if (end == bytes.size()) break;
        start = end + 1;
        // CR LF is one end: in "A\r\nB" the segments start at 0 and 3. Without the skip an empty
        // line would stand between them and shift every later line number.
        if (bytes[end] == '\r' && start < bytes.size() && bytes[start] == '\n') ++start;
    }
    return lines;
}

}  // namespace

std::vector<int> rewrite_door_sys(const std::string& path, const FieldChanges& changes,
                                  const UserRecord& after_in, DropCharset charset) {
    UserRecord after = after_in;
    std::map<int, std::string> lines;
    if (changed(changes, {"city", "state"})) {
        std::string place(after.city().view());
        std::string_view state = after.state().view();
        if (!state.empty()) place += ", " + std::string(state);
        lines[11] = encoded(place, charset);
    }
    if (changed(changes, {"voice_phone"})) lines[12] = encoded(after.voice_phone().view(), charset);
    if (changed(changes, {"data_phone"})) lines[13] = encoded(after.data_phone().view(), charset);
    if (changed(changes, {"screen_length"})) lines[21] = std::to_string(after.screen_length());
    if (changed(changes, {"birth_date"})) {
        RecordDate d = after.birth_date();
        char text[16];
        std::snprintf(text, sizeof text, "%02d/%02d/%02d", int(d.month), int(d.day), int(d.year));
        lines[32] = text;
    }
    if (lines.empty()) return {};

    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(path + ": cannot be read (" + std::strerror(errno) + ")");
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    struct stat st {};
    mode_t mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0600;
    std::vector<Segment> segments = line_segments(bytes);
    std::string out;
    std::vector<int> written;
    size_t copied = 0;
    for (size_t i = 0; i < segments.size(); ++i) {
        // The map counts lines from 1, the segments from 0. A text for a line the file lacks is
        // never reached, and its number stays out of the result.
        auto it = lines.find(int(i + 1));
        if (it == lines.end()) continue;
        // Untouched bytes since the last replaced text go first; copied then steps over the old
        // text but not its line end.
        out.append(bytes, copied, segments[i].start - copied);
        out += it->second;
        copied = segments[i].start + segments[i].length;
        written.push_back(int(i + 1));
    }
    out.append(bytes, copied, std::string::npos);
    wipe(bytes);  // line 14 was in it
    if (!written.empty()) {
        try {
            write_atomically(path, out, mode);
        } catch (...) {
            // The password line was copied into out as well, so it is wiped before the exception
            // goes on.
            wipe(out);
            throw;
        }
    }
    wipe(out);
    return written;
}
