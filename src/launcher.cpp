/*
 * Carries the start from the command line to the title's exit code in launcher_main, a straight
 * sequence that returns at the first step that fails. Paths are made absolute early because the
 * working directory later moves to the build folder, and output is redirected before the game
 * files are checked, so those errors reach the log file. The ELF and title ID are verified before
 * folders are created for the title's data, and the environment is filled before the boot hooks
 * are installed. Window settings gather in s_launcher, which the accessors expose.
 */
#include "src/launcher.h"

#include "runtime/d3d12/d3d12_backend.h"
#include "runtime/host/host_console.h"
#include "runtime/host/host_env.h"
#include "runtime/host/host_state.h"
#include "runtime/ppu/diag/ppu_hang.h"
#include "runtime/ppu/ppu_process.h"
#include "runtime/vm/vm.h"
#include "runtime/sysutil/cell_game_identity.h"
#include "src/boot_hooks.h"
#include "src/boot_stages.h"
#include "src/cli.h"
#include "src/launcher_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

struct launcher_state {
    int32_t window_w = 1280;
    int32_t window_h = 720;
    bool window_hidden = false;
    std::string window_title;
};

// Has no lock: launcher_main finishes writing it before it starts the frame clock.
launcher_state s_launcher;

void launcher_window_reset()
{
    s_launcher = launcher_state{};
}

HOST_STATE_UNIT(launcher_window, host_floor::launcher, launcher_window_reset);

constexpr const char* kVersionText = "tovarin-port 0.1 (corvane 0.19.0)";
constexpr const char* kTitleId = "NPWZ37012";
constexpr int kMaxShaderCachePath = 260;

// Reads the whole ELF once; the same bytes are checked and later loaded.
bool read_elf(const std::string& path, std::vector<uint8_t>& out)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    bool ok = true;
    uint8_t block[65536];
    for (;;) {
        size_t n = std::fread(block, 1, sizeof block, f);
        out.insert(out.end(), block, block + n);
        // A short read means end of file or an error, and ferror tells them apart. A file of
        // exactly 65536 bytes takes a second read that returns 0.
        if (n < sizeof block) {
            ok = !std::ferror(f);
            break;
        }
    }
    std::fclose(f);
    return ok;
}

std::string error_text(const std::error_code& ec)
{
    return ec.message();
}

bool is_directory(const std::string& p)
{
    std::error_code ec;
    return std::filesystem::is_directory(p, ec);
}

// Creates a folder with all its parents; true when it exists afterwards.
bool create_folder(const std::string& p, std::string* why)
{
    std::error_code ec;
    std::filesystem::create_directories(p, ec);
    // An error alone does not decide: if the folder is there anyway, the call counts as a success.
    if (ec && !is_directory(p)) {
        if (why)
            *why = error_text(ec);
        return false;
    }
    // Covers the case where no error was reported but the path is not a folder, for example an
    // ordinary file of that name. ec holds no text then, so the reason is supplied here.
    if (!is_directory(p)) {
        if (why)
            *why = std::strerror(ENOTDIR);
        return false;
    }
    return true;
}

} // namespace

int32_t launcher_window_width() { return s_launcher.window_w; }
int32_t launcher_window_height() { return s_launcher.window_h; }
bool launcher_window_hidden() { return s_launcher.window_hidden; }
const std::string& launcher_window_title() { return s_launcher.window_title; }

void make_dirs(const std::string& path)
{
    // Starts at 1 so that a leading slash does not yield an empty name. "/a/b" creates "/a" here
    // and "/a/b" after the loop.
    for (size_t i = 1; i < path.size(); ++i) {
        if (path[i] == '/' || path[i] == '\\') {
            std::error_code ec;
            std::filesystem::create_directory(path.substr(0, i), ec);
        }
    }
    if (!path.empty()) {
        std::error_code ec;
        std::filesystem::create_directory(path, ec);
    }
}

