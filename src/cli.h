#pragma once
// The launcher's command line and the folders it resolves. Almost every option
// is also an environment variable: a value comes from the option when given,
// else from the variable when set and not empty, else from a default (mostly a
// folder under the build folder). The launcher exports the resolved values, so
// the runtime's subsystems read nothing but environment variables.

#include <cstdint>
#include <string>
#include <string_view>

class host_switch;

// The parsed command line. Strings start empty; -1 means "not given".
struct CliOptions {
    std::string elf;
    std::string game_dir;
    std::string build_dir;
    std::string dev_flash;
    std::string hdd0;
    std::string hdd1;
    std::string savedata;
    std::string title;
    std::string aspect;
    std::string log;
    std::string rsx_shader_cache;
    std::string audio_wav;
    std::string tex_dump;
    std::string tex_replace;
    int32_t verbose = -1;
    int32_t width = 0;
    int32_t height = 0;
    int32_t exit_after = 0;
    int32_t tex_replace_mb = -1;
    // kRsxOptions rows 0 to 5.
    int32_t rsx_disp_tex = -1;
    int32_t rsx_disp_depth_tex = -1;
    int32_t rsx_disp_depth_keep = -1;
    int32_t rsx_keep_display = -1;
    int32_t rsx_vp_scale = -1;
    int32_t rsx_flip_mark = -1;
    int32_t gcm_flip_wrap_wait = -1;
    int32_t gcm_fifo_kick = -1;
    // kRsxOptions rows 6 to 14.
    int32_t rsx_full_split = -1;
    int32_t rsx_vs_memo = -1;
    int32_t rsx_pso_reuse = -1;
    int32_t rsx_tex_memo = -1;
    int32_t rsx_srv_dedup = -1;
    int32_t rsx_vtx_fast = -1;
    int32_t rsx_strip_ix = -1;
    int32_t rsx_prof = -1;
    int32_t rsx_speed_check = -1;
    int32_t jc_parallel = -1;
    int32_t pad_script_hold = -1;
    uint8_t fullscreen = 0;
    uint8_t windowed = 0;
    uint8_t hidden = 0;
    uint8_t mute = 0;
    uint8_t help = 0;
    uint8_t version = 0;
    uint8_t elf_positional = 0;  // 1 when the ELF came as a bare argument, 0 after --elf
};

// The resolved folders; every path uses '/' as separator.
struct ResolvedPaths {
    std::string build_dir;
    std::string game_root;
    std::string elf;
    std::string hdd0;
    std::string hdd1;
    std::string savedata;
    std::string log_dir;
    std::string log_file;
    std::string shader_cache;
    std::string audio_wav;
    std::string tex_dump;
    std::string tex_replace;
    std::string title;
    int32_t verbose = 0;
};

// One renderer switch: option text, the variable it exports, the field it
// fills and its largest value (the smallest is always 0).
struct CliRsxOption {
    const char* option;
    const char* env;
    int32_t CliOptions::*field;
    int32_t max;
};

constexpr int kRsxOptionCount = 15;
extern const CliRsxOption kRsxOptions[kRsxOptionCount];

// Parses argv[1..argc-1] into `opt`; false with the message in `err` at the first error.
bool cli_parse(int argc, const char* const* argv, CliOptions& opt, std::string& err);

// An option's value: `inline_value` (the text after '=') when not null, else the
// next argument, which is consumed (`i` advances) unless it is missing or begins
// with "--". True when `out` was stored.
bool take_value(int argc, const char* const* argv, int& i, const char* inline_value, std::string& out,
                std::string& err);
// Base-10 text, wholly consumed, in [lo, hi]; `out` is set only on success.
bool to_int(const std::string& text, int32_t lo, int32_t hi, int32_t& out, const char* name, std::string& err);
// take_value followed by to_int over 0..1.
bool take_switch(int argc, const char* const* argv, int& i, const char* inline_value, int32_t& out,
                 const char* name, std::string& err);
// The kRsxOptions row for an option name, or null.
const CliRsxOption* find_rsx_option(std::string_view name);

// The --help text.
const char* cli_help_text();
// True when any renderer option was given.
bool cli_has_d3d12_options(const CliOptions& opt);

// The executable's folder ('/' separators): from the system, else from argv0.
std::string cli_exe_dir(const char* argv0);
// The folder rule of cli_exe_dir, given the system's answer (empty or 520
// characters or more counts as no answer).
std::string cli_exe_dir_from(const std::string& module_path, const char* argv0);
// Makes `path` absolute against the current directory (empty stays empty).
// On failure prints "error: cannot resolve ..." to standard error and returns false.
bool make_absolute(std::string& path);

// The option value when not empty, else the switch when set and not empty (as the
// environment holds it now), else `def`.
std::string pick(const std::string& value, const host_switch& sw, const std::string& def);
// Fills `out` from the options, the environment and the executable's folder.
void cli_resolve(const CliOptions& opt, const std::string& exe_dir, ResolvedPaths& out);
// The ';'-separated firmware folder list, each piece made absolute.
bool resolve_firmware(std::string& out, const CliOptions& opt, const std::string& build_dir);
// The PARAM.SFO path, empty when the title's files are not found; may move the
// game root and the ELF path to where the files were found.
std::string find_game_files(const CliOptions& opt, ResolvedPaths& paths);

// True when the ELF's bytes are the supported build (size, then SHA-256).
bool matches_target_elf(const uint8_t* data, uint64_t size);
// The same check against a given size and digest.
bool matches_target_elf(const uint8_t* data, uint64_t size, uint64_t expected_size,
                        const uint8_t expected_sha256[32]);

// Exports the tuning options and resolved renderer paths.
void cli_apply_tuning(const CliOptions& opt, const ResolvedPaths& paths);
// Sets a process environment variable; 0 on success.
int cli_setenv(const char* name, const char* value);
