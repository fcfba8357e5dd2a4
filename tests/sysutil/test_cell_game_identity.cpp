// The title identity: defaults, the start-up read of PARAM.SFO with its log
// lines, the category rules and the setters.
#include "runtime/host/host_state.h"
#include "runtime/sysutil/cell_game_identity.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/runtime_reset.h"
#include "tests/kit/sfo_builder.h"
#include "tests/kit/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Writes small PARAM.SFO files, runs the start-up read on them and checks the title identity and
// the log lines that result. The identity is shared state that outlives a single read, so a key
// that is absent, empty or not recognised leaves the earlier value standing. Tests that loop over
// independent cases therefore reset the state first, while others do two reads in a row on purpose
// to see what is kept.
class GameIdentity : public RuntimeTest {
protected:

    std::string file() const { return tmp.path() + "/PARAM.SFO"; }

    // Writes the file, runs the start-up read and returns its result and logs.
    int init(const SfoBuilder& b, log_capture_text* logs = nullptr)
    {
        // An EXPECT, because gtest's ASSERT macros return without a value and so cannot be used in
        // a function that returns int.
        EXPECT_TRUE(b.write(file()));
        return init_existing(logs);
    }
    // Reads whatever is at the path, so a test can also run it after removing the file.
    int init_existing(log_capture_text* logs = nullptr)
    {
        int rc = 0;
        // Both streams are captured, since errors go to standard error and the other lines to
        // standard output.
        log_capture_text text =
            log_capture_run(LOG_CAPTURE_BOTH, [&] { rc = cellGame_init_from_paramsfo(file().c_str()); });
        if (logs)
            *logs = text;
        return rc;
    }

    TempDir tmp;
};

TEST_F(GameIdentity, DefaultsBeforeAnyParamSfo)
{
    // A reference to the live state, not a copy: it would also show later changes.
    const cell_game_identity& id = cell_game_identity_state();
    EXPECT_STREQ(cellGame_get_title_id(), "BLES00000");
    EXPECT_STREQ(cellGame_get_title(), "Unknown Title");
    EXPECT_STREQ(id.s_version, "01.00");
    EXPECT_STREQ(id.s_system_ver, "00.0000");
    EXPECT_STREQ(id.s_app_ver, "01.00");
    EXPECT_EQ(id.s_game_type, CELL_GAME_KIND_DISC);
    // The default ID is not empty, but the game counts as a disc game, so there is no HDD title
    // ID.
    EXPECT_EQ(cellGame_get_hdd_title_id(), nullptr);
}

TEST_F(GameIdentity, FullParamSfoFillsEveryFieldAndLogsToStandardOutput)
{
    SfoBuilder b;
    // VERSION and APP_VER get different values, so that a mix-up of the two fields would show.
    b.text("APP_VER", "01.03").text("CATEGORY", "HG").text("PS3_SYSTEM_VER", "03.4100");
    b.text("TITLE", "Tovarin Sample").text("TITLE_ID", "NPWZ37012").text("VERSION", "01.02");
    log_capture_text logs;
    EXPECT_EQ(init(b, &logs), 0);
    EXPECT_EQ(logs.out, "[cellGame] title id from PARAM.SFO ('" + file() +
                            "'): 'NPWZ37012'\n"
                            "[cellGame] CATEGORY 'HG' -> game type 2\n");
    EXPECT_EQ(logs.err, "");

    const cell_game_identity& id = cell_game_identity_state();
    EXPECT_STREQ(cellGame_get_title_id(), "NPWZ37012");
    EXPECT_STREQ(cellGame_get_title(), "Tovarin Sample");
    EXPECT_STREQ(id.s_version, "01.02");
    EXPECT_STREQ(id.s_system_ver, "03.4100");
    EXPECT_STREQ(id.s_app_ver, "01.03");
    EXPECT_STREQ(cellGame_get_hdd_title_id(), "NPWZ37012");
}

TEST_F(GameIdentity, CategoryPicksTheKindOnlyForExactlyHgOrDg)
{
    struct category_case {
        const char* before;     // CATEGORY of a first read, or null for a fresh start
        const char* category;
        bool hdd;
        const char* logged_type;
    };
    // The kind starts as disc, type 1. HGX therefore logs 1 after a fresh start but 2 after HG,
    // because a value that is not recognised leaves the kind alone. The comparison is
    // case-sensitive: "hg" does not count as HG.
    const category_case cases[] = {
        {nullptr, "HG", true, "2"},
        {nullptr, "DG", false, "1"},
        {nullptr, "HGX", false, "1"},
        {nullptr, "GD", false, "1"},
        {"HG", "HGX", true, "2"},   // other values keep the current kind
        {"HG", "hg", true, "2"},
        {"HG", "DG", false, "1"},
    };
    for (const category_case& c : cases) {
        host_state_reset_floor(host_floor::firmware);   // each case starts from the defaults
        if (c.before) {
            // The first read sets the kind that the second one may or may not change. Both use the
            // same file, which is overwritten in between.
            ASSERT_EQ(init(SfoBuilder().text("TITLE_ID", "NPWZ37012").text("CATEGORY", c.before)), 0);
        }
        log_capture_text logs;
        ASSERT_EQ(init(SfoBuilder().text("TITLE_ID", "NPWZ37012").text("CATEGORY", c.category), &logs), 0);
        const std::string what = std::string(c.before ? c.before : "-") + " then " + c.category;
        // A search instead of a full comparison, because the title ID line is in the same output.
        EXPECT_NE(logs.out.find(std::string("[cellGame] CATEGORY '") + c.category + "' -> game type " +
                                c.logged_type + "\n"),
                  std::string::npos)
            << what << ": " << logs.out;
        EXPECT_EQ(cellGame_get_hdd_title_id() != nullptr, c.hdd) << what;
    }

    // A missing or empty CATEGORY neither changes the kind nor logs.
    ASSERT_EQ(init(SfoBuilder().text("TITLE_ID", "NPWZ37012").text("CATEGORY", "HG")), 0);
    for (const char* category : {static_cast<const char*>(nullptr), ""}) {
        SfoBuilder b;
        b.text("TITLE_ID", "NPWZ37012");
        if (category)
            b.text("CATEGORY", category);
        log_capture_text logs;
        ASSERT_EQ(init(b, &logs), 0);
        EXPECT_EQ(logs.out.find("CATEGORY"), std::string::npos) << logs.out;
        EXPECT_STREQ(cellGame_get_hdd_title_id(), "NPWZ37012") << "still an HDD game";
    }
}

