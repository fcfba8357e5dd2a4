/*
 * Works out where the game, its storage and its logs live, from the parsed options, the
 * environment and the executable's folder. cli_resolve builds the first set of paths without
 * touching the disk, and find_game_files then tests that set and may move the ELF and the game
 * root to another layout. Text settings mostly go through pick, where an empty string counts as
 * not set at each level. The build folder has to be settled first because the defaults are formed
 * from it.
 */
#include "src/cli.h"

#include "runtime/host/host_log.h"
#include "runtime/host/host_module_path.h"
#include "runtime/host/host_switch.h"
#include "runtime/lv2/fs/lv2_fs_switches.h"
#include "runtime/ppu/ps3_log_verbose.h"
#include "runtime/rsx_shaders/rsx_switches.h"
#include "runtime/sysutil/cell_savedata.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace {

// The caption switch belongs to the launcher itself; the other switches read here are reached
// through functions of the subsystems that own them.
struct path_switches {
    host_switch title{"PS3_TITLE", host_switch_kind::text, host_floor::launcher, "",
                      "the window caption when --title is not given; default: the TITLE of PARAM.SFO"};
};
HOST_SWITCHES(path_switches) s_sw;

// The system's module path is refused at this length, as its fixed buffer was.
constexpr size_t kModulePathLimit = 520;

// Takes its argument by value and edits that copy. The later searches look for '/' alone, so paths
// must pass through here before they are cut.
std::string forward_slashes(std::string s)
{
    for (char& c : s) {
        if (c == '\\')
            c = '/';
    }
    return s;
}

// Set and not empty, as the environment holds it now.
bool live_nonempty(const host_switch& sw)
{
    const char* v = sw.live();
    return v && *v;
}

bool is_regular(const std::string& path)
{
    // The error_code form does not throw for file-system errors, so a missing or unreadable path
    // simply gives false.
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// The folder of an ELF at X/PS3_GAME/USRDIR/EBOOT.BIN: X ("." when the path is too short).
std::string game_root_of_bare_elf(const std::string& elf)
{
    std::string root = forward_slashes(elf);
    // Each pass drops one trailing part: D:/g/PS3_GAME/USRDIR/EBOOT.BIN ends as D:/g.
    // USRDIR/EBOOT.BIN has no slash left on the second pass and gives ".".
    for (int cut = 0; cut < 3; ++cut) {
        const size_t slash = root.rfind('/');
        if (slash == std::string::npos)
            return ".";
        root.resize(slash);
    }
    // X/PS3_GAME/... directly under the file-system root leaves nothing: the root itself.
    return root.empty() ? "/" : root;
}

}  // namespace

std::string cli_exe_dir_from(const std::string& module_path, const char* argv0)
{
    std::string path = module_path;
    // An unusable system answer falls back to argv0, and a null argv0 becomes an empty path, which
    // ends as "." below.
    if (path.empty() || path.size() >= kModulePathLimit)
        path = argv0 ? argv0 : "";
    path = forward_slashes(path);
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    // For /app the text before the slash is empty, so the root is returned explicitly.
    if (slash == 0)
        return "/";
    // C:/app.exe must give C:/ with its slash, because C: alone means the current folder of that
    // drive.
    if (slash == 2 && path[1] == ':')
        return path.substr(0, 3);
    return path.substr(0, slash);
}

std::string cli_exe_dir(const char* argv0)
{
    return cli_exe_dir_from(host_module_path(), argv0);
}

bool make_absolute(std::string& path)
{
    if (path.empty())
        return true;
    std::error_code ec;
    // The path need not exist for this to succeed. On failure the caller's string is left as it
    // was.
    std::filesystem::path abs = std::filesystem::absolute(std::filesystem::path(path), ec);
    if (ec) {
        host_log_raw(host_log_stream::err, "error: cannot resolve %s (%s)\n", path.c_str(), ec.message().c_str());
        return false;
    }
    path = abs.generic_string();
    return true;
}

// An option, else its switch as the environment holds it now, else the default.
std::string pick(const std::string& value, const host_switch& sw, const std::string& def)
{
    if (!value.empty())
        return value;
    const char* v = sw.live();
    if (v && *v)
        return v;
    return def;
}

