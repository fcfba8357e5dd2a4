#pragma once
// The launcher: turns the command line into resolved folders, verifies the
// title's files, prepares the process, reserves guest memory and runs the title.

#include <cstdint>
#include <string>
#include <vector>

// The whole start-up sequence; returns the process exit code (2 command-line
// error, 1 other start-up failure, 0 for --help / --version, else the title's).
int launcher_main(int argc, char** argv);

// Creates `path` and all its parents; failures (an existing folder included) are ignored.
void make_dirs(const std::string& path);
// Sends standard output and standard error to `path` (truncated); true on success.
bool redirect_log(const std::string& path);
// Moves the per-user folders that system components write into under the build folder.
bool configure_windows_profile(const std::string& build_dir);
// Waits for Enter when the program runs in a console of its own (started from a
// file browser) with no arguments.
void keep_explorer_message_open(int argc);

// Window settings the frame clock reads (fixed after start-up).
int32_t launcher_window_width();
int32_t launcher_window_height();
bool launcher_window_hidden();
const std::string& launcher_window_title();

// The verified ELF: its bytes are read once, checked, and loaded from the same
// buffer, so the file cannot change between the check and the load.
struct launcher_elf_image {
    std::string path;
    std::vector<uint8_t> bytes;
};

