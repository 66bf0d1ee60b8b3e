// Golden screens kept as text files beside the tests, in the form of
// TestHost::dump(): the 25 text rows, the colour runs of the 25 rows
// ("N: ..."), the cursor.  In a file each text row is closed by a "|" so
// that its trailing blanks are seen.  A screen may be kept in parts, each
// a file with some of its rows (text and colours) and perhaps the cursor,
// so that rows many screens share are kept once.
//
// With PELORAND_UPDATE_GOLDEN=1 the tests rewrite the files from the
// screens as they are instead of comparing; never on CI (CI=true), where
// that would pass whatever the screens show.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

// A screen's rows: the text and the colour runs of each row by number,
// and the cursor line where it is there.
struct GoldenRows {
    std::map<int, std::string> text;
    std::map<int, std::string> colours;
    std::string cursor;
};

inline std::vector<std::string> golden_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A part as its file holds it; `error` says what is wrong with the file.
// The text rows are the rows its colour lines number, in their order.
inline GoldenRows read_golden_part(const std::string& path, std::string& error) {
    GoldenRows part;
    std::vector<std::string> text;
    std::vector<int> numbers;
    if (!std::filesystem::exists(path)) {
        error = path + " is missing";
        return part;
    }
    for (const std::string& line : golden_lines(read_file(path))) {
        size_t colon = line.find(": ");
        if (!line.empty() && line.back() == '|') {
            text.push_back(line.substr(0, line.size() - 1));
        } else if (line.rfind("cursor ", 0) == 0) {
            part.cursor = line;
        } else if (colon != std::string::npos && colon > 0 &&
                   line.find_first_not_of("0123456789") == colon) {
            int row = std::stoi(line.substr(0, colon));
            numbers.push_back(row);
            part.colours[row] = line.substr(colon + 2);
        } else {
            error = path + ": a line that is no row: " + line;
            return part;
        }
    }
    if (text.size() != numbers.size()) {
        error = path + ": " + std::to_string(text.size()) + " text rows, " +
                std::to_string(numbers.size()) + " colour rows";
        return part;
    }
    for (size_t i = 0; i < text.size(); ++i) part.text[numbers[i]] = text[i];
    return part;
}

// The screen's dump (TestHost::dump()) as rows.
inline GoldenRows golden_rows_of_dump(const std::string& dump) {
    GoldenRows rows;
    std::vector<std::string> lines = golden_lines(dump);
    for (size_t i = 0; i < lines.size(); ++i) {
        int row = int(i % 25) + 1;
        if (i < 25) {
            rows.text[row] = lines[i];
        } else if (i < 50) {
            rows.colours[row] = lines[i].substr(lines[i].find(": ") + 2);
        } else {
            rows.cursor = lines[i];
        }
    }
    return rows;
}

// The dump the parts make together; `error` when a row is missing or in
// two parts.
inline std::string golden_dump(const std::vector<std::string>& parts, std::string& error) {
    GoldenRows screen;
    for (const std::string& path : parts) {
        GoldenRows part = read_golden_part(path, error);
        if (!error.empty()) return {};
        for (const auto& [row, text] : part.text) {
            if (!screen.text.emplace(row, text).second) {
                error = path + ": row " + std::to_string(row) + " is in another part too";
                return {};
            }
            screen.colours[row] = part.colours[row];
        }
        if (!part.cursor.empty()) screen.cursor = part.cursor;
    }
    std::string dump;
    for (int row = 1; row <= 25; ++row) {
        if (screen.text.count(row) == 0) {
            error = "no part holds row " + std::to_string(row);
            return {};
        }
        dump += screen.text[row] + "\n";
    }
    for (int row = 1; row <= 25; ++row) {
        dump += std::to_string(row) + ": " + screen.colours[row] + "\n";
    }
    return dump + screen.cursor + "\n";
}

// The part's rows of the screen, as its file holds them.
inline std::string golden_part_text(const GoldenRows& screen, const GoldenRows& part) {
    std::string text;
    for (const auto& [row, line] : part.text) text += screen.text.at(row) + "|\n";
    for (const auto& [row, line] : part.colours) {
        text += std::to_string(row) + ": " + screen.colours.at(row) + "\n";
    }
    if (!part.cursor.empty()) text += screen.cursor + "\n";
    return text;
}

inline bool updating_goldens() {
    const char* update = std::getenv("PELORAND_UPDATE_GOLDEN");
    return update != nullptr && std::string(update) == "1";
}

// Compares the screen's dump with the golden one its parts make, or
// rewrites each part's rows from the dump when updating.
inline void expect_golden_screen(const std::string& dump, const std::vector<std::string>& parts) {
    const char* ci = std::getenv("CI");
    bool on_ci = ci != nullptr && std::string(ci) == "true";
    if (updating_goldens() && on_ci) {
        ADD_FAILURE() << "PELORAND_UPDATE_GOLDEN is set on CI: golden screens are only compared "
                         "there";
    } else if (updating_goldens()) {
        GoldenRows screen = golden_rows_of_dump(dump);
        for (const std::string& path : parts) {
            std::string error;
            GoldenRows part = read_golden_part(path, error);
            ASSERT_TRUE(error.empty()) << error << " (its rows are taken from the file)";
            write_file(path, golden_part_text(screen, part));
        }
        return;
    }
    std::string error;
    std::string golden = golden_dump(parts, error);
    ASSERT_TRUE(error.empty()) << error;
    if (dump == golden) return;
    GoldenRows screen = golden_rows_of_dump(dump);
    std::string as_is;
    for (const std::string& path : parts) {
        GoldenRows part = read_golden_part(path, error);
        as_is += "--- " + path + "\n" + golden_part_text(screen, part);
    }
    EXPECT_EQ(dump, golden) << "the screen as it is (PELORAND_UPDATE_GOLDEN=1 rewrites the "
                               "files so):\n"
                            << as_is;
}
