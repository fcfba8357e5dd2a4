/*
 * Feeds argument lists to the command-line parser and compares the returned flag, the error text
 * and the filled CliOptions fields with what is expected. Most tests go through the parse helper,
 * which puts a program name in front, so that the given arguments start at argv[1]. The
 * table-driven tests make a new CliOptions and error string for every row, so one row cannot
 * affect the next. One test calls take_value, to_int and take_switch directly, and the last two
 * hold the help text to a stored copy and to its column layout.
 */
#include "src/cli.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Parses the given arguments as if they followed the program name.
bool parse(std::vector<const char*> args, CliOptions& opt, std::string& err)
{
    // The vector is a copy, so this insertion leaves the case tables untouched. A row with
    // {"a.elf"} reaches the parser as argc 2, with the path at index 1.
    args.insert(args.begin(), "TovarinRecomp");
    // The pointer array is destroyed on return, but the strings it points to belong to the caller.
    return cli_parse(static_cast<int>(args.size()), args.data(), opt, err);
}

// One row holds the arguments without a program name and the complete message expected for them.
struct parse_error_case {
    std::vector<const char*> args;
    const char* error;
};

// Numeric rows sit just outside a limit: 159 is one below the accepted 160, 86401 one above 86400,
// and 2147483648 one above the largest int32_t. The 20-digit width does not even fit in 64 bits
// and must be refused, not wrapped. The message repeats the value as typed. An argument beginning
// with two dashes is not taken as a value, so "--hdd0 --hdd1 x" reports --hdd0, while "-1" after
// --verbose is taken and then fails the range check.
TEST(CliParse, RejectsWithTheExactMessage)
{
    const parse_error_case cases[] = {
        {{"--width=159"}, "bad value '159' for --width"},
        {{"--width=abc"}, "bad value 'abc' for --width"},
        {{"--width="}, "bad value '' for --width"},
        {{"--width=200x"}, "bad value '200x' for --width"},
        {{"--width=99999999999999999999"}, "bad value '99999999999999999999' for --width"},
        {{"--height", "89"}, "bad value '89' for --height"},
        {{"--verbose", "-1"}, "bad value '-1' for --verbose"},
        {{"--verbose=10"}, "bad value '10' for --verbose"},
        {{"--exit-after=0"}, "bad value '0' for --exit-after"},
        {{"--exit-after=86401"}, "bad value '86401' for --exit-after"},
        {{"--tex-replace-mb=0"}, "bad value '0' for --tex-replace-mb"},
        {{"--jc-parallel=9"}, "bad value '9' for --jc-parallel"},
        {{"--pad-script-hold=0"}, "bad value '0' for --pad-script-hold"},
        {{"--rsx-prof=3"}, "bad value '3' for --rsx-prof"},
        {{"--rsx-disp-tex=2"}, "bad value '2' for --rsx-disp-tex"},
        {{"--rsx-speed-check=2147483648"}, "bad value '2147483648' for --rsx-speed-check"},
        {{"--gcm-fifo-kick=2"}, "bad value '2' for --gcm-fifo-kick"},
        {{"--hdd0"}, "missing value for --hdd0"},
        {{"--hdd0", "--hdd1", "x"}, "missing value for --hdd0"},
        {{"--rsx-vp-scale"}, "missing value for --rsx-vp-scale"},
        {{"--gcm-flip-wrap-wait", "--mute"}, "missing value for --gcm-flip-wrap-wait"},
        {{"--mute="}, "--mute takes no value"},
        {{"--mute=1"}, "--mute takes no value"},
        {{"a.elf", "b.elf"}, "more than one ELF path: b.elf"},
        {{"--elf", "a.elf", "b.elf"}, "more than one ELF path: b.elf"},
        {{"--bogus=1"}, "unknown option --bogus"},
        {{"--Help"}, "unknown option --Help"},
        {{"--"}, "unknown option --"},
        {{"--aspect=wide"}, "--aspect requires 'stretch', 'fit' or 'expand'"},
        {{"--aspect", "Fit"}, "--aspect requires 'stretch', 'fit' or 'expand'"},
        {{"--rsx-shader-cache="}, "--rsx-shader-cache requires a directory or 0"},
        {{"--audio-wav="}, "--audio-wav requires a file"},
        {{"--tex-dump="}, "--tex-dump requires a directory"},
        {{"--tex-replace="}, "--tex-replace requires a directory"},
        {{"--fullscreen", "--windowed"}, "--fullscreen and --windowed cannot be used together"},
        // Parsing stops at the first error.
        {{"--bogus", "--width=1"}, "unknown option --bogus"},
    };
    for (const parse_error_case& c : cases) {
        CliOptions opt;
        std::string err;
        // Names the failing row by its first argument, so a row in this table needs at least one.
        SCOPED_TRACE(c.args[0]);
        EXPECT_FALSE(parse(c.args, opt, err));
        EXPECT_EQ(err, c.error);
    }
}

