#pragma once
// An X display for window tests. The first call starts a private Xvfb (so tests
// never draw on a developer's desktop and run side by side, each server on a
// free display number, with a 1920x1200 screen that holds a 1280x720 window
// whole) and points DISPLAY at it for the rest of the process;
// without Xvfb an existing DISPLAY is used. The server ends with the process.

#include <string>

// True when DISPLAY names a usable server; otherwise `why` says what is missing.
bool kit_x_display_ensure(std::string* why);
// Kills the private server (a later ensure starts a new one); false when the
// display is not ours.
bool kit_x_display_kill();

// For tests that need a display: skip with the reason on a machine without X,
// fail when the CI variable says the machine is expected to have one.
#define KIT_REQUIRE_X_DISPLAY()                                                  \
    do {                                                                         \
        std::string kit_x_why_;                                                  \
        if (!kit_x_display_ensure(&kit_x_why_)) {                                \
            if (std::getenv("CI"))                                               \
                GTEST_FAIL() << "no X display in CI: " << kit_x_why_;            \
            GTEST_SKIP() << "no X display: " << kit_x_why_;                      \
        }                                                                        \
    } while (0)
