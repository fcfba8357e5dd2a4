// Fuzz target of the start-up PARAM.SFO reader: the input is the whole file,
// written to a temporary file that the reader opens, and looked up under the
// keys start-up asks for, the empty key and the first key the file names.
// Oracles: the sanitizers; the answer is 0 or -1; a refusal leaves the caller's
// 256 bytes untouched; a value arrives terminated within them and is a run of
// the file's bytes; nothing past the 256 bytes is written; reading again gives
// the same answer.
#include "tests/fuzz/fuzz_sfo_startup.h"

#include "runtime/sysutil/cell_game_sfo.h"
#include "tests/kit/log_capture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

void (*g_fuzz_sfo_startup_fail)(const char* what) = nullptr;

namespace {

constexpr size_t kOut = 256;
constexpr size_t kGuard = 64;
constexpr uint8_t kFill = 0xA5;

void check(bool ok, const char* what)
{
    if (ok)
        return;
    if (g_fuzz_sfo_startup_fail) {
        g_fuzz_sfo_startup_fail(what);
        return;
    }
    std::fprintf(stderr, "fuzz_sfo_startup oracle failed: %s\n", what);
    std::abort();
}

// The first key the file's first entry names, when it lies inside the file.
std::string first_key(const uint8_t* d, size_t size)
{
    if (size < SFO_HEADER_SIZE + SFO_ENTRY_SIZE)
        return "";
    const uint64_t at = static_cast<uint64_t>(sfo_le32(d + SFO_HEADER_KEY_TABLE)) +
                        sfo_le16(d + SFO_HEADER_SIZE + SFO_ENTRY_KEY_OFFSET);
    if (at >= size)
        return "";
    const void* end = std::memchr(d + at, 0, std::min<uint64_t>(size - at, 64));
    return end ? std::string(reinterpret_cast<const char*>(d + at)) : "";
}

void look_up(const char* path, const char* key, const uint8_t* d, size_t size)
{
    uint8_t buf[kOut + kGuard];
    std::memset(buf, kFill, sizeof buf);
    char* out = reinterpret_cast<char*>(buf);
    const int rc = sfo_read_string(path, key, out);
    check(rc == 0 || rc == -1, "an answer other than 0 and -1");
    for (size_t i = kOut; i < sizeof buf; ++i)
        if (buf[i] != kFill) {
            check(false, "a byte past the 256 was written");
            break;
        }
    if (rc != 0) {
        for (size_t i = 0; i < kOut; ++i)
            if (buf[i] != kFill) {
                check(false, "a refusal wrote the caller's bytes");
                break;
            }
        return;
    }
    const void* zero = std::memchr(buf, 0, kOut);
    check(zero != nullptr, "a value without its zero");
    const size_t n = zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - buf) : 0;
    check(n == 0 || std::search(d, d + size, buf, buf + n) != d + size, "a value that is not in the file");
    uint8_t again[kOut + kGuard];
    std::memset(again, kFill, sizeof again);
    check(sfo_read_string(path, key, reinterpret_cast<char*>(again)) == 0 && std::memcmp(again, buf, kOut) == 0,
          "the same file read differently");
}

} // namespace

int fuzz_sfo_startup_one(const uint8_t* data, size_t size)
{
    static const std::string path = log_capture_temp_path("fuzz_sfo_startup");
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    const bool written = size == 0 || std::fwrite(data, 1, size, f) == size;
    if (std::fclose(f) != 0 || !written)
        return 0;
    const std::string named = first_key(data, size);
    for (const char* key : {"TITLE_ID", "TITLE", "APP_VER", "CATEGORY", "", named.c_str()})
        look_up(path.c_str(), key, data, size);
    return 0;
}