// The pointer to member lets one loop check different int32_t fields of CliOptions.
struct parse_number_case {
    std::vector<const char*> args;
    int32_t CliOptions::*field;
    int32_t value;
};

// These are the accepted counterparts of the rejected rows, with both ends included: 160 and 16384
// are valid widths, 0 and 9 valid verbose levels. Both spellings, "--name=value" and "--name
// value", lead to the same field.
TEST(CliParse, AcceptsNumbersAtTheEdgesOfTheirRanges)
{
    const parse_number_case cases[] = {
        {{"--width=160"}, &CliOptions::width, 160},
        {{"--width", "16384"}, &CliOptions::width, 16384},
        {{"--height=90"}, &CliOptions::height, 90},
        {{"--verbose", "0"}, &CliOptions::verbose, 0},
        {{"--verbose=9"}, &CliOptions::verbose, 9},
        {{"--exit-after=86400"}, &CliOptions::exit_after, 86400},
        {{"--tex-replace-mb=65536"}, &CliOptions::tex_replace_mb, 65536},
        {{"--jc-parallel=0"}, &CliOptions::jc_parallel, 0},
        {{"--pad-script-hold=2147483647"}, &CliOptions::pad_script_hold, 2147483647},
        {{"--gcm-flip-wrap-wait=0"}, &CliOptions::gcm_flip_wrap_wait, 0},
        {{"--gcm-fifo-kick", "1"}, &CliOptions::gcm_fifo_kick, 1},
        {{"--rsx-speed-check=2147483647"}, &CliOptions::rsx_speed_check, 2147483647},
        // The last of two values wins.
        {{"--width=300", "--width", "400"}, &CliOptions::width, 400},
    };
    for (const parse_number_case& c : cases) {
        CliOptions opt;
        std::string err;
        SCOPED_TRACE(c.args[0]);
        // A fatal check, because after a rejected parse the field says nothing about the row.
        ASSERT_TRUE(parse(c.args, opt, err)) << err;
        EXPECT_EQ(opt.*c.field, c.value);
    }
}

// Parses one table option at a time with its own maximum, then reads the fields of all rows: the
// row's own must hold that maximum and the others -1, the value for "not given". Two rows pointing
// at the same field would fail here, as the second would show the maximum too.
TEST(CliParse, EachRsxOptionFillsOnlyItsOwnField)
{
    for (int r = 0; r < kRsxOptionCount; ++r) {
        const CliRsxOption& row = kRsxOptions[r];
        SCOPED_TRACE(row.option);
        // Compares addresses, so the lookup must return the table's own row, and two rows with the
        // same option name could not both pass.
        EXPECT_EQ(find_rsx_option(row.option), &row);
        // Kept in a named string because parse receives just its c_str() pointer.
        const std::string arg = std::string(row.option) + "=" + std::to_string(row.max);
        CliOptions opt;
        std::string err;
        ASSERT_TRUE(parse({arg.c_str()}, opt, err)) << err;
        for (int other = 0; other < kRsxOptionCount; ++other)
            EXPECT_EQ(opt.*kRsxOptions[other].field, other == r ? row.max : -1) << kRsxOptions[other].option;
        // These two options are not in the table, so the inner loop does not cover them.
        EXPECT_EQ(opt.gcm_flip_wrap_wait, -1);
        EXPECT_EQ(opt.gcm_fifo_kick, -1);
    }
    // Pins the positions of the two rows with special maxima. The tuning test in
    // test_cli_resolve.cpp picks its values by the same indexes, so moving these rows means
    // changing both places.
    EXPECT_EQ(kRsxOptions[13].max, 2);
    EXPECT_EQ(kRsxOptions[14].max, 2147483647);
    // The lookup wants the bare option name; anything after '=' has to be cut off first.
    EXPECT_EQ(find_rsx_option("--rsx-prof=1"), nullptr);
    EXPECT_EQ(find_rsx_option("--gcm-fifo-kick"), nullptr);
}

