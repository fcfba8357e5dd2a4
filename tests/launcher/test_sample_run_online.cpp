// The README's online run of the sample title (./run.sh --online): our stand-in
// relay service on a free loopback port, the launcher with PS3_NET_ONLINE,
// RELM_SERVER and PS3_NP_ONLINE_ID=TovarinHost; standard output matches the
// online golden text (with the build folder written as <build> and the
// loopback ports the host hands out as <port>).
#include "samples/sample_title.h"
#include "tests/kit/subprocess.h"
#include "tests/kit/temp_dir.h"
#include "tools/relm_standin/relm_standin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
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
    return std::regex_replace(out, port, "$1<port>");
}

// The stand-in served on a thread of its own until destroyed.
class standin_service {
public:
    standin_service()
    {
        relm_standin_options opt;
        opt.bind = host_sockaddr4_loopback(0);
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

TEST(SampleRun, BootsTheEntryOnlineAndMatchesTheOnlineGoldenOutput)
{
    standin_service standin;
    ASSERT_NE(standin.port(), 0) << "the stand-in could not listen on loopback";
    TempDir tmp;
    const std::string build = tmp.path() + "/build";
    fs::create_directories(build + "/game");
    fs::copy(std::string(TOVARIN_BIN_DIR) + "/game", build + "/game", fs::copy_options::recursive);
    fs::create_directories(build + "/dev_flash");
    fs::copy(std::string(TOVARIN_BIN_DIR) + "/dev_flash", build + "/dev_flash", fs::copy_options::recursive);

    subprocess_options opt;
    opt.set_env = {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", tmp.path() + "/audio.raw"},
                   {"AUDIO_WAV", tmp.path() + "/mix.wav"}, {"PS3_LANG", "fr"}, {"TZ", "UTC"}, {"PS3_NET_ONLINE", "1"},
                   {"RELM_SERVER", "127.0.0.1:" + std::to_string(standin.port())},
                   {"PS3_NP_ONLINE_ID", "TovarinHost"}};
    for (const char* v : {"MSGDIALOG_ANSWER", "MSGDIALOG_NOBUTTON_WAITS", "PS3_DISCGAME_BOOT", "PS3_VFS_ROOT",
                          "PS3_HDD0_ROOT", "PS3_HDD1_ROOT", "PS3_SAVEDATA_ROOT", "PS3_GAMEDATA_ROOT", "PS3_DEV_FLASH",
                          "PS3_TITLE", "PS3_VERBOSE", "PS3_ARGV", "PS3_BOOT_PATH", "RT_EXIT_TRACE", "PS3_NO_AUDIO",
                          "PS3_MUTE", "PS3_NET_P2P_PORT"})
        opt.unset_env.push_back(v);
    subprocess_result r = run_subprocess({std::string(TOVARIN_BIN_DIR) + "/TovarinRecomp", "--build-dir", build}, opt);
    EXPECT_EQ(r.exit_code, kSampleExitCode) << r.err;
    const std::string golden =
        read_file(std::string(TOVARIN_SOURCE_DIR) + "/tests/launcher/golden/sample_run_online.txt");
    EXPECT_EQ(without_ports(without_bind_lines(replace_all(r.out, build, "<build>"))), golden);
}

} // namespace
