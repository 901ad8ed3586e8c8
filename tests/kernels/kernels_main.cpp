// The kernel tests' entry point: Google Test's own, plus the choice of the program's form
// (--kernel-form=gpu or --kernel-form=cpu), so that one test program checks either form.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/kernels/device_program.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (!kernel_test::select_kernel_form(argc, argv)) {
        std::fprintf(stderr, "--kernel-form takes gpu or cpu\n");
        return 2;
    }
    return RUN_ALL_TESTS();
}
