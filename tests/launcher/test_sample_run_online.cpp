// The README's online run of the sample title (./run.sh --online): our stand-in
// relay service on a free loopback port and two launchers with PS3_NET_ONLINE
// and RELM_SERVER, one as TovarinHost and one as TovarinGuest, each in a build
// folder of its own on a P2P port of its own; each one's standard output
// matches its online golden text (with the build folder written as <build>,
// the loopback ports the host hands out as <port>, and without the network
// libraries' trace lines, which the pumping thread writes among the title's
// as timing has it). A second pair meets through a stand-in whose member
// records name an address nothing answers from: the datagrams go through the
// relay, and still arrive.
#include "samples/sample_title.h"
#include "tests/kit/subprocess.h"
#include "tests/kit/temp_dir.h"
#include "tools/relm_standin/relm_standin.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>
#include <string>
#include <string_view>
#include <thread>

namespace fs = std::filesystem;

namespace {

std::string read_file(const std::string& p)
{
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string replace_all(std::string s, const std::string& from, const std::string& to)
{
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// The renderer's bind_texture lines fall among the title's by timing; the
// offline golden test pins them.
std::string without_bind_lines(const std::string& out)
{
    std::string rest;
    for (size_t at = 0; at < out.size();) {
        size_t end = out.find('\n', at);
        end = end == std::string::npos ? out.size() : end + 1;
        const std::string line = out.substr(at, end - at);
        if (line.rfind("[D3D12] bind_texture(", 0) != 0)
            rest += line;
        at = end;
    }
    return rest;
}

// The socket layer's bind and connect lines and the relay client's connected
// line name the loopback ports the host handed out; they are written as <port>.
std::string without_ports(const std::string& out)
{
    static const std::regex port(R"((\[sys_net\] (bind|connect)\(\d+, [0-9.]+:|\[relm\] connected to [0-9.]+:)\d+)");
    // Which player signs in first (and so its user number) and the P2P ports
    // the test picked.
    static const std::regex user(R"(, user \d+, seen from ([0-9.]+), p2p port \d+)");
    return std::regex_replace(std::regex_replace(out, port, "$1<port>"), user, ", user <n>, seen from $1, p2p port <port>");
}

// The trace lines of Matching2, Signaling and the relay client's P2P routing,
// which the pumping thread writes among the title's lines as timing has it
// (and a search may come before the room exists, as often as timing has it).
std::string without_network_traces(const std::string& out)
{
    static const char* const k_families[] = {"[sceNpMatching2] ->", "[sceNpMatching2] request ",
                                             "[sceNpMatching2] room ", "[sceNpMatching2] created room",
                                             "[sceNpMatching2] joined room", "[sceNpMatching2] SearchRoom:",
                                             "[sceNpSignaling] conn ", "[relm] P2P socket seen",
                                             "[relm] nothing direct from "};
    std::string rest;
    for (size_t at = 0; at < out.size();) {
        size_t end = out.find('\n', at);
        end = end == std::string::npos ? out.size() : end + 1;
        const std::string line = out.substr(at, end - at);
        bool trace = false;
        for (const char* f : k_families)
            trace = trace || line.rfind(f, 0) == 0;
        if (!trace)
            rest += line;
        at = end;
    }
    return rest;
}

// True when nothing holds `port` (the launchers bind any address), as UDP or as TCP.
bool port_free(uint16_t port)
{
    for (const int type : {SOCK_DGRAM, SOCK_STREAM}) {
        const int fd = ::socket(AF_INET, type, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_ANY);
        sa.sin_port = htons(port);
        const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
        if (fd >= 0)
            ::close(fd);
        if (!ok)
            return false;
    }
    return true;
}

// Two free ports for the players' P2P sockets, below the kernel's range of
// ports it hands out itself: the launchers bind them only at their rooms
// scene, and a port the kernel chose and the test released could meanwhile
// be handed to any other socket of the suite.
std::pair<std::string, std::string> two_p2p_ports()
{
    uint16_t low = 32768;
    if (std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range"); range) {
        unsigned first = 0;
        if (range >> first && first > 12000 && first <= 65535)
            low = static_cast<uint16_t>(first);
    }
    std::mt19937 pick(std::random_device{}());
    std::uniform_int_distribution<unsigned> in(low - 12000u, low - 2u);
    uint16_t port = 0;
    for (int tries = 0; tries < 1000; ++tries) {
        port = static_cast<uint16_t>(in(pick));
        if (port_free(port) && port_free(static_cast<uint16_t>(port + 1)))
            break;
    }
    return {std::to_string(port), std::to_string(port + 1)};
}

// The stand-in served on a thread of its own until destroyed.
class standin_service {
public:
    explicit standin_service(bool black_hole = false)
    {
        relm_standin_options opt;
        opt.bind = host_sockaddr4_loopback(0);
        opt.black_hole = black_hole;
        if (server_.start(opt))
            port_ = server_.port();
        thread_ = std::thread([this] {
            while (!stop_.load(std::memory_order_acquire))
                server_.step(20);
        });
    }
    ~standin_service()
    {
        stop_.store(true, std::memory_order_release);
        thread_.join();
    }
    uint16_t port() const { return port_; }

private:
    relm_standin server_;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct player_run {
    subprocess_result result;
    std::string build;
};

// One launcher per player, both at once, each in its own build folder and on
// its own P2P port.
void run_pair(const standin_service& standin, const std::string& root, player_run* host, player_run* guest)
{
    const auto [host_port, guest_port] = two_p2p_ports();
    auto start = [&](const std::string& name, const std::string& p2p, player_run* out) {
        out->build = root + "/" + name;
        fs::create_directories(out->build + "/game");
        fs::copy(std::string(TOVARIN_BIN_DIR) + "/game", out->build + "/game", fs::copy_options::recursive);
        fs::create_directories(out->build + "/dev_flash");
        fs::copy(std::string(TOVARIN_BIN_DIR) + "/dev_flash", out->build + "/dev_flash", fs::copy_options::recursive);
        subprocess_options opt;
        opt.set_env = {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", out->build + "/audio.raw"},
                       {"AUDIO_WAV", out->build + "/mix.wav"}, {"PS3_LANG", "fr"}, {"TZ", "UTC"},
                       {"PS3_NET_ONLINE", "1"}, {"RELM_SERVER", "127.0.0.1:" + std::to_string(standin.port())},
                       {"PS3_NP_ONLINE_ID", name}, {"PS3_NET_P2P_PORT", p2p}};
        for (const char* v : {"MSGDIALOG_ANSWER", "MSGDIALOG_NOBUTTON_WAITS", "PS3_DISCGAME_BOOT", "PS3_VFS_ROOT",
                              "PS3_HDD0_ROOT", "PS3_HDD1_ROOT", "PS3_SAVEDATA_ROOT", "PS3_GAMEDATA_ROOT",
                              "PS3_DEV_FLASH", "PS3_TITLE", "PS3_VERBOSE", "PS3_ARGV", "PS3_BOOT_PATH", "RT_EXIT_TRACE",
                              "PS3_NO_AUDIO", "PS3_MUTE", "PS3_NP_SIGNALING_DELAY_MS"})
            opt.unset_env.push_back(v);
        out->result =
            run_subprocess({std::string(TOVARIN_BIN_DIR) + "/TovarinRecomp", "--build-dir", out->build}, opt);
    };
    std::thread other([&] { start("TovarinGuest", guest_port, guest); });
    start("TovarinHost", host_port, host);
    other.join();
}

// One line on how a player's run ended and the last line it printed: the
// tests' last message, so that the end of a log says which side stopped where.
std::string how_it_ended(const char* name, const player_run& p)
{
    std::string out = std::string(name) + ": ";
    if (p.result.timed_out) {
        out += "still running at its time limit, killed";
        if (const std::string stack = subprocess_main_stack(p.result); !stack.empty())
            out += ", its main thread in " + stack;
    } else if (p.result.signal) {
        out += "ended by signal " + std::to_string(p.result.signal);
    } else {
        out += "exit code " + std::to_string(p.result.exit_code);
    }
    std::string_view text = p.result.out;
    while (!text.empty() && text.back() == '\n')
        text.remove_suffix(1);
    const size_t from = text.rfind('\n');
    text = from == std::string_view::npos ? text : text.substr(from + 1);
    out += text.empty() ? ", nothing printed" : ", last line '" + std::string(text.substr(0, 160)) + "'";
    return out;
}

// When anything failed, says how both runs ended, last.
void say_how_they_ended(const player_run& host, const player_run& guest)
{
    if (::testing::Test::HasFailure())
        ADD_FAILURE() << how_it_ended("host", host) << "; " << how_it_ended("guest", guest);
}

std::string normalised(const player_run& p)
{
    return without_network_traces(without_ports(without_bind_lines(replace_all(p.result.out, p.build, "<build>"))));
}

TEST(SampleRun, TwoPlayersOnlineMatchTheirOnlineGoldenOutputs)
{
    standin_service standin;
    ASSERT_NE(standin.port(), 0) << "the stand-in could not listen on loopback";
    TempDir tmp;
    player_run host, guest;
    run_pair(standin, tmp.path(), &host, &guest);
    EXPECT_EQ(host.result.exit_code, kSampleExitCode) << host.result.err;
    EXPECT_EQ(guest.result.exit_code, kSampleExitCode) << guest.result.err;
    const std::string golden = std::string(TOVARIN_SOURCE_DIR) + "/tests/launcher/golden/";
    EXPECT_EQ(normalised(host), read_file(golden + "sample_run_online.txt"));
    EXPECT_EQ(normalised(guest), read_file(golden + "sample_run_online_guest.txt"));
    say_how_they_ended(host, guest);
}

// Member records that name an address nothing answers from: each player's
// relay client says the other's datagrams go through the relay, and the
// rooms scene still counts all three of them, from that address.
TEST(SampleRun, TwoPlayersOnlineTradeTheirDatagramsThroughTheRelay)
{
    standin_service standin(true);
    ASSERT_NE(standin.port(), 0) << "the stand-in could not listen on loopback";
    TempDir tmp;
    player_run host, guest;
    run_pair(standin, tmp.path(), &host, &guest);
    EXPECT_EQ(host.result.exit_code, kSampleExitCode) << host.result.err;
    EXPECT_EQ(guest.result.exit_code, kSampleExitCode) << guest.result.err;
    static const std::regex relay(R"(\[relm\] nothing direct from 192\.0\.2\.1:\d+; its datagrams go through the relay\n)");
    for (const player_run* p : {&host, &guest}) {
        EXPECT_TRUE(std::regex_search(p->result.out, relay)) << p->result.out;
        EXPECT_NE(p->result.out.find("[sample] rooms: 3 of 3 P2P datagrams from 192.0.2.1, and ours arrived\n"),
                  std::string::npos)
            << p->result.out;
    }
    say_how_they_ended(host, guest);
}

} // namespace
