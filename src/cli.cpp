/*
 * Turns the argument vector into a CliOptions by looking each option up in two constant tables
 * whose rows point at the field to fill. cli_parse walks the arguments, keeps a bare one as the
 * ELF path and hands the rest to parse_option, which tries the renderer table first and then the
 * general one. Values pass through take_value and, for numbers, to_int; they share the index i, so
 * a value taken from the next argument is not parsed again as an option. The first failure stops
 * the parse with a message in err, and fields filled before it keep their new values.
 */
#include "src/cli.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Two spaces, the option head, the first help line at column 23 (two spaces
// after a head of 20 characters or more); further lines indented by 22.
constexpr const char kHelp[] =
    "Usage: TovarinRecomp [options] [path/to/EBOOT.elf]\n"
    "\n"
    "Default paths start next to the executable or in the folder set by --build-dir.\n"
    "Command-line flags take precedence over environment variables.\n"
    "\n"
    "  --elf <file>        PPU ELF to boot. Default: <game-dir>/USRDIR/EBOOT.elf.\n"
    "                      A bare path with no flag also works.\n"
    "  --build-dir <dir>   Base folder for game files and runtime storage.\n"
    "  --game-dir <dir>    Game folder (VFS root, holds PARAM.SFO and USRDIR).\n"
    "                      Env PS3_VFS_ROOT. Default: <build dir>/game, then <build dir>.\n"
    "  --hdd0 <dir>        Folder for /dev_hdd0. Env PS3_HDD0_ROOT. Default: <build dir>/hdd0.\n"
    "  --hdd1 <dir>        Folder for /dev_hdd1. Env PS3_HDD1_ROOT. Default: <build dir>/hdd1.\n"
    "  --savedata <dir>    Save data folder. Env PS3_SAVEDATA_ROOT. Default: <build dir>/savedata.\n"
    "  --dev-flash <dir>   Firmware folder. Env PS3_DEV_FLASH. Default: <build dir>/dev_flash.\n"
    "  --title <text>      Window caption. Env PS3_TITLE. Default: TITLE from PARAM.SFO.\n"
    "  --fullscreen        Cover the primary monitor with a borderless window (Windows).\n"
    "  --windowed          Start in a window (default).\n"
    "  --width <px>        Window width. Default 1280.\n"
    "  --height <px>       Window height. Default 720.\n"
    "  --aspect <mode>     stretch (default), fit: center 16:9 without distortion,\n"
    "                      or expand: fill a wider window. Env RSX_ASPECT.\n"
    "  --verbose <n>       Runtime diagnostics: 0 off, 1 to 9 on. Env PS3_VERBOSE.\n"
    "  --rsx-shader-cache <dir|0>  D3D12 bytecode cache directory or 0 to disable.\n"
    "                      Env RSX_SHADER_CACHE. Default: <build dir>/shader_cache_d3d12.\n"
    "  --rsx-disp-tex <0|1>  Sample the D3D12 display buffer as a texture.\n"
    "                      Env RSX_DISP_TEX. Default: 1 (on).\n"
    "  --rsx-disp-depth-tex <0|1>  Sample GPU display depth as a texture.\n"
    "                      Env RSX_DISP_DEPTH_TEX. Enabled by default.\n"
    "  --rsx-disp-depth-keep <0|1>  Preserve display depth across offscreen passes.\n"
    "                      Env RSX_DISP_DEPTH_KEEP. Enabled by default.\n"
    "  --rsx-keep-display <0|1>  Restore display color for batches without a clear.\n"
    "                      Env RSX_KEEP_DISPLAY. Enabled by default.\n"
    "  --rsx-vp-scale <0|1>  Scale the D3D12 viewport to the backbuffer.\n"
    "                      Env RSX_VP_SCALE. Enabled by default.\n"
    "  --rsx-flip-mark <0|1>  Present at the D3D12 flip marker.\n"
    "                      Env RSX_FLIP_MARK. Enabled by default.\n"
    "  --gcm-flip-wrap-wait <0|1>  Wait for the RSX walker when the flip FIFO wraps.\n"
    "                      Env GCM_FLIP_WRAP_WAIT. Enabled by default.\n"
    "  --gcm-fifo-kick <0|1>  Wake the frame clock on a FIFO kick.\n"
    "                      Env GCM_FIFO_KICK. Enabled by default.\n"
    "  --rsx-full-split <0|1>  Submit a full D3D12 batch with display draws.\n"
    "                      Env RSX_FULL_SPLIT. Enabled by default.\n"
    "  --rsx-vs-memo <0|1> Reuse recently decoded vertex shader slots.\n"
    "                      Env RSX_VS_MEMO. Enabled by default.\n"
    "  --rsx-pso-reuse <0|1>  Reuse pipeline state from the render prepass.\n"
    "                      Env RSX_PSO_REUSE. Enabled by default.\n"
    "  --rsx-tex-memo <0|1>  Reuse texture lookups within a frame.\n"
    "                      Env RSX_TEX_MEMO. Enabled by default.\n"
    "  --rsx-srv-dedup <0|1>  Reuse matching shader resource descriptor tables.\n"
    "                      Env RSX_SRV_DEDUP. Enabled by default.\n"
    "  --rsx-vtx-fast <0|1>  Use the per-draw vertex fetch plan.\n"
    "                      Env RSX_VTX_FAST. Enabled by default.\n"
    "  --rsx-strip-ix <0|1>  Use indices for triangle strips, fans, and polygons.\n"
    "                      Env RSX_STRIP_IX. Enabled by default.\n"
    "  --rsx-prof <0|1|2>  D3D12 timing. Use 1 for a summary or 2 for details.\n"
    "                      Env RSX_PROF. Disabled by default.\n"
    "  --rsx-speed-check <n>  Compare optimized results with the original path.\n"
    "                      Env RSX_SPEED_CHECK. 0 disables. Report with --rsx-prof.\n"
    "  --mute              Silence Windows audio output while the mixer keeps running.\n"
    "                      Env PS3_MUTE.\n"
    "  --audio-wav <file>  Record the stereo audio mix to a WAV file.\n"
    "                      Env AUDIO_WAV. Disabled by default.\n"
    "  --tex-dump <dir>    Dump stable game textures for an HD pack. Env TEX_DUMP.\n"
    "  --tex-replace <dir> Load matching PNG/DDS textures from an HD pack.\n"
    "                      Env TEX_REPLACE. Disabled by default.\n"
    "  --tex-replace-mb <MB>  GPU memory budget for replacement textures.\n"
    "                      Env TEX_REPLACE_MB. Default: 768.\n"
    "  --jc-parallel <n>   SPURS job-chain lanes, 0 to 8. Use 0 or 1 for serial.\n"
    "                      Env JC_PARALLEL. Default: 4.\n"
    "  --pad-script-hold <polls>  Positive poll count for each scripted press.\n"
    "                      Env PAD_SCRIPT_HOLD. Default: 40.\n"
    "  --log <file>        Write all output to this file. A bare name goes in\n"
    "                      <build dir>/logs. Default: console.\n"
    "  --hidden            Create the window without showing it or taking focus.\n"
    "                      For automated test runs on Windows.\n"
    "  --exit-after <sec>  Quit cleanly after this many seconds.\n"
    "  --help              Show this text.\n"
    "  --version           Show the version.\n";

