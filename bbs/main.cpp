/*
 * Looks only at the first argument: --help or -h prints one line and exits 0, all else exits 2.
 */
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::puts("pelorand: the Pelorand profile editor and its host");
        return 0;
    }
    std::fputs("pelorand: no command yet; see --help\n", stderr);
    return 2;
}
