// End to end: our stand-in relay server and two scripted peers, three
// processes on loopback. Each peer has its own P2P port and a clock running
// ten times real time, so the relay fallback's three seconds pass in 0.3 s.
// The Matching2 cases run two runtime helpers that play a room through the
// libraries instead.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <arpa/inet.h>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// A child whose standard output and error are read as it runs.
class child {
public:
    // Forks and runs argv[0] with `env` added to the inherited environment, replacing variables of
    // the same name. When no pipe can be made, pid_ and out_fd_ stay -1 and nothing is started.
    child(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            // Both streams go into the one pipe, so out() holds log lines and error messages
            // together.
            dup2(fds[1], 1);
            dup2(fds[1], 2);
            // The copies on 1 and 2 are enough. With the originals closed, the pipe ends when the
            // program's own output does.
            close(fds[0]);
            close(fds[1]);
            for (const auto& [k, v] : env)
                setenv(k.c_str(), v.c_str(), 1);
            // The pointers refer to the strings in `argv`, which live until execv() replaces the
            // process. The cast is needed because execv() takes non-const pointers, though it does
            // not write through them.
            std::vector<char*> args;
            for (const std::string& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            // execv() finds the end of the arguments by this null pointer.
            args.push_back(nullptr);
            execv(args[0], args.data());
            // Reached only when execv() failed. _exit() skips the exit handlers and the buffered
            // output copied from the test process, which would otherwise run and appear twice.
            // finish() then returns 127.
            _exit(127);
        }
        // While the parent held a write end, read() would never report the end of the output, and
        // finish() would sit out its whole time.
        close(fds[1]);
        out_fd_ = fds[0];
    }
    // Cleans up after a case that an ASSERT left early: a child still running is killed and then
    // waited for, so no zombie remains.
    ~child()
    {
        // kill() takes -1 as every process the caller may signal, so a child that was never
        // started must not get that far.
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_fd_ >= 0)
            close(out_fd_);
    }
    // Reads until `text` appeared or `ms` of real time passed.
    bool wait_for(const std::string& text, int ms)
    {
        // The deadline is fixed once, so a child that keeps printing can't stretch the wait with
        // each new piece of output.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        // Looks through everything collected so far, so text that came in during an earlier wait
        // is found at once, without reading.
        while (out_.find(text) == std::string::npos) {
            const int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
            if (left <= 0 || !read_some(left))
                return out_.find(text) != std::string::npos;
        }
        return true;
    }
    // The exit code once it ended (-1 when it had to be killed after `ms`).
    int finish(int ms)
    {
        // Reads on while it waits. A child that filled the pipe would block in its write and never
        // reach its exit.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            const int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
            if (left <= 0 || !read_some(left))
                break;
        }
        if (out_fd_ >= 0 && std::chrono::steady_clock::now() >= end)
            kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        // From here the system may give the pid to another process, so the destructor must not
        // signal it.
        reaped_ = true;
        // A child ended by a signal has no exit code. The -1 sets a crash or a kill apart from the
        // 0 the cases expect.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // SIGKILL leaves the program no chance to say goodbye. Once waitpid() returns, the process is
    // gone and the kernel has closed its sockets.
    void kill_now()
    {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        reaped_ = true;
    }
    const std::string& out() const { return out_; }

