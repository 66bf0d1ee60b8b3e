/*
 * Names the files that travel with a board's store and copies them one at a time. Listing and
 * copying are separate: the two listing functions return relative paths, which a caller joins to
 * the source and to the target directory before handing each pair to put_file. TLS and text paths
 * from the configuration are first made relative, and absolute ones outside the directory are
 * reported instead of listed.
 */
#include "app/board_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "system/store_restore.h"
#include "system/system_modes.h"

namespace fs = std::filesystem;

namespace {

// The name must be longer than the ending, so "ssh_key" counts but a file called just ".pem" does
// not.
bool key_file_name(const std::string& name) {
    auto ends = [&name](const std::string& tail) {
        return name.size() > tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
    };
    return ends("_key") || ends(".key") || ends(".pem");
}

std::string bytes_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(path + " cannot be read");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// `path` as the configuration gives it, relative to the directory when it
// lies inside it; empty when it lies outside.
std::string inside(const std::string& dir, const std::string& path) {
    if (path.empty() || path[0] != '/') return path;
    // The slash at the end stops a sibling from matching: with /srv/board as the directory,
    // /srv/board/tls/a.crt gives tls/a.crt, while /srv/board2/a.crt gives an empty string.
    std::string base = fs::absolute(dir).lexically_normal().string() + "/";
    std::string full = fs::path(path).lexically_normal().string();
    return full.rfind(base, 0) == 0 ? full.substr(base.size()) : std::string();
}

}  // namespace

std::vector<std::string> board_files(const std::string& dir, const SystemConfig& config,
                                     std::vector<std::string>& outside) {
    std::vector<std::string> files = {"pelorand.toml"};
    std::error_code failed;
    for (const auto& entry : fs::directory_iterator(dir, failed)) {
        std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && key_file_name(name)) files.push_back(name);
    }
    for (const std::string* tls : {&config.web_cert, &config.web_key}) {
        if (tls->empty()) continue;
        std::string relative = inside(dir, *tls);
        if (relative.empty()) {
            // A TLS key at the top, such as web.key, was already found by the scan above and must
            // not be listed twice.
            outside.push_back(*tls);
        } else if (std::find(files.begin(), files.end(), relative) == files.end()) {
            files.push_back(relative);
        }
    }
    std::string text = inside(dir, config.text);
    if (text.empty()) {
        outside.push_back(config.text);
    } else if (fs::is_directory(dir + "/" + text, failed)) {
        for (const auto& entry : fs::recursive_directory_iterator(dir + "/" + text, failed)) {
            if (entry.is_regular_file()) {
                files.push_back(fs::relative(entry.path(), dir).string());
            }
        }
    }
    return files;
}

std::vector<std::string> files_in_backup(const std::string& backup_dir) {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(backup_dir)) {
        if (!entry.is_regular_file()) continue;
        std::string relative = fs::relative(entry.path(), backup_dir).string();
        // Only the store at the top is left out; a text/users.db would still be listed.
        if (relative != "users.db") files.push_back(relative);
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string put_file(const std::string& from, const std::string& to) {
    // Read before anything is moved, so that an unreadable source throws while the old file is
    // still in place.
    std::string bytes = bytes_of(from);
    std::string aside;
    if (::access(to.c_str(), F_OK) == 0) {
        if (bytes_of(to) == bytes) return aside;
        aside = free_name(to + ".before-restore");
        if (::rename(to.c_str(), aside.c_str()) != 0) {
            throw std::runtime_error(to + " cannot be kept as " + aside);
        }
    }
    fs::path parent = fs::path(to).parent_path();
    if (!parent.empty() && !fs::exists(parent)) {
        fs::create_directories(parent);
        ::chmod(parent.c_str(), kPrivateDirMode);
    }
    std::string staged = to + ".new";
    {
        std::ofstream out(staged, std::ios::binary | std::ios::trunc);
        ::chmod(staged.c_str(), kPrivateFileMode);
        out << bytes;
        // Flushed before the test, because an error met only when the stream is destroyed would go
        // unnoticed and a short file would be renamed into place.
        out.flush();
        if (!out) throw std::runtime_error(staged + " cannot be written");
    }
    if (::rename(staged.c_str(), to.c_str()) != 0) {
        throw std::runtime_error(to + " cannot be written");
    }
    return aside;
}