// The kind selects the branch in parse_option and, with it, which member pointer of the row is
// dereferenced.
enum class opt_kind : uint8_t {
    flag,    // sets its byte; an inline value is ignored
    mute,    // a flag that refuses any value
    text,    // stored unchanged
    number,  // to_int over [lo, hi]
    toggle,  // take_switch
};

// One general option. A row sets the one member pointer its kind uses: flag for flag and mute,
// text for text, number for number and toggle. The others stay null and must not be followed, so a
// row whose kind and pointer disagree would crash when its option is used.
struct cli_option_def {
    const char* name;
    opt_kind kind;
    uint8_t CliOptions::*flag = nullptr;
    std::string CliOptions::*text = nullptr;
    int32_t CliOptions::*number = nullptr;
    // The bounds are inclusive and are read for the number kind alone. Toggle rows leave both at 0
    // because take_switch brings its own range of 0 to 1.
    int32_t lo = 0;
    int32_t hi = 0;
    // While this is null an empty value is accepted, and since empty also means "not given",
    // --title= has the same effect as leaving the option out.
    const char* empty_error = nullptr;  // set for text options that must not be empty
};

// Renderer switches are absent here because parse_option finds them in kRsxOptions first; a name
// put in both tables would never reach this one. The help text is written separately, so a new row
// needs its own lines there.
const cli_option_def kOptions[] = {
    {.name = "--elf", .kind = opt_kind::text, .text = &CliOptions::elf},
    {.name = "--build-dir", .kind = opt_kind::text, .text = &CliOptions::build_dir},
    {.name = "--game-dir", .kind = opt_kind::text, .text = &CliOptions::game_dir},
    {.name = "--hdd0", .kind = opt_kind::text, .text = &CliOptions::hdd0},
    {.name = "--hdd1", .kind = opt_kind::text, .text = &CliOptions::hdd1},
    {.name = "--savedata", .kind = opt_kind::text, .text = &CliOptions::savedata},
    {.name = "--dev-flash", .kind = opt_kind::text, .text = &CliOptions::dev_flash},
    {.name = "--title", .kind = opt_kind::text, .text = &CliOptions::title},
    {.name = "--fullscreen", .kind = opt_kind::flag, .flag = &CliOptions::fullscreen},
    {.name = "--windowed", .kind = opt_kind::flag, .flag = &CliOptions::windowed},
    {.name = "--width", .kind = opt_kind::number, .number = &CliOptions::width, .lo = 160, .hi = 16384},
    {.name = "--height", .kind = opt_kind::number, .number = &CliOptions::height, .lo = 90, .hi = 16384},
    {.name = "--aspect", .kind = opt_kind::text, .text = &CliOptions::aspect},
    {.name = "--verbose", .kind = opt_kind::number, .number = &CliOptions::verbose, .lo = 0, .hi = 9},
    {.name = "--rsx-shader-cache",
     .kind = opt_kind::text,
     .text = &CliOptions::rsx_shader_cache,
     .empty_error = "--rsx-shader-cache requires a directory or 0"},
    {.name = "--gcm-flip-wrap-wait", .kind = opt_kind::toggle, .number = &CliOptions::gcm_flip_wrap_wait},
    {.name = "--gcm-fifo-kick", .kind = opt_kind::toggle, .number = &CliOptions::gcm_fifo_kick},
    {.name = "--mute", .kind = opt_kind::mute, .flag = &CliOptions::mute},
    {.name = "--audio-wav",
     .kind = opt_kind::text,
     .text = &CliOptions::audio_wav,
     .empty_error = "--audio-wav requires a file"},
    {.name = "--tex-dump",
     .kind = opt_kind::text,
     .text = &CliOptions::tex_dump,
     .empty_error = "--tex-dump requires a directory"},
    {.name = "--tex-replace",
     .kind = opt_kind::text,
     .text = &CliOptions::tex_replace,
     .empty_error = "--tex-replace requires a directory"},
    {.name = "--tex-replace-mb", .kind = opt_kind::number, .number = &CliOptions::tex_replace_mb, .lo = 1, .hi = 65536},
    {.name = "--jc-parallel", .kind = opt_kind::number, .number = &CliOptions::jc_parallel, .lo = 0, .hi = 8},
    {.name = "--pad-script-hold",
     .kind = opt_kind::number,
     .number = &CliOptions::pad_script_hold,
     .lo = 1,
     .hi = 2147483647},
    {.name = "--log", .kind = opt_kind::text, .text = &CliOptions::log},
    {.name = "--hidden", .kind = opt_kind::flag, .flag = &CliOptions::hidden},
    {.name = "--exit-after", .kind = opt_kind::number, .number = &CliOptions::exit_after, .lo = 1, .hi = 86400},
    {.name = "--help", .kind = opt_kind::flag, .flag = &CliOptions::help},
    {.name = "--version", .kind = opt_kind::flag, .flag = &CliOptions::version},
};

