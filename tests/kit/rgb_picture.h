#pragma once
// An RGB picture as the picture tests compare them, and its PNG files.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct rgb_picture {
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> px;   // RGB rows, top first
};

bool read_png(const std::string& path, rgb_picture* p);
bool write_png(const std::string& path, const rgb_picture& p);
// Pixels of `a` whose channel differs by more than `tolerance` from the same
// pixel of `b` (of at least a's size).
size_t pixels_beyond(const rgb_picture& a, const rgb_picture& b, int tolerance);
// Expects the PNG at `shot` to match the golden PNG at `golden` in size and
// within `tolerance` in every channel (a test failure when not); a shot that
// matches is removed, one that differs is kept and named.
void expect_shot_matches_golden(const std::string& shot, const std::string& golden, int tolerance);
