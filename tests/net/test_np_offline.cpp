// The offline NP libraries: lookup, utilities, clans, Commerce2 and Sns.
#include "tests/kit/firmware_imports.h"
#include "tests/kit/log_capture.h"

#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

namespace {

// Widens a 32-bit result code the way the register holds it, with the sign bit copied upward:
// 0x8002aa04 becomes 0xFFFFFFFF8002AA04. Ids and zero are compared without it, because their upper
// half is zero either way.
uint64_t code(uint32_t c)
{
    return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(c)));
}

constexpr uint32_t k_np_id = 0x00A00000;
constexpr uint32_t k_np_id2 = 0x00A00100;
constexpr uint32_t k_out = 0x00A01000;
// 200 KiB is 204800 bytes, so the size word sits at k_big + 204800, directly after the image.
constexpr uint32_t k_big = 0x00B00000;   // the avatar image's 200 KiB and its size word

// The tests expect ids to start from the beginning again, although some of them leave contexts
// alive, so library state has to be fresh when each test begins.
class NpOffline : public FirmwareImportsTest {
protected:
    // Zeroes the 36-byte record and then copies the name without a terminator. The zero fill ends
    // the string, which holds only while the name is shorter than the record; the length is not
    // checked here.
    static void np_id(uint32_t ea, const std::string& online_id)
    {
        std::memset(vm_base + ea, 0, 36);
        std::memcpy(vm_base + ea, online_id.data(), online_id.size());
    }
    // Pads the arguments with zeroes to seven, so a table row lists only those it cares about and
    // the rest read as null. Arguments past the seventh would be dropped.
    static uint64_t run(const char* import, const std::vector<uint64_t>& a)
    {
        uint64_t v[7] = {};
        for (size_t i = 0; i < a.size() && i < 7; ++i)
            v[i] = a[i];
        return call_r3(import, {v[0], v[1], v[2], v[3], v[4], v[5], v[6]});
    }
};

TEST_F(NpOffline, LookupContextsFillAndRefuseTheirIds)
{
    // Title ids count up from 1 and there is room for eight; the ninth request below is refused.
    for (uint32_t id = 1; id <= 8; ++id)
        EXPECT_EQ(run("sceNpLookupCreateTitleCtx", {k_np_id, k_np_id}), id);
    EXPECT_EQ(run("sceNpLookupCreateTitleCtx", {k_np_id, k_np_id}), code(0x8002aa04));
    // The rows run in order and share state. Title 3 is destroyed, refuses a second destroy and a
    // new transaction, and is handed out again by the last row because it is the only free id.
    // Transaction 1 is created under title 2 and stays alive after its abort, so the destroy that
    // follows still succeeds.
    const struct {
        const char* import;
        uint64_t arg;
        uint64_t r3;
    } steps[] = {
        {"sceNpLookupDestroyTitleCtx", 0, code(0x8002a106)},
        {"sceNpLookupDestroyTitleCtx", 9, code(0x8002a106)},
        {"sceNpLookupDestroyTitleCtx", 3, 0},
        {"sceNpLookupDestroyTitleCtx", 3, code(0x8002a106)},
        {"sceNpLookupCreateTransactionCtx", 3, code(0x8002a106)},   // a destroyed title context
        {"sceNpLookupCreateTransactionCtx", 0, code(0x8002a106)},
        {"sceNpLookupCreateTransactionCtx", 2, 1},
        {"sceNpLookupAbortTransaction", 1, 0},
        {"sceNpLookupAbortTransaction", 2, code(0x8002a106)},
        {"sceNpLookupDestroyTransactionCtx", 1, 0},
        {"sceNpLookupDestroyTransactionCtx", 1, code(0x8002a106)},
        {"sceNpLookupDestroyTransactionCtx", 33, code(0x8002a106)},
        {"sceNpLookupCreateTitleCtx", 0, 3},
    };
    for (const auto& s : steps)
        EXPECT_EQ(run(s.import, {s.arg}), s.r3) << s.import << "(" << s.arg << ")";
    // The table above destroyed its only transaction, so all 32 ids are free again and count from
    // 1.
    for (uint32_t id = 1; id <= 32; ++id)
        EXPECT_EQ(run("sceNpLookupCreateTransactionCtx", {1}), id);
    EXPECT_EQ(run("sceNpLookupCreateTransactionCtx", {1}), code(0x8002aa04));
}