TEST_F(GameIdentity, MissingOrEmptyTitleIdFailsAndKeepsThePreviousOne)
{
    for (const char* title_id : {static_cast<const char*>(nullptr), ""}) {
        host_state_reset_floor(host_floor::firmware);   // each case starts from the defaults
        SfoBuilder b;
        b.text("CATEGORY", "HG").text("TITLE", "Other");
        if (title_id)
            b.text("TITLE_ID", title_id);
        log_capture_text logs;
        // The result depends on the title ID alone. A failing read is not undone: the category and
        // the title read from the same file stay in effect.
        EXPECT_EQ(init(b, &logs), -1);
        EXPECT_EQ(logs.err, "[cellGame] ERROR: no TITLE_ID read from PARAM.SFO ('" + file() + "')\n");
        EXPECT_EQ(logs.out, "[cellGame] CATEGORY 'HG' -> game type 2\n") << "the other keys are still read";
        EXPECT_STREQ(cellGame_get_title_id(), "BLES00000");
        EXPECT_STREQ(cellGame_get_title(), "Other");
    }

    // Without a file the error is the same as for a missing key, and no category line appears.
    std::remove(file().c_str());
    log_capture_text logs;
    EXPECT_EQ(init_existing(&logs), -1);
    EXPECT_EQ(logs.err, "[cellGame] ERROR: no TITLE_ID read from PARAM.SFO ('" + file() + "')\n");
    EXPECT_EQ(logs.out, "");
}

TEST_F(GameIdentity, EmptyValuesKeepDefaultsAndLongOnesAreCut)
{
    SfoBuilder b;
    // The fields have fixed sizes: 100 characters of ID are cut to 63, and the 19 of the version
    // to 15, which leaves room for the zero byte.
    b.text("TITLE_ID", std::string(100, 'I')).text("TITLE", "").text("VERSION", "01.00.0000000000000");
    b.text("APP_VER", "");
    ASSERT_EQ(init(b), 0);
    const cell_game_identity& id = cell_game_identity_state();
    EXPECT_EQ(std::string(cellGame_get_title_id()), std::string(63, 'I'));
    // An empty value counts as absent and keeps the default, just like the system version, which
    // this file does not have at all.
    EXPECT_STREQ(cellGame_get_title(), "Unknown Title");
    EXPECT_STREQ(id.s_version, "01.00.000000000");
    EXPECT_STREQ(id.s_app_ver, "01.00");
    EXPECT_STREQ(id.s_system_ver, "00.0000");

    // A later read replaces the values of the earlier one. The title is cut from 300 to 255
    // characters.
    ASSERT_EQ(init(SfoBuilder().text("TITLE_ID", "NPWZ37012").text("TITLE", std::string(300, 't'))), 0);
    EXPECT_EQ(std::string(cellGame_get_title()), std::string(255, 't'));
}

TEST_F(GameIdentity, SettersCutTheirTextAndIgnoreNull)
{
    // The setters cut at the same lengths as the start-up read: 63 characters for the ID and 255
    // for the title.
    cellGame_set_title_id(std::string(70, 'A').c_str());
    EXPECT_EQ(std::string(cellGame_get_title_id()), std::string(63, 'A'));
    cellGame_set_title(std::string(400, 'B').c_str());
    EXPECT_EQ(std::string(cellGame_get_title()), std::string(255, 'B'));
    // Null leaves the earlier text in place instead of clearing it.
    cellGame_set_title_id(nullptr);
    cellGame_set_title(nullptr);
    EXPECT_EQ(std::string(cellGame_get_title_id()), std::string(63, 'A'));
    EXPECT_EQ(std::string(cellGame_get_title()), std::string(255, 'B'));

    // The HDD title ID needs both an HDD game and a non-empty ID.
    ASSERT_EQ(init(SfoBuilder().text("TITLE_ID", "NPWZ37012").text("CATEGORY", "HG")), 0);
    EXPECT_STREQ(cellGame_get_hdd_title_id(), "NPWZ37012");
    // Unlike an empty TITLE_ID in the file, an empty text given to the setter is stored. The kind
    // is still HDD, so the empty ID alone makes the HDD title ID null.
    cellGame_set_title_id("");
    EXPECT_EQ(cellGame_get_hdd_title_id(), nullptr);
    EXPECT_STREQ(cellGame_get_title_id(), "");
}

} // namespace
