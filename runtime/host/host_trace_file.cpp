#include "runtime/host/host_trace_file.h"

#include "runtime/host/host_state.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

// A handful of trace files at most are open in a run: a fixed table keeps
// opening and writing free of allocation.
struct host_trace_file {
    std::atomic<int> fd;
};

namespace {

constexpr int kMaxFiles = 8;

struct trace_file_state {
    host_trace_file files[kMaxFiles];
    std::atomic<bool> used[kMaxFiles];
};

trace_file_state s_tf;

} // namespace

host_trace_file* host_trace_file_open(const char* path)
{
    if (!path || !*path)
        return nullptr;
    // O_DSYNC writes through the page cache; Linux takes no sharing locks, so
    // other processes may read and append to the file at the same time.
    int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_DSYNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return nullptr;
    for (int i = 0; i < kMaxFiles; ++i) {
        bool expected = false;
        if (s_tf.used[i].compare_exchange_strong(expected, true)) {
            s_tf.files[i].fd.store(fd, std::memory_order_release);
            return &s_tf.files[i];
        }
    }
    ::close(fd);
    return nullptr;
}

int64_t host_trace_file_write(host_trace_file* file, const void* data, uint64_t size)
{
    if (!file || (!data && size))
        return -1;
    int fd = file->fd.load(std::memory_order_acquire);
    if (fd < 0)
        return -1;
    for (;;) {
        ssize_t n = ::write(fd, data, size);
        if (n >= 0)
            return n;
        if (errno != EINTR)
            return -1;
    }
}

void host_trace_file_close(host_trace_file* file)
{
    if (!file)
        return;
    int fd = file->fd.exchange(-1, std::memory_order_acq_rel);
    if (fd >= 0)
        ::close(fd);
    for (int i = 0; i < kMaxFiles; ++i) {
        if (&s_tf.files[i] == file)
            s_tf.used[i].store(false, std::memory_order_release);
    }
}

HOST_STATE_NONE(host_trace_file, "the open trace files belong to the diagnostics that opened them, which close them");
