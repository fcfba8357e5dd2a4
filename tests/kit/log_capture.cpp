/*
 * Points descriptors 1 and 2 at unlinked temporary files and reads those back as text. In process,
 * log_capture_start keeps the real descriptors in the log_capture, and log_capture_stop puts them
 * back before it reads. The child variant restores nothing, since only the forked child's
 * descriptors change; the parent waits and then reads the files both share. Each path flushes the
 * C streams before switching, so earlier buffered text stays out of the capture.
 */
#include "tests/kit/log_capture.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

int make_temp_fd(const char* stem, std::string* path_out)
{
    std::string dir;
    std::error_code ec;
    dir = std::filesystem::temp_directory_path(ec).string();
    if (ec || dir.empty())
        dir = "/tmp";
    std::string tmpl = dir + "/" + stem + "-XXXXXX";
    // mkostemp replaces the X's in place, so tmpl holds the real path afterwards.
    int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd >= 0 && path_out)
        *path_out = tmpl;
    return fd;
}

// An unlinked temporary file: it disappears with its last descriptor.
int make_anon_temp_fd()
{
    std::string path;
    int fd = make_temp_fd("log-capture", &path);
    if (fd >= 0)
        ::unlink(path.c_str());
    return fd;
}

std::string read_fd_all(int fd)
{
    std::string text;
    if (fd < 0)
        return text;
    char buf[4096];
    // Reads by explicit offset, because the descriptor's own position is shared with the
    // duplicates that wrote and stands after their output.
    off_t off = 0;
    for (;;) {
        ssize_t n = ::pread(fd, buf, sizeof buf, off);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buf, static_cast<size_t>(n));
        off += n;
    }
    return text;
}

void flush_streams()
{
    std::fflush(stdout);
    std::fflush(stderr);
}

} // namespace

bool log_capture_start(log_capture* cap, uint32_t streams, bool merge)
{
    // A second start on an active capture is refused, as it would overwrite the saved descriptors.
    if (!cap || cap->active || (streams & LOG_CAPTURE_BOTH) == 0)
        return false;
    cap->streams = streams & LOG_CAPTURE_BOTH;
    // Merging needs both streams; with standard error alone the flag is dropped and the text goes
    // to err.
    cap->merge = merge && cap->streams == LOG_CAPTURE_BOTH;
    int first = make_anon_temp_fd();
    int second = cap->merge ? -1 : make_anon_temp_fd();
    if (first < 0 || (!cap->merge && second < 0)) {
        if (first >= 0)
            ::close(first);
        if (second >= 0)
            ::close(second);
        return false;
    }
    cap->files[0] = first;
    // Merged streams share one open file and so one write position, which makes their writes
    // follow each other instead of overlapping.
    cap->files[1] = cap->merge ? first : second;
    flush_streams();
    for (int s = 0; s < 2; ++s) {
        cap->saved[s] = -1;
        // Index s maps to bit 1 << s and descriptor s + 1: 0 is LOG_CAPTURE_OUT on 1, 1 is
        // LOG_CAPTURE_ERR on 2.
        if (cap->streams & (1u << s)) {
            // The minimum of 3 keeps the saved copy clear of the standard descriptors, even if one
            // of them is closed.
            cap->saved[s] = ::fcntl(s + 1, F_DUPFD_CLOEXEC, 3);
            ::dup2(cap->files[s], s + 1);
        }
    }
    cap->active = true;
    return true;
}

log_capture_text log_capture_stop(log_capture* cap)
{
    log_capture_text text;
    if (!cap || !cap->active)
        return text;
    // Flushed while 1 and 2 still point at the files, so text left in the C buffers is captured
    // rather than shown.
    flush_streams();
    for (int s = 0; s < 2; ++s) {
        if (cap->saved[s] >= 0) {
            ::dup2(cap->saved[s], s + 1);
            ::close(cap->saved[s]);
            cap->saved[s] = -1;
        }
    }
    if (cap->streams & LOG_CAPTURE_OUT)
        text.out = read_fd_all(cap->files[0]);
    if (!cap->merge && (cap->streams & LOG_CAPTURE_ERR))
        text.err = read_fd_all(cap->files[1]);
    if (cap->merge && cap->streams == LOG_CAPTURE_BOTH)
        text.out = read_fd_all(cap->files[0]);
    ::close(cap->files[0]);
    // A merged capture holds the same descriptor twice and must close it once.
    if (cap->files[1] != cap->files[0])
        ::close(cap->files[1]);
    cap->files[0] = cap->files[1] = -1;
    cap->active = false;
    return text;
}

log_capture_text log_capture_run(uint32_t streams, const std::function<void()>& body, bool merge)
{
    log_capture cap;
    bool ok = log_capture_start(&cap, streams, merge);
    body();
    // The body runs even when the capture could not start; the text is then empty.
    return ok ? log_capture_stop(&cap) : log_capture_text{};
}

log_capture_child log_capture_run_child(const std::function<int()>& body, bool merge, uint32_t timeout_ms)
{
    log_capture_child result;
    int out_fd = make_anon_temp_fd();
    int err_fd = merge ? out_fd : make_anon_temp_fd();
    if (out_fd < 0 || err_fd < 0) {
        if (out_fd >= 0)
            ::close(out_fd);
        if (err_fd >= 0 && err_fd != out_fd)
            ::close(err_fd);
        return result;
    }
    // Without this the child would inherit a copy of any buffered text and write it into the
    // capture when it exits.
    flush_streams();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out_fd, 1);
        ::dup2(err_fd, 2);
        int code = body();
        // exit flushes the child's C streams into the files; a child killed by a signal loses what
        // it had still buffered.
        std::exit(code);
    }
    if (pid > 0) {
        result.pid = pid;
        int status = 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            // Polled without blocking, with 2 ms sleeps between tries, so that the deadline can be
            // checked.
            pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid)
                break;
            if (r < 0 && errno != EINTR)
                break;
            if (std::chrono::steady_clock::now() >= deadline) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                // The blocking waitpid above has reaped the killed child, so signal normally reads
                // SIGKILL alongside this flag.
                result.timed_out = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (WIFEXITED(status)) {
            result.exited = true;
            result.exit_code = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            result.signal = WTERMSIG(status);
        }
        result.text.out = read_fd_all(out_fd);
        if (!merge)
            result.text.err = read_fd_all(err_fd);
    }
    ::close(out_fd);
    if (err_fd != out_fd)
        ::close(err_fd);
    return result;
}

std::string log_capture_read_file(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::string();
    std::string text = read_fd_all(fd);
    ::close(fd);
    return text;
}

// The file stays on disk to hold the name; removing it is up to the caller.
std::string log_capture_temp_path(const char* stem)
{
    std::string path;
    int fd = make_temp_fd(stem ? stem : "tmp", &path);
    if (fd < 0)
        return std::string();
    ::close(fd);
    return path;
}