bool redirect_log(const std::string& path)
{
    // A path without a slash has no folder to create, and the file opens in the working directory.
    size_t slash = path.rfind('/');
    if (slash != std::string::npos)
        make_dirs(path.substr(0, slash));
    // Flushed first so that text already buffered goes to the old destination and not into the new
    // file.
    host_log_flush(host_log_stream::out);
    host_log_flush(host_log_stream::err);
    // A failed freopen has already closed stdout, so the caller can report the failure only on
    // standard error.
    if (!std::freopen(path.c_str(), "w", stdout))
        return false;
    // Must follow the freopen, because standard error is attached to whatever stdout refers to at
    // this moment.
    return host_redirect_stderr_to_stdout();
}

bool configure_windows_profile(const std::string& build_dir)
{
    const std::string profile = build_dir + "/cache/profile";
    const std::string local = profile + "/AppData/Local";
    const std::string locallow = profile + "/AppData/LocalLow";
    const std::string roaming = profile + "/AppData/Roaming";
    const std::string temp = profile + "/Temp";
    // Only the leaf folders are listed; create_folder makes the profile folder and AppData on the
    // way.
    for (const std::string* dir : {&local, &locallow, &roaming, &temp}) {
        std::string why;
        if (!create_folder(*dir, &why)) {
            host_log_raw(host_log_stream::err,
                         "error: cannot create the Windows cache folder under %s (%s)\n", build_dir.c_str(),
                         why.c_str());
            return false;
        }
    }
    // The profile variables, and their Linux counterparts: per-user caches and
    // temporary files of system components (driver shader caches, audio and
    // input libraries) then land under the build folder too.
    const std::pair<const char*, const std::string*> vars[] = {
        {"USERPROFILE", &profile}, {"LOCALAPPDATA", &local}, {"APPDATA", &roaming}, {"TEMP", &temp},
        {"TMP", &temp},            {"XDG_CACHE_HOME", &local}, {"TMPDIR", &temp},
    };
    // The table holds pointers to the strings above, which live until the function returns. The
    // first failure stops the loop and leaves the earlier variables set.
    for (const auto& [name, value] : vars) {
        if (host_setenv(name, value->c_str()) != 0) {
            host_log_raw(host_log_stream::err,
                         "error: cannot configure the Windows cache paths under %s\n", build_dir.c_str());
            return false;
        }
    }
    return true;
}

void keep_explorer_message_open(int argc)
{
    // All three conditions are needed: with arguments, piped input or a shared console, waiting
    // for a key would block a script or a shell.
    if (argc != 1 || !host_stdin_is_terminal() || !host_console_owned_by_process())
        return;
    host_log_raw(host_log_stream::err, "Press Enter to close.\n");
    host_log_flush(host_log_stream::err);
    (void)std::getchar();
}