void cli_resolve(const CliOptions& opt, const std::string& exe_dir, ResolvedPaths& out)
{
    out.build_dir = forward_slashes(!opt.build_dir.empty() ? opt.build_dir : exe_dir);
    // A reference to the field just filled, so out.build_dir must not be changed further down.
    const std::string& build = out.build_dir;

    std::string root = pick(opt.game_dir, lv2_fs_switch_ps3_vfs_root(), "");
    // Reached when neither the option nor the variable names a root. An ELF given with --elf does
    // not affect the root, which then becomes the game folder under the build folder.
    if (root.empty())
        root = opt.elf_positional && !opt.elf.empty() ? game_root_of_bare_elf(opt.elf) : build + "/game";
    out.game_root = forward_slashes(root);

    out.elf = !opt.elf.empty() ? opt.elf : out.game_root + "/USRDIR/EBOOT.elf";

    out.hdd0 = pick(opt.hdd0, lv2_fs_switch_ps3_hdd0_root(), build + "/hdd0");
    out.hdd1 = pick(opt.hdd1, lv2_fs_switch_ps3_hdd1_root(), build + "/hdd1");
    // The inner pick has an empty option value, so it goes straight to the second variable. The
    // order is option, savedata variable, gamedata variable, then the build folder.
    out.savedata = pick(opt.savedata, lv2_fs_switch_ps3_savedata_root(), pick("", sysutil_switch_ps3_gamedata_root(), build + "/savedata"));
    out.title = pick(opt.title, s_sw.title, "");
    out.log_dir = build + "/logs";

    out.audio_wav = forward_slashes(opt.audio_wav);
    out.tex_dump = forward_slashes(pick(opt.tex_dump, rsx_shaders_switch_tex_dump(), ""));
    out.tex_replace = forward_slashes(pick(opt.tex_replace, rsx_shaders_switch_tex_replace(), ""));

    out.shader_cache = pick(opt.rsx_shader_cache, rsx_shaders_switch_rsx_shader_cache(), build + "/shader_cache_d3d12");

    out.hdd0 = forward_slashes(out.hdd0);
    out.hdd1 = forward_slashes(out.hdd1);
    out.savedata = forward_slashes(out.savedata);

    // -1 means not given, so an explicit --verbose 0 overrides the variable.
    if (opt.verbose >= 0) {
        out.verbose = opt.verbose;
    } else if (live_nonempty(ppu_switch_ps3_verbose())) {
        // The leading number, as the runtime's own readers take it.
        const long long v = std::strtoll(ppu_switch_ps3_verbose().live(), nullptr, 10);
        // Clamped before narrowing, so 3000000000 becomes 2147483647 instead of wrapping. Text
        // without a leading number gives 0.
        out.verbose = v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
    } else {
        out.verbose = 0;
    }

    out.log_file.clear();
    if (!opt.log.empty()) {
        const std::string log = forward_slashes(opt.log);
        // A bare name goes in the log folder; anything with a folder part is used as given.
        const bool has_folder = log.find('/') != std::string::npos || (log.size() > 1 && log[1] == ':');
        out.log_file = has_folder ? log : out.log_dir + "/" + log;
    }
}

bool resolve_firmware(std::string& out, const CliOptions& opt, const std::string& build_dir)
{
    const std::string source = pick(opt.dev_flash, lv2_fs_switch_ps3_dev_flash(), "");
    if (source.empty()) {
        out = build_dir + "/dev_flash";
        return true;
    }
    // Built in a local string so that out stays unchanged when a piece cannot be resolved.
    std::string list;
    size_t start = 0;
    for (;;) {
        const size_t semi = source.find(';', start);
        // Empty pieces stay empty and keep their separators. After a trailing ';' start equals the
        // length, which substr accepts and answers with an empty piece.
        std::string piece = source.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
        if (!make_absolute(piece))
            return false;
        list += piece;
        if (semi == std::string::npos)
            break;
        list += ';';
        start = semi + 1;
    }
    out = list;
    return true;
}

std::string find_game_files(const CliOptions& opt, ResolvedPaths& paths)
{
    const std::string sfo = paths.game_root + "/PARAM.SFO";
    // Both files must exist in the same layout before it is accepted.
    if (is_regular(sfo) && is_regular(paths.elf))
        return sfo;

    const bool elf_given = !opt.elf.empty();
    const std::string disc = paths.game_root + "/PS3_GAME";
    // A given ELF is kept, and only PARAM.SFO is looked for in PS3_GAME. The game root stays at
    // the parent folder in this layout.
    const std::string candidate = elf_given ? paths.elf : disc + "/USRDIR/EBOOT.elf";
    if (is_regular(disc + "/PARAM.SFO") && is_regular(candidate)) {
        paths.elf = candidate;
        return disc + "/PARAM.SFO";
    }

    // The build folder itself is tried only when the user chose no ELF and no game folder, so an
    // explicit choice is not silently replaced.
    if (!elf_given && opt.game_dir.empty() && !live_nonempty(lv2_fs_switch_ps3_vfs_root())) {
        const std::string build_sfo = paths.build_dir + "/PARAM.SFO";
        const std::string build_elf = paths.build_dir + "/USRDIR/EBOOT.elf";
        if (is_regular(build_sfo) && is_regular(build_elf)) {
            // The root and the ELF move together so that they describe the same folder.
            paths.game_root = paths.build_dir;
            paths.elf = build_elf;
            return build_sfo;
        }
    }
    return {};
}