// Names must match in full, including the dashes and the case; abbreviations are not recognised.
// The result points into the constant table, so it stays valid for the whole run.
const cli_option_def* find_option(std::string_view name)
{
    for (const cli_option_def& o : kOptions) {
        if (name == o.name)
            return &o;
    }
    return nullptr;
}

// Needs a null-terminated string. An empty or one-character string is fine, because the second
// character is read only after the first proved to be a dash. A single dash does not count, which
// lets a text such as -5 through as a value.
bool starts_with_dashes(const char* s)
{
    return s[0] == '-' && s[1] == '-';
}

// One option argument; `i` is advanced past a consumed value.
bool parse_option(int argc, const char* const* argv, int& i, CliOptions& opt, std::string& err)
{
    // argv[i] is not null here: cli_parse treats a null argument as an empty bare one and does not
    // pass it on.
    const std::string_view arg(argv[i]);
    // The split is at the first '=', so --title=a=b gives the name --title and the value a=b. For
    // --width=1280, eq is 7 and inline_value points at index 8. Without '=', eq is npos, substr
    // keeps the whole argument and inline_value is null. --log= gives a pointer to an empty
    // string, which still counts as an inline value.
    const size_t eq = arg.find('=');
    const std::string name(arg.substr(0, eq));
    const char* inline_value = eq == std::string_view::npos ? nullptr : argv[i] + eq + 1;

    if (const CliRsxOption* row = find_rsx_option(name)) {
        std::string text;
        // The && keeps to_int from running after a missing value, so the message of take_value
        // survives in err. The lower bound is 0 for all renderer rows; the upper one comes from
        // the row, for example 2 for --rsx-prof.
        return take_value(argc, argv, i, inline_value, text, err) &&
               to_int(text, 0, row->max, opt.*row->field, name.c_str(), err);
    }
    const cli_option_def* def = find_option(name);
    if (!def) {
        err = "unknown option " + name;
        return false;
    }
    switch (def->kind) {
    case opt_kind::flag:
        // The value is not looked at, so --hidden=0 sets the byte to 1 just as --hidden does.
        opt.*def->flag = 1;
        return true;
    case opt_kind::mute:
        // The test is on the pointer and not on the text, so --mute= is refused as well.
        if (inline_value) {
            err = "--mute takes no value";
            return false;
        }
        opt.*def->flag = 1;
        return true;
    case opt_kind::number: {
        std::string text;
        // to_int writes the field only on success, so a value out of range leaves what an earlier
        // option or the default put there.
        return take_value(argc, argv, i, inline_value, text, err) &&
               to_int(text, def->lo, def->hi, opt.*def->number, name.c_str(), err);
    }
    case opt_kind::toggle:
        return take_switch(argc, argv, i, inline_value, opt.*def->number, name.c_str(), err);
    // Text leaves the switch because some of these options need further checks after their value
    // is stored.
    case opt_kind::text:
        break;
    }

    // A reference into opt, so take_value stores straight into the field. A repeated text option
    // therefore overwrites the earlier value, and a value refused by the checks below is already
    // stored when false is returned.
    std::string& value = opt.*def->text;
    if (!take_value(argc, argv, i, inline_value, value, err))
        return false;
    // Comparing member pointers identifies the option without comparing its name again. Clearing
    // the mark matters when a bare path came earlier: --elf replaces that path, and cli_resolve
    // must no longer derive the game root from it.
    if (def->text == &CliOptions::elf)
        opt.elf_positional = 0;
    // The comparison is case-sensitive, and an empty value fails here too, which is why the
    // --aspect row needs no empty_error.
    if (def->text == &CliOptions::aspect && value != "stretch" && value != "fit" && value != "expand") {
        err = "--aspect requires 'stretch', 'fit' or 'expand'";
        return false;
    }
    if (def->empty_error && value.empty()) {
        err = def->empty_error;
        return false;
    }
    return true;
}

}  // namespace

