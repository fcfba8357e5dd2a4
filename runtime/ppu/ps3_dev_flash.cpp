/*
 * Tries the host folders in list order, building each candidate path directly in the caller's
 * buffer and stopping at the first one that exists.
 */
#include "runtime/ppu/ps3_dev_flash.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

void join(char* out, size_t out_size, const char* piece, size_t piece_len, const char* relative)
{
    std::snprintf(out, out_size, "%.*s/%s", static_cast<int>(piece_len), piece, relative);
}

bool exists(const char* path)
{
    std::error_code ec;
    // The error_code overload does not throw on a failed query; the folder then counts as not
    // holding the file.
    return std::filesystem::exists(path, ec);
}

} // namespace

void ps3_dev_flash_path(char* out, size_t out_size, const char* folders, const char* relative)
{
    if (!out || out_size == 0)
        return;
    if (!relative)
        relative = "";
    const char* first = nullptr;
    size_t first_len = 0;
    for (const char* p = folders; p && *p;) {
        const char* end = std::strchr(p, ';');
        size_t len = end ? static_cast<size_t>(end - p) : std::strlen(p);
        // Empty pieces are skipped, so "a;;b" tries only a and b.
        if (len > 0) {
            join(out, out_size, p, len, relative);
            if (exists(out))
                return;
            if (!first) {
                first = p;
                first_len = len;
            }
        }
        if (!end)
            break;
        p = end + 1;
    }
    // The buffer now holds the last candidate tried, so the first is built again.
    if (first)
        join(out, out_size, first, first_len, relative);
    else
        std::snprintf(out, out_size, "/%s", relative);
}