TEST_F(NpOffline, AProfileLookupAnswersWithTheQueriedPlayer)
{
    const uint32_t title = static_cast<uint32_t>(run("sceNpLookupCreateTitleCtx", {k_np_id, k_np_id}));
    const uint32_t trans = static_cast<uint32_t>(run("sceNpLookupCreateTransactionCtx", {title}));
    np_id(k_np_id, "SomeoneElse_42");
    // The 0xEE fill covers all four output areas, 0x100 bytes each, and shows where each write
    // stops.
    std::memset(vm_base + k_out, 0xEE, 0x400);
    poke_be32(k_big + 204800, 1234);
    const uint32_t info = k_out, about = k_out + 0x100, langs = k_out + 0x200, country = k_out + 0x300;
    // Both forms are checked right after the call, with no wait between, so the Async one must
    // have filled the outputs by the time it returns.
    for (const char* f : {"sceNpLookupUserProfile", "sceNpLookupUserProfileAsync"}) {
        ASSERT_EQ(run(f, {trans, k_np_id, info, about, langs, country, k_big}), 0u) << f;
        EXPECT_EQ(std::memcmp(vm_base + info, vm_base + k_np_id, 36), 0);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(vm_base + info + 36)), "SomeoneElse_42");
        // The profile takes 212 bytes: offset 211 is written and offset 212 keeps its fill. In the
        // same way the about text takes 64.
        EXPECT_EQ(vm_base[info + 211], 0);
        EXPECT_EQ(vm_base[info + 212], 0xEE);
        EXPECT_EQ(vm_base[about + 63], 0);
        EXPECT_EQ(vm_base[about + 64], 0xEE);
        EXPECT_EQ(peek_be32(langs), 1u);
        EXPECT_EQ(peek_be32(langs + 4), 0u);
        EXPECT_EQ(peek_be32(langs + 8), 0u);
        EXPECT_EQ(std::memcmp(vm_base + country, "us\0\0", 4), 0);
        EXPECT_EQ(peek_be32(k_big + 204800), 0u);
    }
    // With a live transaction the null player id is what gets refused; with a valid player id the
    // transaction that was never created is.
    EXPECT_EQ(run("sceNpLookupUserProfile", {trans, 0, info, 0, 0, 0, 0}), code(0x8002aa03));
    EXPECT_EQ(run("sceNpLookupUserProfile", {trans + 1, k_np_id, info, 0, 0, 0, 0}), code(0x8002a106));
    // A nonzero value goes in first, so the zero read back proves that the wait stored its result.
    poke_be32(k_out, 7);
    EXPECT_EQ(run("sceNpLookupWaitAsync", {trans, k_out}), 0u);
    EXPECT_EQ(peek_be32(k_out), 0u);
    EXPECT_EQ(run("sceNpLookupPollAsync", {trans + 1, k_out}), code(0x8002a106));
    poke_be32(k_big + 204800, 5);
    EXPECT_EQ(run("sceNpLookupAvatarImage", {trans, k_out, k_big}), 0u);
    EXPECT_EQ(peek_be32(k_big + 204800), 0u);
}

TEST_F(NpOffline, OnlineIdsAreCheckedWithinSeventeenBytes)
{
    // Lengths 3 and 16 are the accepted ends, 2 and 17 the refused ones. The first character has
    // to be a letter; after it digits, '_' and '-' pass, while '.' and a space do not.
    const struct {
        const char* id;
        uint64_t r3;
    } cases[] = {
        {"abc", 0}, {"A_b-9", 0}, {"abcdefghijklmnop", 0}, {"ab", code(0x80022505)},
        {"abcdefghijklmnopq", code(0x80022505)}, {"1abc", code(0x80022505)}, {"ab.c", code(0x80022505)},
        {"_abc", code(0x80022505)}, {"ab c", code(0x80022505)}, {"", code(0x80022505)},
    };
    for (const auto& k : cases) {
        // The terminator is copied too. Without it "ab" would run on into what is left of the
        // 16-letter text before it and be judged as a longer id.
        poke_bytes(k_out, k.id, std::strlen(k.id) + 1);
        EXPECT_EQ(run("sceNpUtilCheckOnlineId", {k_out}), k.r3) << k.id;
    }
    EXPECT_EQ(run("sceNpUtilCheckOnlineId", {0}), code(0x80022502));
    // A text ending at the last byte of the space is read up to it and no further.
    std::memcpy(vm_base + 0xFFFFFFFCu, "abcd", 4);
    // Four letters would be a valid id, but 0xFFFFFFFC + 4 is the end of the 32-bit space and no
    // terminator comes before it, so the text is refused.
    EXPECT_EQ(run("sceNpUtilCheckOnlineId", {0xFFFFFFFCu}), code(0x80022505));
}

