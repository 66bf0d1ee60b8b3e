// The reference of every key of pelorand.toml, in Markdown, made from the
// key table so that it says what the program does: the build writes it to
// docs/configuration.md's place and a test compares the two.
#pragma once

#include <string>

std::string config_reference_markdown();
