#pragma once
// Small text helpers for checking captured output.

#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

// How often `what` occurs in `text` (non-overlapping).
inline size_t kit_count_of(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// The lines of `text`, without their line breaks.
inline std::vector<std::string> kit_lines_of(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}