int launcher_main(int argc, char** argv)
{
    // Steps 1-2: static constructors have run; the options start at their defaults.
    CliOptions opt;
    std::string err;
    // Parsed before any folder or stream is touched, so a bad option, --help and --version have no
    // side effects on disk.
    if (!cli_parse(argc, argv, opt, err)) {
        host_log_raw(host_log_stream::err, "error: %s\nRun with --help for the option list.\n", err.c_str());
        return 2;
    }
    if (opt.help) {
        host_log_raw(host_log_stream::out, "%s", cli_help_text());
        return 0;
    }
    if (opt.version) {
        host_log_raw(host_log_stream::out, "%s\n", kVersionText);
        return 0;
    }

    // argv[0] may be missing, so argc is checked before it is read.
    std::string exe_dir = cli_exe_dir(argc > 0 ? argv[0] : nullptr);
    if (!make_absolute(exe_dir))
        return 1;

    ResolvedPaths paths;
    cli_resolve(opt, exe_dir, paths);
    // These must be absolute before current_path is called further down; a relative one would
    // afterwards point below the build folder.
    for (std::string* p : {&paths.build_dir, &paths.elf, &paths.game_root, &paths.hdd0, &paths.hdd1, &paths.savedata,
                           &paths.log_dir, &paths.log_file, &paths.audio_wav, &paths.tex_dump, &paths.tex_replace}) {
        if (!make_absolute(*p))
            return 1;
    }
    // "0" is a setting and not a folder name, so it must reach the environment unchanged; made
    // absolute, it would become a path ending in "/0".
    if (paths.shader_cache != "0" && !make_absolute(paths.shader_cache))
        return 1;

    std::string dev_flash;
    if (!resolve_firmware(dev_flash, opt, paths.build_dir))
        return 1;

    // From here on messages go to the log file; errors from the steps above still go to the
    // original streams.
    if (!paths.log_file.empty() && !redirect_log(paths.log_file)) {
        host_log_raw(host_log_stream::err, "error: cannot redirect output to %s\n", paths.log_file.c_str());
        return 1;
    }

    std::string sfo = find_game_files(opt, paths);
    if (sfo.empty()) {
        host_log_raw(host_log_stream::err,
                     "Game files not found.\nPut PARAM.SFO and USRDIR/EBOOT.elf for this build's game profile in:\n"
                     "  %s\nUse --game-dir or --elf to select another location.\nELF path checked: %s\n",
                     paths.game_root.c_str(), paths.elf.c_str());
        keep_explorer_message_open(argc);
        return 1;
    }

    launcher_elf_image elf;
    elf.path = paths.elf;
    // The bytes are checked in memory, and boot_load_elf later gets this same buffer. An empty
    // file passes read_elf but fails the size comparison.
    if (!read_elf(elf.path, elf.bytes) || !matches_target_elf(elf.bytes.data(), elf.bytes.size())) {
        host_log_raw(host_log_stream::err,
                     "Unsupported or unreadable EBOOT.elf at %s. Use the decrypted %s ELF for this build.\n",
                     elf.path.c_str(), "official 1.03");
        keep_explorer_message_open(argc);
        return 1;
    }

    std::setvbuf(stdout, nullptr, _IONBF, 0);

    if (cellGame_init_from_paramsfo(sfo.c_str()) != 0) {
        host_log_raw(host_log_stream::err,
                     "Game files are incomplete: could not read TITLE_ID from %s.\n", sfo.c_str());
        keep_explorer_message_open(argc);
        return 1;
    }
    // The ELF check says nothing about PARAM.SFO, so the title ID is compared separately; this
    // needs the SFO to have been read just above.
    if (std::strcmp(cellGame_get_title_id(), kTitleId) != 0) {
        host_log_raw(host_log_stream::err,
                     "Unsupported title ID in %s. Use the US NPWZ37012 game files.\n", sfo.c_str());
        keep_explorer_message_open(argc);
        return 1;
    }
    // A title given by the user wins over the one from PARAM.SFO.
    s_launcher.window_title = !paths.title.empty() ? paths.title : std::string(cellGame_get_title());

    {
        std::error_code ec;
        std::filesystem::current_path(paths.build_dir, ec);
        if (ec) {
            host_log_raw(host_log_stream::err,
                         "error: cannot use the build folder %s (%s)\n", paths.build_dir.c_str(),
                         error_text(ec).c_str());
            return 1;
        }
    }

    if (!paths.audio_wav.empty()) {
        std::filesystem::path wav(paths.audio_wav);
        // A path ending in a slash, such as "/tmp/out/", has an empty filename; an existing folder
        // without the slash is caught by the second test.
        if (wav.filename().empty() || is_directory(paths.audio_wav)) {
            host_log_raw(host_log_stream::err,
                         "error: audio WAV destination must name a file: %s\n", paths.audio_wav.c_str());
            return 1;
        }
        std::string parent = wav.parent_path().generic_string();
        std::string why;
        // A bare file name has no parent, and then there is nothing to create.
        if (!parent.empty() && !create_folder(parent, &why)) {
            host_log_raw(host_log_stream::err, "error: cannot create the audio WAV directory for %s (%s)\n",
                         paths.audio_wav.c_str(), why.c_str());
            return 1;
        }
    }

    // The limit is exclusive: 259 bytes pass, 260 are refused. The check covers a default path as
    // well as one given as an option.
    if (paths.shader_cache.size() >= kMaxShaderCachePath) {
        host_log_raw(host_log_stream::err,
                     "error: D3D12 shader cache path must be shorter than %d bytes.\n", kMaxShaderCachePath);
        return 1;
    }
    // The folder is created here only for a cache path given as an option, and not when the cache
    // is set to "0".
    if (!opt.rsx_shader_cache.empty() && paths.shader_cache != "0") {
        std::string why;
        if (!create_folder(paths.shader_cache, &why)) {
            host_log_raw(host_log_stream::err, "error: cannot create D3D12 shader cache directory %s (%s)\n",
                         paths.shader_cache.c_str(), why.c_str());
            return 1;
        }
    }

    if (!configure_windows_profile(paths.build_dir))
        return 1;
    for (const std::string* p : {&paths.hdd0, &paths.hdd1, &paths.savedata, &paths.log_dir})
        make_dirs(*p);
    ppu_diag_set_log_dir(paths.log_dir.c_str());

    // Under this launcher the camera is absent and HTTP runs offline, whatever
    // the user's environment says.
    const std::string verbose = std::to_string(paths.verbose);
    // The table stores raw pointers, which is why the number's text is kept in the named string
    // verbose; a temporary would be gone before the loop runs.
    const std::pair<const char*, const char*> exports[] = {
        {"PS3_VFS_ROOT", paths.game_root.c_str()},   {"PS3_HDD0_ROOT", paths.hdd0.c_str()},
        {"PS3_HDD1_ROOT", paths.hdd1.c_str()},       {"PS3_SAVEDATA_ROOT", paths.savedata.c_str()},
        {"PS3_GAMEDATA_ROOT", paths.savedata.c_str()}, {"PS3_DEV_FLASH", dev_flash.c_str()},
        {"PS3_CAMERA", "0"},                         {"PS3_HTTP_OFFLINE", "1"},
        {"PS3_VERBOSE", verbose.c_str()},
    };
    // cli_setenv replaces values the user had set, so for these names the launcher's choice wins.
    // This differs from cli_apply_tuning, which leaves a variable alone when its option is empty
    // or negative.
    for (const auto& [name, value] : exports)
        cli_setenv(name, value);
    cli_apply_tuning(opt, paths);

    if (paths.verbose > 0)
        host_log(k_log_boot, "Verbose runtime logging enabled (PS3_VERBOSE=%d)\n", paths.verbose);

    // Zero means no size was asked for, and the defaults of 1280 by 720 stay. Width and height are
    // independent, so setting one leaves the other at its default.
    if (opt.width != 0)
        s_launcher.window_w = opt.width;
    if (opt.height != 0)
        s_launcher.window_h = opt.height;
    s_launcher.window_hidden = opt.hidden != 0;
    rsx_d3d12_frontend_get().set_window_mode(opt.fullscreen, opt.hidden);

    // The 1 ms timer resolution the title's sleeps rely on is Linux's default:
    // timers wake within the thread's timer slack (50 us), so nothing is raised.

    host_log_raw(host_log_stream::out, "=== corvane game runner ===\n");
    boot_install_hooks();
    // Guest memory has to be reserved before boot_load_elf, which needs somewhere to place the
    // program.
    if (!alloc_guest_vm()) {
        host_log_raw(host_log_stream::err, "ERROR: could not allocate the guest address space\n");
        return 1;
    }

    const uint32_t entry_opd = boot_load_elf(elf);
    // An entry of 0 stands for a failed load, so it must not be passed on to boot_run_entry.
    if (entry_opd == 0) {
        host_log_raw(host_log_stream::err, "ERROR: could not load %s\n", elf.path.c_str());
        keep_explorer_message_open(argc);
        return 1;
    }
    // The image is no longer needed once loaded. clear() alone would keep the capacity;
    // shrink_to_fit asks for it to be given back before the title runs.
    elf.bytes.clear();
    elf.bytes.shrink_to_fit();

    // The pointer belongs to paths, which lives until boot_run_entry has returned.
    ppu_vfs_root = paths.game_root.c_str();
    host_log(k_log_boot, "VFS root: %s\n", paths.game_root.c_str());
    host_log(k_log_boot,
             "hdd0: %s\n[boot] hdd1: %s\n[boot] savedata: %s\n", paths.hdd0.c_str(), paths.hdd1.c_str(),
             paths.savedata.c_str());

    boot_register_handlers();
    // The window size, title and hidden flag must be final by this point, since the clock thread
    // may read them from now on.
    boot_start_frame_clock(opt.exit_after);
    return boot_run_entry(entry_opd);
}
