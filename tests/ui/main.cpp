// One application object for the whole run, as in the program; the window runs offscreen.
#include <gtest/gtest.h>

#include <cstdlib>

#include "forms/Forms.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    bytefold::TApplicationScope application;
    bytefold::Application->Initialize();
    return RUN_ALL_TESTS();
}