// The "not given" value depends on the range. verbose and jc_parallel accept 0 from the user, so
// they need -1, whereas width, height and exit_after reject 0 and can use it as their default.
TEST(CliParse, NoArgumentsLeaveTheDefaults)
{
    CliOptions opt;
    std::string err;
    ASSERT_TRUE(parse({}, opt, err)) << err;
    EXPECT_TRUE(opt.elf.empty());
    EXPECT_EQ(opt.verbose, -1);
    EXPECT_EQ(opt.width, 0);
    EXPECT_EQ(opt.height, 0);
    EXPECT_EQ(opt.exit_after, 0);
    EXPECT_EQ(opt.tex_replace_mb, -1);
    EXPECT_EQ(opt.jc_parallel, -1);
    EXPECT_EQ(opt.pad_script_hold, -1);
    // A set flag is 1, so a single one is enough to make this sum differ from 0.
    EXPECT_EQ(opt.fullscreen + opt.windowed + opt.hidden + opt.mute + opt.help + opt.version + opt.elf_positional, 0);
    EXPECT_FALSE(cli_has_d3d12_options(opt));
}

// For the flags tried here the text after '=' is dropped: "--help=yes" and "--hidden=" both store
// 1. The list has --windowed without --fullscreen because the pair is an error.
TEST(CliParse, FlagsIgnoreInlineValuesButMuteRefusesOne)
{
    CliOptions opt;
    std::string err;
    ASSERT_TRUE(parse({"--help=yes", "--version", "--hidden=", "--windowed", "--mute"}, opt, err)) << err;
    EXPECT_EQ(opt.help, 1);
    EXPECT_EQ(opt.version, 1);
    EXPECT_EQ(opt.hidden, 1);
    EXPECT_EQ(opt.windowed, 1);
    EXPECT_EQ(opt.mute, 1);
    EXPECT_EQ(opt.fullscreen, 0);
}

// A bare path sets elf_positional, and a later --elf replaces the path and clears the mark. The
// reverse order is an error in the table above. The mark matters later, when the game root is
// derived from a bare path but not from --elf.
TEST(CliParse, ElfFromBareArgumentOrFlag)
{
    {
        CliOptions opt;
        std::string err;
        ASSERT_TRUE(parse({"a.elf"}, opt, err)) << err;
        EXPECT_EQ(opt.elf, "a.elf");
        EXPECT_EQ(opt.elf_positional, 1);
    }
    {
        CliOptions opt;
        std::string err;
        ASSERT_TRUE(parse({"a.elf", "--elf", "b.elf"}, opt, err)) << err;
        EXPECT_EQ(opt.elf, "b.elf");
        EXPECT_EQ(opt.elf_positional, 0);
    }
    // Anything shorter than two characters or without the two dashes is a path.
    for (const char* path : {"-", "-x", "x", "-=-"}) {
        CliOptions opt;
        std::string err;
        ASSERT_TRUE(parse({path}, opt, err)) << path << ": " << err;
        // "-=-" is kept whole: an '=' does not split an argument that lacks the two dashes.
        EXPECT_EQ(opt.elf, path);
    }
}

// The first '=' ends the name, so "--title=a=b" gives "a=b". Backslashes stay as typed, since
// turning them into slashes is left to cli_resolve. That "boot.elf" ends up as the path shows that
// "0" was consumed by --rsx-shader-cache.
TEST(CliParse, StringValuesAreStoredUnchanged)
{
    CliOptions opt;
    std::string err;
    ASSERT_TRUE(parse({"--title=a=b", "--game-dir", "C:\\g\\x", "--hdd0", "-1", "--log=", "--aspect=fit",
                       "--rsx-shader-cache", "0", "boot.elf"},
                      opt, err))
        << err;
    EXPECT_EQ(opt.title, "a=b");
    EXPECT_EQ(opt.game_dir, "C:\\g\\x");
    EXPECT_EQ(opt.hdd0, "-1");  // consumed: it does not begin with two dashes
    // An empty value is accepted here, unlike for --audio-wav or --tex-dump.
    EXPECT_EQ(opt.log, "");
    EXPECT_EQ(opt.aspect, "fit");
    EXPECT_EQ(opt.rsx_shader_cache, "0");
    EXPECT_EQ(opt.elf, "boot.elf");
}

TEST(CliParse, TakeValueAndToIntHelpers)
{
    const char* argv[] = {"prog", "--hdd0", "next", "--x"};
    std::string out, err;
    // The index points at the option. Taking the next argument moves it from 1 to 2, so a caller's
    // loop can go on behind the value; an inline value leaves it alone.
    int i = 1;
    ASSERT_TRUE(take_value(4, argv, i, nullptr, out, err));
    EXPECT_EQ(out, "next");
    EXPECT_EQ(i, 2);
    i = 1;
    ASSERT_TRUE(take_value(4, argv, i, "", out, err));  // an empty inline value is a value
    EXPECT_EQ(out, "");
    EXPECT_EQ(i, 1);
    // The last argument has nothing after it, so there is no value to take.
    i = 3;
    EXPECT_FALSE(take_value(4, argv, i, nullptr, out, err));
    EXPECT_EQ(err, "missing value for --x");

    // 77 is a marker: 5 lies below the range 6 to 9, and a refused number must not reach the
    // output.
    int32_t v = 77;
    EXPECT_FALSE(to_int("5", 6, 9, v, "--n", err));
    EXPECT_EQ(v, 77);  // untouched on failure
    EXPECT_EQ(err, "bad value '5' for --n");
    EXPECT_TRUE(to_int("-3", -5, 0, v, "--n", err));
    EXPECT_EQ(v, -3);

    // The value is passed inline, so an argv with one element is enough.
    i = 0;
    const char* sw[] = {"--s"};
    EXPECT_FALSE(take_switch(1, sw, i, "2", v, "--s", err));
    EXPECT_EQ(err, "bad value '2' for --s");
    EXPECT_TRUE(take_switch(1, sw, i, "1", v, "--s", err));
    EXPECT_EQ(v, 1);
}

