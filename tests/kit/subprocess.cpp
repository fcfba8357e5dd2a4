#include "tests/kit/subprocess.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

namespace {

void drain(int fd, std::string& into, bool& open)
{
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0)
        into.append(buf, static_cast<size_t>(n));
    else if (n == 0 || (errno != EINTR && errno != EAGAIN))
        open = false;
}

std::string read_small_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\0'))
        text.pop_back();
    return text;
}

// Each thread of a live process: its id, name, scheduler state and the kernel
// function it sleeps in.
std::string describe_threads(pid_t pid)
{
    const std::string root = "/proc/" + std::to_string(pid) + "/task";
    std::string text;
    DIR* dir = ::opendir(root.c_str());
    if (!dir)
        return "  (its thread list could not be read)\n";
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9')
            continue;
        const std::string task = root + "/" + e->d_name;
        const std::string stat = read_small_file(task + "/stat");
        const size_t close = stat.rfind(')');
        const char state = close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
        text += "  " + std::string(e->d_name) + " '" + read_small_file(task + "/comm") + "' " + state + " " +
                read_small_file(task + "/wchan") + "\n";
    }
    ::closedir(dir);
    return text;
}

// What a child that did not end in time was doing: its threads and, where
// gdb is installed and may attach, their stacks.
std::string describe_hang(pid_t pid, unsigned timeout_ms)
{
    std::string text = "[subprocess] still running after " + std::to_string(timeout_ms) +
                       " ms, killed; its threads (id, name, state, kernel wait):\n" + describe_threads(pid);
    static const char* const k_gdb = "/usr/bin/gdb";
    if (::access(k_gdb, X_OK) != 0)
        return text;
    // Short: the test's own time limit (120 s under ctest) is near.
    subprocess_options opt;
    opt.timeout_ms = 20000;
    opt.stacks_on_timeout = false;
    const subprocess_result gdb = run_subprocess(
        {k_gdb, "-nx", "-batch", "-p", std::to_string(pid), "-ex", "thread apply all bt 24"}, opt);
    return text + "[subprocess] its stacks:\n" + gdb.out + gdb.err;
}

} // namespace

subprocess_result run_subprocess(const std::vector<std::string>& argv, const subprocess_options& opt)
{
    subprocess_result r;
    int out_pipe[2], err_pipe[2];
    // Close-on-exec: a child another thread forks meanwhile must not keep
    // this child's pipes open (its reader would wait for that one's end too).
    if (argv.empty() || ::pipe2(out_pipe, O_CLOEXEC) != 0)
        return r;
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        return r;
    }
    pid_t pid = ::fork();
    if (pid == 0) {
        int devnull = ::open("/dev/null", O_RDONLY);
        if (devnull >= 0)
            ::dup2(devnull, 0);
        // dup2 onto the same number keeps close-on-exec; clear it then.
        for (const auto& [from, to] : {std::pair{out_pipe[1], 1}, std::pair{err_pipe[1], 2}}) {
            if (from == to)
                ::fcntl(to, F_SETFD, 0);
            else
                ::dup2(from, to);
        }
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        // Children play their sound on SDL's clocked dummy driver unless the
        // test chooses one (never a host device, never ALSA's unclocked null device).
        ::setenv("SDL_AUDIODRIVER", "dummy", 1);
        for (const std::string& name : opt.unset_env)
            ::unsetenv(name.c_str());
        for (const auto& [name, value] : opt.set_env)
            ::setenv(name.c_str(), value.c_str(), 1);
        if (!opt.cwd.empty() && ::chdir(opt.cwd.c_str()) != 0)
            ::_exit(126);
        if (opt.stack_limit_bytes || opt.stack_hard_limit_bytes) {
            rlimit lim{};
            ::getrlimit(RLIMIT_STACK, &lim);
            if (opt.stack_limit_bytes)
                lim.rlim_cur = opt.stack_limit_bytes;
            if (opt.stack_hard_limit_bytes)
                lim.rlim_max = opt.stack_hard_limit_bytes;
            if (::setrlimit(RLIMIT_STACK, &lim) != 0)
                ::_exit(125);
        }
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (pid < 0) {
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        return r;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(opt.timeout_ms);
    bool out_open = true, err_open = true, killed = false;
    while (out_open || err_open) {
        // A pipe already at its end is left out (poll ignores a negative
        // descriptor), or its hang-up would wake every poll until the other ends.
        pollfd fds[2] = {{out_open ? out_pipe[0] : -1, POLLIN, 0}, {err_open ? err_pipe[0] : -1, POLLIN, 0}};
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        if (left <= 0 && !killed) {
            if (opt.stacks_on_timeout)
                r.err += describe_hang(pid, opt.timeout_ms);
            ::kill(pid, SIGKILL);
            killed = true;
            r.timed_out = true;
            // What it wrote before the kill is still read, for a moment.
            deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            continue;
        }
        if (left <= 0)
            break;
        if (::poll(fds, 2, left) < 0 && errno != EINTR)
            break;
        if (out_open && (fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)))
            drain(out_pipe[0], r.out, out_open);
        if (err_open && (fds[1].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)))
            drain(err_pipe[0], r.err, err_open);
    }
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && !killed)
        r.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        r.signal = WTERMSIG(status);
    return r;
}

std::string subprocess_main_stack(const subprocess_result& r, int frames)
{
    // gdb heads each thread's stack "Thread N (...):" and lists the main thread as thread 1.
    size_t at = r.err.find("\nThread 1 (");
    if (at == std::string::npos)
        return {};
    std::string out;
    at = r.err.find('\n', at + 1);
    for (int n = 0; n < frames && at != std::string::npos && r.err.compare(at + 1, 1, "#") == 0; ++n) {
        const size_t end = r.err.find('\n', at + 1);
        std::string line = r.err.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
        at = end;
        // "#3  0x00005555 in name (args) at file:line", or "#0  name (args) ..."
        size_t from = line.find_first_not_of(' ', line.find(' '));
        if (from == std::string::npos)
            continue;
        if (line.compare(from, 2, "0x") == 0) {
            const size_t in = line.find(" in ", from);
            from = in == std::string::npos ? from : in + 4;
        }
        std::string name = line.substr(from, line.find(" (", from) - from);
        // Without "(anonymous namespace)::" and a C++ name's parameter list.
        for (size_t anon = name.find("(anonymous namespace)::"); anon != std::string::npos;
             anon = name.find("(anonymous namespace)::"))
            name.erase(anon, 23);
        out += (out.empty() ? "" : " < ") + name.substr(0, name.find('('));
    }
    return out;
}

bool kit_limit_file_size(unsigned long long bytes)
{
    struct rlimit lim;
    lim.rlim_cur = static_cast<rlim_t>(bytes);
    lim.rlim_max = static_cast<rlim_t>(bytes);
    return setrlimit(RLIMIT_FSIZE, &lim) == 0;
}