private:
    // False at the end of the output or when nothing came in time.
    bool read_some(int ms)
    {
        // After the end of the output this returns at once, so a later wait does not sleep for
        // text that can't come.
        if (out_fd_ < 0)
            return false;
        // poll() reports a hang-up without being asked, so the end of the output wakes it as well,
        // and the read below then returns 0.
        pollfd p{out_fd_, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0)
            return false;
        char b[4096];
        const ssize_t n = read(out_fd_, b, sizeof b);
        if (n <= 0) {
            close(out_fd_);
            // Marks the output as ended: the destructor does not close the descriptor again, and
            // finish() sees that the child stopped writing by itself.
            out_fd_ = -1;
            return false;
        }
        out_.append(b, static_cast<size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int out_fd_ = -1;
    // Set by finish() and kill_now() once waitpid() has collected the child.
    bool reaped_ = false;
    // Only grows. The searches of wait_for() and of the cases run over the whole of it.
    std::string out_;
};

struct service {
    std::unique_ptr<child> proc;
    std::string address;
    explicit service(std::vector<std::string> args)
    {
        // Port 0 lets the kernel choose a free port, so cases running side by side do not collide.
        // The caller's own options follow these.
        args.insert(args.begin(), {TOVARIN_RELM_STANDIN, "--port", "0"});
        proc = std::make_unique<child>(args, std::vector<std::pair<std::string, std::string>>{});
        const std::string key = "listening on ";
        if (proc->wait_for(key, 5000) && proc->wait_for("\n", 5000)) {
            // The address is what stands between the key and the end of that line.
            const size_t at = proc->out().find(key) + key.size();
            address = proc->out().substr(at, proc->out().find('\n', at) - at);
        }
    }
};

// Starts a scripted peer and returns without waiting for it. Server, online ID and P2P port reach
// it through the environment, role and mode as arguments.
std::unique_ptr<child> peer(const service& svc, const char* role, const char* mode, const char* id,
                            const char* p2p_port)
{
    return std::make_unique<child>(
        std::vector<std::string>{TOVARIN_RELM_PEER, role, mode},
        std::vector<std::pair<std::string, std::string>>{
            {"PS3_NET_ONLINE", "1"}, {"RELM_SERVER", svc.address}, {"PS3_NP_ONLINE_ID", id},
            {"PS3_NET_P2P_PORT", p2p_port}});
}

// The counterpart of peer() for the helper that plays through the Matching2 libraries. Its last
// argument picks the clock, and "fast" is for the case that has to sit out the relay's silent
// seconds.
std::unique_ptr<child> m2_peer(const service& svc, const char* role, const char* id, const char* p2p_port,
                               const char* clock = "real")
{
    return std::make_unique<child>(
        std::vector<std::string>{TOVARIN_M2_PEER, role, clock},
        std::vector<std::pair<std::string, std::string>>{{"PS3_NET_ONLINE", "1"},
                                                         {"RELM_SERVER", svc.address},
                                                         {"PS3_NP_ONLINE_ID", id},
                                                         {"PS3_NET_P2P_PORT", p2p_port},
                                                         {"PS3_NP_SIGNALING_DELAY_MS", "0"}});
}

// Free UDP ports for the two peers: the kernel's choice, released again.
std::pair<std::string, std::string> two_ports()
{
    std::string ports[2];
    int socks[2];
    // Both sockets stay open until both ports are known. If the first were closed early, the
    // kernel could hand out its port a second time.
    for (int i = 0; i < 2; ++i) {
        socks[i] = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port in `sa` is still 0 here, which asks the kernel to choose one. getsockname()
        // then writes the choice back in network byte order.
        bind(socks[i], reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        socklen_t len = sizeof sa;
        getsockname(socks[i], reinterpret_cast<sockaddr*>(&sa), &len);
        ports[i] = std::to_string(ntohs(sa.sin_port));
    }
    close(socks[0]);
    close(socks[1]);
    return {ports[0], ports[1]};
}

TEST(RelmTwoProcess, TheStandInWarnsThatLoginsAreUnauthenticatedAndBindsLoopback)
{
    service svc({});
    // Nothing more is read here, so the warning has to be in what the constructor collected while
    // it waited for the address.
    EXPECT_NE(svc.proc->out().find("[relm_standin] logins are unauthenticated"), std::string::npos)
        << svc.proc->out();
    // rfind() with position 0 can only match at the very start, so this is a test for a prefix.
    EXPECT_EQ(svc.address.rfind("127.0.0.1:", 0), 0u) << svc.address;
}

TEST(RelmTwoProcess, DirectDatagramsTravelBothWays)
{
    service svc({});
    ASSERT_FALSE(svc.address.empty());
    const auto [a, b] = two_ports();
    auto host = peer(svc, "host", "datagrams", "Hostie", a.c_str());
    // The guest is started only once the host is in the room, so that there is a room for it to
    // find.
    ASSERT_TRUE(host->wait_for("in room", 5000)) << host->out();
    auto guest = peer(svc, "guest", "datagrams", "Guesty", b.c_str());
    // While the guest is waited for, the host's output stays in its pipe. The next line reads it,
    // so out() is complete for both by the time it is searched.
    EXPECT_EQ(guest->finish(8000), 0) << guest->out();
    EXPECT_EQ(host->finish(8000), 0) << host->out();
    EXPECT_NE(host->out().find("[peer] datagram \"hello from Guesty\""), std::string::npos) << host->out();
    EXPECT_NE(guest->out().find("[peer] datagram \"hello from Hostie\""), std::string::npos) << guest->out();
    // On loopback the direct path works, so a relay line here would mean the fallback came in
    // without need.
    EXPECT_EQ(host->out().find("through the relay"), std::string::npos) << host->out();
}

TEST(RelmTwoProcess, ABlackHoleAddressFallsBackToTheRelay)
{
    service svc({"--black-hole"});
    ASSERT_FALSE(svc.address.empty());
    const auto [a, b] = two_ports();
    auto host = peer(svc, "host", "datagrams", "Hostie", a.c_str());
    ASSERT_TRUE(host->wait_for("in room", 5000)) << host->out();
    auto guest = peer(svc, "guest", "datagrams", "Guesty", b.c_str());
    EXPECT_EQ(guest->finish(8000), 0) << guest->out();
    EXPECT_EQ(host->finish(8000), 0) << host->out();
    // Cut off before the port, since each side names the other's. The address is from a block
    // reserved for documentation, so no real host answers there.
    const std::string fallback = "[relm] nothing direct from 192.0.2.1:";
    EXPECT_NE(host->out().find(fallback), std::string::npos) << host->out();
    EXPECT_NE(guest->out().find(fallback), std::string::npos) << guest->out();
    // The greetings must arrive in spite of the dead address, which shows that the relay carried
    // them and was not merely announced.
    EXPECT_NE(host->out().find("[peer] datagram \"hello from Guesty\""), std::string::npos) << host->out();
    EXPECT_NE(guest->out().find("[peer] datagram \"hello from Hostie\""), std::string::npos) << guest->out();
}

TEST(RelmTwoProcess, ARelayedStreamCarriesBytesBothWays)
{
    service svc({"--hints"});
    ASSERT_FALSE(svc.address.empty());
    const auto [a, b] = two_ports();
    auto host = peer(svc, "host", "stream", "Hostie", a.c_str());
    ASSERT_TRUE(host->wait_for("in room", 5000)) << host->out();
    auto guest = peer(svc, "guest", "stream", "Guesty", b.c_str());
    EXPECT_EQ(guest->finish(8000), 0) << guest->out();
    EXPECT_EQ(host->finish(8000), 0) << host->out();
    // Without this line the bytes below could have come over a direct connection and the case
    // would still pass.
    EXPECT_NE(host->out().find("through the relay: open"), std::string::npos) << host->out();
    // "ping" arriving at the host and "pong" at the guest cover one direction each.
    EXPECT_NE(host->out().find("[peer] stream got \"ping\""), std::string::npos) << host->out();
    EXPECT_NE(guest->out().find("[peer] stream got \"pong\""), std::string::npos) << guest->out();
}

// Create, search, join, Established with no delay and the member's P2P
// address, three datagrams each way between the guest P2P sockets, room
// messages both ways, room data, kick and leave.
TEST(RelmTwoProcess, TwoPlayersMeetInAMatching2Room)
{
    service svc({});
    ASSERT_FALSE(svc.address.empty());
    const auto [a, b] = two_ports();
    auto host = m2_peer(svc, "host", "Hostie", a.c_str());
    ASSERT_TRUE(host->wait_for("[peer] in room", 5000)) << host->out();
    auto guest = m2_peer(svc, "guest", "Guesty", b.c_str());
    EXPECT_EQ(guest->finish(10000), 0) << guest->out();
    EXPECT_EQ(host->finish(10000), 0) << host->out();
    const std::string& h = host->out();
    const std::string& g = guest->out();
    // Each line is looked for on its own, so their order is not checked. The newline at the end
    // matters: without it port 4000 would also match 40001.
    for (const std::string& line : std::vector<std::string>{"[sceNpMatching2] request 1: event 0x0101\n",
                                                            "[peer] member joined\n", "[peer] Established\n", "[peer] Guesty at 127.0.0.1:" + b + "\n",
          "[peer] P2P datagram 1 from Guesty via 127.0.0.1:" + b + "\n",
          "[peer] P2P datagram 2 from Guesty via 127.0.0.1:" + b + "\n",
          "[peer] P2P datagram 3 from Guesty via 127.0.0.1:" + b + "\n",
          "[peer] message from Guesty: hello host\n", "[peer] room data: 1 internal attributes\n",
          "[peer] member left\n", "[peer] Dead\n", "[peer] left with 0x00000000\n"})
        EXPECT_NE(h.find(line), std::string::npos) << line << h;
    // The guest must name the host's port `a`, just as the host names `b` above, so a mix-up of
    // the two addresses shows.
    for (const std::string& line : std::vector<std::string>{"[peer] joined\n", "[peer] Established\n", "[peer] Hostie at 127.0.0.1:" + a + "\n",
          "[peer] P2P datagram 1 from Hostie via 127.0.0.1:" + a + "\n",
          "[peer] P2P datagram 2 from Hostie via 127.0.0.1:" + a + "\n",
          "[peer] P2P datagram 3 from Hostie via 127.0.0.1:" + a + "\n",
          "[peer] message from Hostie: hello guest\n", "[peer] removed\n", "[peer] Dead\n"})
        EXPECT_NE(g.find(line), std::string::npos) << line << g;
    EXPECT_NE(g.find("[sceNpMatching2] SearchRoom: 1 of 1 rooms match, 1 listed\n"), std::string::npos) << g;
    // Datagrams that went over the relay would satisfy the lists above too, so its log line must
    // be absent on both sides.
    EXPECT_EQ(h.find("through the relay"), std::string::npos) << h;
    EXPECT_EQ(g.find("through the relay"), std::string::npos) << g;
}

// The same room where every member record names an address that never
// answers: each side's relay client relays the other's datagrams once three
// silent seconds passed (on a clock a hundred times real time), and the three
// datagrams each way still arrive, seen from the member's address.
TEST(RelmTwoProcess, TwoPlayersInAMatching2RoomTradeDatagramsThroughTheRelay)
{
    service svc({"--black-hole"});
    ASSERT_FALSE(svc.address.empty());
    const auto [a, b] = two_ports();
    auto host = m2_peer(svc, "host", "Hostie", a.c_str(), "fast");
    ASSERT_TRUE(host->wait_for("[peer] in room", 5000)) << host->out();
    auto guest = m2_peer(svc, "guest", "Guesty", b.c_str(), "fast");
    EXPECT_EQ(guest->finish(10000), 0) << guest->out();
    EXPECT_EQ(host->finish(10000), 0) << host->out();
    // Pairs each side's output with the port and name of the other. The outputs go in as pointers,
    // so the tuples do not copy them.
    for (const auto& [out, port, other] :
         {std::tuple{&host->out(), b, "Guesty"}, std::tuple{&guest->out(), a, "Hostie"}}) {
        // The address of the member record and not the relay server's: the receiver has to see a
        // relayed datagram as if it came straight from the member.
        const std::string seen = "192.0.2.1:" + port + "\n";
        // The elements of a braced list in a range-for must share one type, which is why the lines
        // that begin with a literal are made std::string by hand.
        for (const std::string& line :
             {"[relm] nothing direct from 192.0.2.1:" + port + "; its datagrams go through the relay\n",
              std::string("[peer] ") + other + " at " + seen,
              std::string("[peer] P2P datagram 1 from ") + other + " via " + seen,
              std::string("[peer] P2P datagram 2 from ") + other + " via " + seen,
              std::string("[peer] P2P datagram 3 from ") + other + " via " + seen})
            EXPECT_NE(out->find(line), std::string::npos) << line << *out;
    }
}

TEST(RelmTwoProcess, AKilledServerEndsTheConnection)
{
    service svc({});
    ASSERT_FALSE(svc.address.empty());
    const auto [a, b] = two_ports();
    auto host = peer(svc, "host", "wait", "Hostie", a.c_str());
    ASSERT_TRUE(host->wait_for("in room", 5000)) << host->out();
    // The host is in the room by now, so it loses a working connection and not one it is still
    // setting up.
    svc.proc->kill_now();
    // Exit code 0 shows that the host noticed the loss and ended by itself. Had finish() been
    // forced to kill it, this would be -1.
    EXPECT_EQ(host->finish(8000), 0) << host->out();
    EXPECT_NE(host->out().find("[relm] connection lost\n"), std::string::npos) << host->out();
}

} // namespace
