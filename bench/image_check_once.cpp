// SPDX-License-Identifier: GPL-2.0-or-later
// Checks one image of the working directory's nic_fw/ against
// nic_fw/SHA256SUMS through the program's image check, as a burn does, and
// prints 1 when the image may be burnt, 0 when it is refused.
//
//   image_check_once IMAGE

#include <cstdio>

#include "integrity/image_check.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s IMAGE\n", argv[0]);
        return 2;
    }
    printf("%d\n", image_may_be_burnt(argv[1], Text("01:00.0")) ? 1 : 0);
    return 0;
}
