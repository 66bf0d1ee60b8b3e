// Every example of docs/markup.md, run: the command it shows, on a new
// system made as the page says, prints the screen the page shows (the empty
// rows at the bottom left out, as there).
#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/system_dir.h"

namespace {

struct Example {
    int line = 0;  // in the page, for the failure message
    std::vector<std::string> args;
    std::string shown;
};

// The words of a command as the shell reads them, for what the page uses:
// blanks between words, single quotes around a word (a quoted word may
// span lines).
std::vector<std::string> shell_words(const std::string& command) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    bool quoted = false;
    for (char c : command) {
        if (quoted) {
            if (c == '\'') {
                quoted = false;
            } else {
                word += c;
            }
        } else if (c == '\'') {
            quoted = true;
            in_word = true;
        } else if (c == ' ') {
            if (in_word) words.push_back(word);
            word.clear();
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (in_word) words.push_back(word);
    return words;
}

// The ```console blocks: "$ pelorand ..." (continued while a quote is
// open), then the screen.
std::vector<Example> examples_of(const std::string& page) {
    std::vector<Example> examples;
    std::istringstream in(page);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line != "```console") continue;
        Example example;
        example.line = number + 1;
        std::string command;
        if (!std::getline(in, command)) break;
        ++number;
        while (std::count(command.begin(), command.end(), '\'') % 2 != 0 && std::getline(in, line)) {
            ++number;
            command += "\n" + line;
        }
        std::vector<std::string> words = shell_words(command);
        if (words.size() < 2 || words[0] != "$" || words[1] != "pelorand") {
            ADD_FAILURE() << "docs/markup.md:" << example.line << ": not a pelorand command";
            continue;
        }
        example.args.assign(words.begin() + 2, words.end());
        while (std::getline(in, line) && line != "```") {
            ++number;
            example.shown += line + "\n";
        }
        ++number;
        examples.push_back(example);
    }
    return examples;
}

std::string without_empty_rows_at_the_end(std::string screen) {
    while (screen.size() >= 2 && screen[screen.size() - 1] == '\n' &&
           screen[screen.size() - 2] == '\n') {
        screen.pop_back();
    }
    return screen;
}

}  // namespace

TEST(MarkupReference, EveryExampleIsWhatRenderShows) {
    SystemDir system_dir;
    const std::string& sys = system_dir.sys;
    ASSERT_EQ(system_dir.init("Sysop").status, 0);
    std::string page = read_file(std::string(PELORAND_SOURCE_DIR) + "/docs/markup.md");
    std::vector<Example> examples = examples_of(page);
    EXPECT_GE(examples.size(), 12u) << "the page's examples were not found";
    for (const Example& example : examples) {
        std::vector<std::string> args = {"--system", sys};
        args.insert(args.end(), example.args.begin(), example.args.end());
        CommandResult r = run_pelorand(args);
        EXPECT_EQ(r.status, 0) << "docs/markup.md:" << example.line << ": " << r.err;
        EXPECT_EQ(without_empty_rows_at_the_end(r.out), example.shown)
            << "docs/markup.md:" << example.line;
    }
}