// The array size is fixed by kRsxOptionCount. Extra rows would not compile, but missing ones would
// be filled with null names, which find_rsx_option cannot compare, so the count and the rows must
// change together. All the fields named here start at -1, which cli_has_d3d12_options relies on to
// tell a given 0 from no option.
const CliRsxOption kRsxOptions[kRsxOptionCount] = {
    {"--rsx-disp-tex", "RSX_DISP_TEX", &CliOptions::rsx_disp_tex, 1},
    {"--rsx-disp-depth-tex", "RSX_DISP_DEPTH_TEX", &CliOptions::rsx_disp_depth_tex, 1},
    {"--rsx-disp-depth-keep", "RSX_DISP_DEPTH_KEEP", &CliOptions::rsx_disp_depth_keep, 1},
    {"--rsx-keep-display", "RSX_KEEP_DISPLAY", &CliOptions::rsx_keep_display, 1},
    {"--rsx-vp-scale", "RSX_VP_SCALE", &CliOptions::rsx_vp_scale, 1},
    {"--rsx-flip-mark", "RSX_FLIP_MARK", &CliOptions::rsx_flip_mark, 1},
    {"--rsx-full-split", "RSX_FULL_SPLIT", &CliOptions::rsx_full_split, 1},
    {"--rsx-vs-memo", "RSX_VS_MEMO", &CliOptions::rsx_vs_memo, 1},
    {"--rsx-pso-reuse", "RSX_PSO_REUSE", &CliOptions::rsx_pso_reuse, 1},
    {"--rsx-tex-memo", "RSX_TEX_MEMO", &CliOptions::rsx_tex_memo, 1},
    {"--rsx-srv-dedup", "RSX_SRV_DEDUP", &CliOptions::rsx_srv_dedup, 1},
    {"--rsx-vtx-fast", "RSX_VTX_FAST", &CliOptions::rsx_vtx_fast, 1},
    {"--rsx-strip-ix", "RSX_STRIP_IX", &CliOptions::rsx_strip_ix, 1},
    {"--rsx-prof", "RSX_PROF", &CliOptions::rsx_prof, 2},
    {"--rsx-speed-check", "RSX_SPEED_CHECK", &CliOptions::rsx_speed_check, 2147483647},
};