TEST_F(NpOffline, UtilitiesCompareAndRemember)
{
    np_id(k_np_id, "alpha");
    np_id(k_np_id2, "alpha");
    EXPECT_EQ(run("sceNpUtilCmpNpId", {k_np_id, k_np_id2}), 0u);
    poke_be32(k_out, 0x77);
    // The in-order form returns only a status; the comparison itself goes to the output word,
    // negative, zero or positive, which is why it is read back as signed below.
    EXPECT_EQ(run("sceNpUtilCmpNpIdInOrder", {k_np_id, k_np_id2, k_out}), 0u);
    EXPECT_EQ(peek_be32(k_out), 0u);
    np_id(k_np_id2, "alphb");
    EXPECT_EQ(run("sceNpUtilCmpNpId", {k_np_id, k_np_id2}), 1u);
    EXPECT_EQ(run("sceNpUtilCmpNpIdInOrder", {k_np_id, k_np_id2, k_out}), 0u);
    EXPECT_LT(static_cast<int32_t>(peek_be32(k_out)), 0);
    EXPECT_EQ(run("sceNpUtilCmpNpIdInOrder", {k_np_id2, k_np_id, k_out}), 0u);
    EXPECT_GT(static_cast<int32_t>(peek_be32(k_out)), 0);
    EXPECT_EQ(run("sceNpUtilCmpNpId", {0, k_np_id2}), code(0x80022502));
    // Only 16 bytes remain above 0xFFFFFFF0, fewer than the 36 of a record, and this is refused
    // with the same code as a null pointer.
    EXPECT_EQ(run("sceNpUtilCmpNpIdInOrder", {k_np_id, 0xFFFFFFF0u, k_out}), code(0x80022502));

    EXPECT_EQ(run("sceNpUtilGetNpEnv", {k_out}), 0u);
    EXPECT_EQ(peek_be32(k_out), 0u);
    EXPECT_EQ(run("sceNpUtilSetNpEnv", {2}), 0u);
    EXPECT_EQ(run("sceNpUtilGetNpEnv", {k_out}), 0u);
    EXPECT_EQ(peek_be32(k_out), 2u);
    EXPECT_EQ(run("sceNpUtilGetNpEnv", {0}), code(0x80022502));

    EXPECT_EQ(run("sceNpUtilBandwidthTestGetStatus", {k_out}), 0u);
    // The two speeds are compared as bit patterns of doubles, at offsets 0 and 8, with a status
    // word after them at 16.
    EXPECT_EQ(peek_be64(k_out), std::bit_cast<uint64_t>(100000000.0));
    EXPECT_EQ(peek_be64(k_out + 8), std::bit_cast<uint64_t>(100000000.0));
    EXPECT_EQ(peek_be32(k_out + 16), 0u);
    EXPECT_EQ(run("sceNpUtilGetParentalControlInfo", {k_out, k_out + 4}), 0u);
    EXPECT_EQ(peek_be32(k_out), 18u);
    EXPECT_EQ(peek_be32(k_out + 4), 0u);
}

