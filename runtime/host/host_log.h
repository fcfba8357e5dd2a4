#pragma once
// The runtime's log lines. Each subsystem prints through channels of its own:
// a channel carries the prefix its lines start with ("D3D12" prints
// "[D3D12] ...") and the stream they go to, standard output or standard
// error, as the owner of the lines decides. Lines go through the C streams
// (standard output buffered as before, standard error unbuffered), so their
// order against the rest of a stream's writes stays as it is.
//
//   inline constexpr host_log_channel k_log_gcm{"cellGcmSys", host_log_stream::out};
//   host_log(k_log_gcm, "cellGcmInit: context 0x%08x\n", ctx);
//
// A family that prints only its first N lines shares one limiter:
//
//   host_log_first s_miss_lines{20};   // state: register and reset it with its owner
//   if (s_miss_lines.take()) host_log(k_log_d3d12, "...");

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>

enum class host_log_stream : uint8_t { out, err };

struct host_log_channel {
    const char* prefix;        // without brackets; null or "" prints no prefix
    host_log_stream stream;
};

// "[prefix] " and the formatted text, as one write of the stream's buffer. The
// text brings its own newline.
void host_log(const host_log_channel& channel, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void host_logv(const host_log_channel& channel, const char* fmt, va_list args);
// The formatted text alone (a line's continuation, a line of another shape).
void host_log_raw(host_log_stream stream, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void host_log_rawv(host_log_stream stream, const char* fmt, va_list args);
// Flushes a stream's buffer.
void host_log_flush(host_log_stream stream);
// Formatted text into a file of the caller's own (a dump, a trace), not a log
// stream: through the file's buffer, as fprintf writes it.
void host_file_printf(std::FILE* f, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Lets the first `limit` takes through, then refuses. Once spent it costs one
// load, and it never wraps round to let lines through again.
class host_log_first {
public:
    constexpr explicit host_log_first(uint32_t limit) : limit_(limit) {}
    // True for the first `limit` calls.
    bool take()
    {
        if (taken_.load(std::memory_order_relaxed) >= limit_)
            return false;
        return taken_.fetch_add(1, std::memory_order_relaxed) < limit_;
    }
    // How many were let through.
    uint32_t taken() const
    {
        const uint32_t n = taken_.load(std::memory_order_relaxed);
        return n < limit_ ? n : limit_;
    }
    uint32_t limit() const { return limit_; }
    void set_limit(uint32_t limit) { limit_ = limit; }
    void reset() { taken_.store(0, std::memory_order_relaxed); }

private:
    std::atomic<uint32_t> taken_{0};
    uint32_t limit_;
};
