// shiftover-trust-authority PEM: puts a test stage's certificate authority in the current
// user's root store of the Wine prefix, as an administrator would on an office's computers.
#include <cstdio>
#include <cwchar>

#include "trust_authority.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fputs("usage: shiftover-trust-authority PEM\n", stderr);
        return 2;
    }
    if (!windows_test::trust_authority(argv[1])) {
        std::fputs("shiftover-trust-authority: the authority could not be added to the store\n", stderr);
        return 1;
    }
    return 0;
}
