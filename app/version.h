// What `pelorand --version` prints: the program's version, then each
// library it was built with, one per line, so that a sysop's report of a
// fault says exactly what ran.
#pragma once

#include <string>

std::string version_text();
