/*
 * Hands the parsed options and resolved paths to the runtime as environment variables. An empty
 * string or a negative number exports nothing, so a value already in the user's environment stays
 * in force.
 */
#include "src/cli.h"

#include "runtime/host/host_env.h"

namespace {

void export_decimal(const char* name, int32_t value)
{
    cli_setenv(name, std::to_string(value).c_str());
}

void export_nonempty(const char* name, const std::string& value)
{
    if (!value.empty())
        cli_setenv(name, value.c_str());
}

}  // namespace

int cli_setenv(const char* name, const char* value)
{
    return host_setenv(name, value);
}

void cli_apply_tuning(const CliOptions& opt, const ResolvedPaths& paths)
{
    export_nonempty("RSX_SHADER_CACHE", paths.shader_cache);
    if (opt.mute)
        cli_setenv("PS3_MUTE", "1");
    export_nonempty("RSX_ASPECT", opt.aspect);
    export_nonempty("AUDIO_WAV", paths.audio_wav);
    export_nonempty("TEX_DUMP", paths.tex_dump);
    export_nonempty("TEX_REPLACE", paths.tex_replace);
    if (opt.tex_replace_mb >= 0)
        export_decimal("TEX_REPLACE_MB", opt.tex_replace_mb);
    // row.field is a pointer to a CliOptions member, so a new table row needs no code here. Zero
    // is a real setting and is exported as "0".
    for (const CliRsxOption& row : kRsxOptions) {
        if (opt.*row.field >= 0)
            export_decimal(row.env, opt.*row.field);
    }
    // Any positive value collapses to "1": 5 exports "1", 0 exports "0".
    if (opt.gcm_flip_wrap_wait >= 0)
        cli_setenv("GCM_FLIP_WRAP_WAIT", opt.gcm_flip_wrap_wait ? "1" : "0");
    if (opt.gcm_fifo_kick >= 0)
        cli_setenv("GCM_FIFO_KICK", opt.gcm_fifo_kick ? "1" : "0");
    if (opt.jc_parallel >= 0)
        export_decimal("JC_PARALLEL", opt.jc_parallel);
    if (opt.pad_script_hold >= 0)
        export_decimal("PAD_SCRIPT_HOLD", opt.pad_script_hold);
}
