// Writes qvault's manual page or its bash completion from the command table, at build time.
//   qvault_docs man|completion OUTPUT
#include "tools/Manual.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3 ||
        (std::strcmp(argv[1], "man") != 0 && std::strcmp(argv[1], "completion") != 0)) {
        std::fprintf(stderr, "usage: qvault_docs man|completion OUTPUT\n");
        return 2;
    }
    const std::string text = std::strcmp(argv[1], "man") == 0 ? qv::tool::manualPage(QV_VERSION)
                                                              : qv::tool::bashCompletion();
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        std::fprintf(stderr, "qvault_docs: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