TEST_F(NpOffline, ClansCommerceAndSnsAnswerAsAnEmptyService)
{
    // The rows are one running session, so their order matters: each library refuses its callback
    // check before Init and refuses a second Init, which still logs its line. An empty line means
    // that the call must print nothing.
    const struct {
        const char* import;
        std::vector<uint64_t> args;
        uint64_t r3;
        const char* line;
    } steps[] = {
        {"sceNpClansCheckCallback", {}, code(0x80022301), ""},
        {"sceNpClansInit", {}, 0, "[sceNpClans] Init()\n"},
        {"sceNpClansInit", {}, code(0x80022302), "[sceNpClans] Init()\n"},
        {"sceNpClansCheckCallback", {}, 0, ""},
        {"sceNpClansCreateClan", {}, code(0x80022304), "[sceNpClans] CreateClan() - offline\n"},
        {"sceNpClansJoinClan", {}, code(0x80022304), ""},
        {"sceNpClansAbortRequest", {}, 0, ""},
        {"sceNpClansTerm", {}, 0, "[sceNpClans] Term()\n"},
        {"sceNpCommerce2Init", {}, 0, "[sceNpCommerce2] Init()\n"},
        {"sceNpCommerce2CreateCtx", {1, 0, 0, 0, k_out}, 0, "[sceNpCommerce2] CreateCtx(version=1)\n"},
        {"sceNpCommerce2CreateCtx", {1, 0, 0, 0, 0}, code(0x80024402), "[sceNpCommerce2] CreateCtx(version=1)\n"},
        {"sceNpCommerce2CreateSessionStart", {0}, code(0x80024410),
         "[sceNpCommerce2] CreateSessionStart \xE2\x80\x94 returning server error\n"},
        {"sceNpCommerce2GetProductInfo", {}, code(0x80024304), ""},
        {"sceNpCommerce2DoCheckoutStartAsync", {}, code(0x80024304), "[sceNpCommerce] DoCheckoutStartAsync()\n"},
        {"sceNpCommerce2DoCheckoutFinishAsync", {}, code(0x80024410), ""},
        {"sceNpCommerce2GetCategoryContentsStart", {}, code(0x80024410), ""},
        {"sceNpSnsCheckCallback", {}, code(0x80024501), ""},
        {"sceNpSnsInit", {}, 0, "[sceNpSns] Init()\n"},
        {"sceNpSnsInit", {}, code(0x80024502), "[sceNpSns] Init()\n"},
        {"sceNpSnsFbPostFeedMessage", {}, code(0x80024504), "[sceNpSns] FbPostFeedMessage() - offline\n"},
        {"sceNpSnsFbCheckThisUserAccount", {}, code(0x80024504), "[sceNpSns] FbCheckThisUserAccount() - offline\n"},
        {"sceNpSnsFbGetLongAccessToken", {}, code(0x80024504), ""},
        {"sceNpSnsTerm", {}, 0, "[sceNpSns] Term()\n"},
        {"sceNpSnsCheckCallback", {}, code(0x80024501), ""},
    };
    for (const auto& s : steps) {
        // No row expects 1, so a call that never stored its result would show up.
        uint64_t r3 = 1;
        const std::string out = log_capture_run(LOG_CAPTURE_OUT, [&] { r3 = run(s.import, s.args); }).out;
        EXPECT_EQ(r3, s.r3) << s.import;
        EXPECT_EQ(out, s.line) << s.import;
    }
}

TEST_F(NpOffline, CommerceHasFourContextsAndEmptyResults)
{
    ASSERT_EQ(run("sceNpCommerce2Init", {}), 0u);
    // Commerce contexts count from 0, unlike the lookup ids, and a fifth is refused.
    for (uint32_t id = 0; id < 4; ++id) {
        ASSERT_EQ(run("sceNpCommerce2CreateCtx", {1, 0, 0, 0, k_out}), 0u);
        EXPECT_EQ(peek_be32(k_out), id);
    }
    EXPECT_EQ(run("sceNpCommerce2CreateCtx", {1, 0, 0, 0, k_out}), code(0x80024410));
    // Destroying an id that does not exist still returns 0. Only the destroy of 2 frees a place,
    // so the next context gets id 2.
    EXPECT_EQ(run("sceNpCommerce2DestroyCtx", {9}), 0u);
    EXPECT_EQ(run("sceNpCommerce2DestroyCtx", {2}), 0u);
    ASSERT_EQ(run("sceNpCommerce2CreateCtx", {1, 0, 0, 0, k_out}), 0u);
    EXPECT_EQ(peek_be32(k_out), 2u);
    for (const char* f : {"sceNpCommerce2GetCategoryContentsGetResult", "sceNpCommerce2GetProductInfoGetResult"}) {
        std::memset(vm_base + k_out, 0xEE, 80);
        // The call reports an error and still clears its 64-byte result: offset 63 is zero and
        // offset 64 keeps the fill.
        EXPECT_EQ(run(f, {1, k_out}), code(0x80024410)) << f;
        EXPECT_EQ(vm_base[k_out + 63], 0) << f;
        EXPECT_EQ(vm_base[k_out + 64], 0xEE) << f;
    }
    std::memset(vm_base + k_out, 0xEE, 80);
    EXPECT_EQ(run("sceNpCommerce2GetSessionInfo", {0, k_out}), 0u);
    EXPECT_EQ(vm_base[k_out + 63], 0);
    EXPECT_EQ(run("sceNpCommerce2GetResult", {1, k_out}), 0u);
    // The call succeeds and the error is in the word it writes. That word is 32 bits wide, so it
    // is compared without sign extension.
    EXPECT_EQ(peek_be32(k_out), 0x80024304u);
}

} // namespace