// Null is the normal answer for a general option and tells parse_option to go on to its own table.
const CliRsxOption* find_rsx_option(std::string_view name)
{
    for (const CliRsxOption& row : kRsxOptions) {
        if (name == row.option)
            return &row;
    }
    return nullptr;
}

bool take_value(int argc, const char* const* argv, int& i, const char* inline_value, std::string& out,
                std::string& err)
{
    // An inline value is taken as it is, even when empty or starting with two dashes, so
    // --title=--x works where --title --x reports a missing value.
    if (inline_value) {
        out = inline_value;
        return true;
    }
    // Refusing a following "--" argument keeps a forgotten value from swallowing the next option:
    // --width --mute fails instead of reading --mute as the width.
    if (i + 1 >= argc || !argv[i + 1] || starts_with_dashes(argv[i + 1])) {
        err = std::string("missing value for ") + argv[i];
        return false;
    }
    // With --width at index 1 and 1280 at index 2, i becomes 2 here, and the loop in cli_parse
    // then steps to 3.
    out = argv[++i];
    return true;
}

bool to_int(const std::string& text, int32_t lo, int32_t hi, int32_t& out, const char* name, std::string& err)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise reject a good number.
    errno = 0;
    const long long v = std::strtoll(begin, &end, 10);
    // The tests cover no digits at all, text left over after the number, overflow of long long,
    // and the caller's range. For 12px the scan stops at p and the value is refused; an empty text
    // leaves end at begin.
    if (end == begin || *end != '\0' || errno == ERANGE || v < lo || v > hi) {
        err = "bad value '" + text + "' for " + name;
        return false;
    }
    // The cast loses nothing, because v has been checked against bounds that are themselves
    // int32_t.
    out = static_cast<int32_t>(v);
    return true;
}

// Failures of either step leave out unchanged, so a bad switch value does not turn a "not given"
// -1 into something else.
bool take_switch(int argc, const char* const* argv, int& i, const char* inline_value, int32_t& out,
                 const char* name, std::string& err)
{
    std::string text;
    return take_value(argc, argv, i, inline_value, text, err) && to_int(text, 0, 1, out, name, err);
}

bool cli_parse(int argc, const char* const* argv, CliOptions& opt, std::string& err)
{
    // Starts at 1 because argv[0] is the program. parse_option gets i by reference and may move it
    // on by one for a consumed value.
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i] ? argv[i] : "";
        // An argument with a single dash, such as -x, is handled as an ELF path. Two dashes alone
        // do reach parse_option and fail there as an unknown option.
        if (std::strlen(arg) < 2 || !starts_with_dashes(arg)) {
            // Also catches a bare path that follows --elf. In the opposite order there is no
            // error, and --elf replaces the bare path.
            if (!opt.elf.empty()) {
                err = std::string("more than one ELF path: ") + arg;
                return false;
            }
            opt.elf = arg;
            // cli_resolve reads this mark to look for the game root around the ELF, which it does
            // for a bare path but not for --elf.
            opt.elf_positional = 1;
            continue;
        }
        if (!parse_option(argc, argv, i, opt, err))
            return false;
    }
    // Tested after the loop so that the order of the two flags does not matter. With neither given
    // both stay 0.
    if (opt.fullscreen && opt.windowed) {
        err = "--fullscreen and --windowed cannot be used together";
        return false;
    }
    return true;
}

const char* cli_help_text()
{
    return kHelp;
}

// Works from the "not given" values, so an option set to its default or to 0 still counts:
// --rsx-prof 0 makes this true. For the strings, not empty is the same as given, since the parser
// refuses empty values for these four.
bool cli_has_d3d12_options(const CliOptions& opt)
{
    if (!opt.rsx_shader_cache.empty() || !opt.tex_dump.empty() || !opt.aspect.empty() || !opt.tex_replace.empty() ||
        opt.tex_replace_mb >= 0)
        return true;
    // Going through the table means a new renderer row is covered here without further change.
    for (const CliRsxOption& row : kRsxOptions) {
        if (opt.*row.field >= 0)
            return true;
    }
    return false;
}