// An option counts as soon as it is given, even with 0, because its unset value is -1. Sound,
// input and window size options do not count.
TEST(CliParse, RendererOptionsAreDetected)
{
    struct has_case {
        std::vector<const char*> args;
        bool has;
    };
    const has_case cases[] = {
        {{"--aspect=stretch"}, true},     {{"--aspect=expand"}, true},      {{"--rsx-shader-cache=0"}, true},
        {{"--tex-dump=d"}, true},
        {{"--tex-replace=d"}, true},      {{"--tex-replace-mb=1"}, true},   {{"--rsx-disp-tex=0"}, true},
        {{"--rsx-speed-check=0"}, true},  {{"--audio-wav=a.wav"}, false},   {{"--gcm-fifo-kick=1"}, false},
        {{"--mute", "--width=640"}, false},
    };
    for (const has_case& c : cases) {
        CliOptions opt;
        std::string err;
        ASSERT_TRUE(parse(c.args, opt, err)) << err;
        EXPECT_EQ(cli_has_d3d12_options(opt), c.has) << c.args[0];
    }
}

TEST(CliHelp, MatchesTheGoldenText)
{
    // Binary mode keeps line endings as stored, so the comparison is byte for byte and a change to
    // the help text needs the same change in the golden file.
    std::ifstream in(TOVARIN_SOURCE_DIR "/tests/launcher/golden/help.txt", std::ios::binary);
    ASSERT_TRUE(in) << "golden help text missing";
    std::stringstream golden;
    golden << in.rdbuf();
    EXPECT_EQ(std::string(cli_help_text()), golden.str());
}

// Every entry: two spaces and the head ("--name" and an optional " <value>"),
// the first help line at column 23 (two spaces after a head of 20 characters or
// more), further lines indented by 22 spaces.
TEST(CliHelp, EntriesFollowTheColumnRules)
{
    std::istringstream text(cli_help_text());
    std::string line;
    int entries = 0;
    int rsx_rows_seen = 0;
    while (std::getline(text, line)) {
        // rfind with position 0 tests for a prefix. Lines that start with neither prefix, such as
        // headings, are not checked.
        if (line.rfind("  --", 0) == 0) {
            ++entries;
            // Finds the end of the head. In "  --name <value>" the first space after the name is
            // at index 8; " <" follows, so the end moves behind '>' to 16 and the head has 14
            // characters.
            size_t end = line.find_first_of(" ", 2);
            ASSERT_NE(end, std::string::npos) << line;
            if (line.compare(end, 2, " <") == 0)
                end = line.find('>', end) + 1;
            const std::string head = line.substr(2, end - 2);
            // Indexes count from zero, so 22 is column 23. A head of 19 characters ends at 21 and
            // leaves one space; one of 20 would touch the text, which therefore starts at 2 + 20 +
            // 2 = 24.
            const size_t text_col = head.size() >= 20 ? 2 + head.size() + 2 : 22;
            ASSERT_GT(line.size(), text_col) << line;
            EXPECT_EQ(line.find_first_not_of(' ', end), text_col) << line;
            const std::string name = head.substr(0, head.find(' '));
            if (find_rsx_option(name))
                ++rsx_rows_seen;
        } else if (line.rfind("  ", 0) == 0) {
            EXPECT_EQ(line.find_first_not_of(' '), 22u) << line;
        }
    }
    // Adding or removing an option's help entry means changing this count.
    EXPECT_EQ(entries, 44);
    // A table option without a help entry leaves this count short.
    EXPECT_EQ(rsx_rows_seen, kRsxOptionCount);
    const std::string all = cli_help_text();
    EXPECT_EQ(all.back(), '\n');
    // Together with the check above, this requires exactly one newline at the end.
    EXPECT_NE(all.substr(all.size() - 2), "\n\n");
}

}  // namespace
