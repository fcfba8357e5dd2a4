// The small service libraries: each library's answers down and up, the export
// and import callbacks at the next pump, overlay handles, screenshot overlay
// slots and their strings, USB drivers and reliable-UDP contexts.
#include "runtime/sysutil/cell_services.h"
#include "runtime/sysutil/sysutil_events.h"
#include "tests/kit/fake_guest_caller.h"
#include "tests/sysutil/services_fixture.h"

#include <cstring>
#include <string>

namespace {

// Guest address the calls get for their results. SetUp fills the 64 bytes from here with 0xEE, so
// result words at kOut, kOut + 4 and kOut + 8 all start as 0xEEEEEEEE.
constexpr uint32_t kOut = 0x00A10000;
constexpr uint32_t kStrings = 0x00A20000;
constexpr uint32_t kCallback = 0x00030100;
// Not null, yet no room for a result: a four-byte word here would cover 0xFFFFFFFE to 0x100000001,
// two bytes beyond the 32-bit space. It checks that range is tested as well as zero.
constexpr uint32_t kPastSpace = 0xFFFFFFFE;

class CellServices : public ServicesTest {
protected:
    void SetUp() override
    {
        ServicesTest::SetUp();
        // A nonzero fill tells "zero was written" apart from "nothing was written", which matters
        // because many of the expected results are zero.
        std::memset(vm_base + kOut, 0xEE, 64);
    }
    // The size is one more than the text so that the terminating zero goes into guest memory too;
    // the libraries find the end of a string by it.
    static void put_string(uint32_t ea, const std::string& s) { poke_bytes(ea, s.c_str(), s.size() + 1); }
    // Runs one sysutil callback check, the point where queued guest callbacks are delivered, and
    // returns what was printed meanwhile.
    static std::string pump()
    {
        return log_capture_run(LOG_CAPTURE_OUT, [] { EXPECT_EQ(cellSysutilCheckCallback(), 0); }).out;
    }
};

// One flag library: Init, the already code, End, and the calls that need it up.
struct flag_library {
    const char* init;
    const char* end;
    // Compared through fw_err, as the second Init's answer while the library is still up.
    uint32_t already;
    std::vector<service_step> down;   // answers before Init and after End
    std::vector<service_step> up;
};

TEST_F(CellServices, FlagLibrariesAnswerDownAndUp)
{
    const uint64_t O = kOut, P = kPastSpace;
    // The down lists don't hold just the "not initialised" code. cellMusicDecodeGetDecodeStatus
    // answers 0x80310d03 and cellMusicDecodeRead 0x80310d04 even before Init, while their
    // neighbours answer 0x80310d01; cellMusicDecode2 has the same split. Where an up list has both
    // a null and a valid pointer, the null one expects an error and the valid one 0.
    const flag_library libs[] = {
        {"cellBgdlInit", "cellBgdlTerm", 0x80410902,
         {{"cellBgdlGetInfo", {}, fw_err(0x80410901)}, {"cellBgdlPauseDownload", {}, fw_err(0x80410901)},
          {"cellBgdlResumeDownload", {}, fw_err(0x80410901)}, {"cellBgdlCancelDownload", {}, fw_err(0x80410901)},
          {"cellBgdlGetList", {0, 0, O}, fw_err(0x80410901)}, {"cellBgdlStartDownload", {}, fw_err(0x80410901)}},
         {{"cellBgdlGetInfo", {}, fw_err(0x80410904)}, {"cellBgdlPauseDownload", {}, fw_err(0x80410904)},
          {"cellBgdlResumeDownload", {}, fw_err(0x80410904)}, {"cellBgdlCancelDownload", {}, fw_err(0x80410904)},
          {"cellBgdlGetList", {0, 0, 0}, fw_err(0x80410903)}, {"cellBgdlGetList", {0, 0, P}, fw_err(0x80410903)},
          {"cellBgdlGetList", {0, 0, O}, 0}, {"cellBgdlStartDownload", {}, fw_err(0x80410905)}}},
        {"cellMusicDecodeInit", "cellMusicDecodeFinish", 0x80310d02,
         {{"cellMusicDecodeSetDecodeCommand", {}, fw_err(0x80310d01)},
          {"cellMusicDecodeGetSelectionContext", {}, fw_err(0x80310d01)},
          {"cellMusicDecodeSetSelectionContext", {}, fw_err(0x80310d01)},
          {"cellMusicDecodeGetDecodeStatus", {O}, fw_err(0x80310d03)},
          {"cellMusicDecodeRead", {0, O}, fw_err(0x80310d04)}},
         {{"cellMusicDecodeSetDecodeCommand", {}, fw_err(0x80310d04)},
          {"cellMusicDecodeGetDecodeStatus", {0}, fw_err(0x80310d03)},
          {"cellMusicDecodeGetDecodeStatus", {O}, 0}, {"cellMusicDecodeRead", {0, 0}, fw_err(0x80310d04)},
          {"cellMusicDecodeRead", {0, O + 4}, fw_err(0x80310d04)}}},
        {"cellMusicDecode2Init", "cellMusicDecode2Finalize", 0x80310d12,
         {{"cellMusicDecode2SetDecodeCommand", {}, fw_err(0x80310d11)},
          {"cellMusicDecode2GetSelectionContext", {}, fw_err(0x80310d11)},
          {"cellMusicDecode2SetSelectionContext", {}, fw_err(0x80310d11)},
          {"cellMusicDecode2GetDecodeStatus", {O}, fw_err(0x80310d13)},
          {"cellMusicDecode2Read", {0, O}, fw_err(0x80310d14)},
          {"cellMusicDecode2GetInfo", {O}, fw_err(0x80310d11)}},
         {{"cellMusicDecode2SetDecodeCommand", {}, fw_err(0x80310d14)},
          {"cellMusicDecode2GetDecodeStatus", {O}, 0}, {"cellMusicDecode2Read", {0, O + 4}, fw_err(0x80310d14)},
          {"cellMusicDecode2GetInfo", {0}, fw_err(0x80310d13)}, {"cellMusicDecode2GetInfo", {O}, fw_err(0x80310d14)}}},
        {"cellMusicExportInit", "cellMusicExportEnd", 0x80610602,
         {{"cellMusicExportGetProgress", {O}, fw_err(0x80610601)},
          {"cellMusicExportStart", {0, 0, 0}, fw_err(0x80610601)}},
         {{"cellMusicExportGetProgress", {0}, fw_err(0x80610603)}, {"cellMusicExportGetProgress", {O}, 0},
          {"cellMusicExportStart", {0, 0, 0}, fw_err(0x80610605)}}},
        {"cellPhotoExportInit", "cellPhotoExportEnd", 0x80610802,
         {{"cellPhotoExportStart", {0, 0, 0}, fw_err(0x80610801)}},
         {{"cellPhotoExportStart", {0, 0, 0}, fw_err(0x80610805)}}},
        {"cellPhotoImportInit", "cellPhotoImportEnd", 0x80610902,
         {{"cellPhotoImportStart", {0, 0}, fw_err(0x80610901)}},
         {{"cellPhotoImportStart", {0, 0}, fw_err(0x80610905)}}},
        {"cellPrintInit", "cellPrintEnd", 0x80610a02, {{"cellPrintGetPrinterCount", {O}, fw_err(0x80610a01)}},
         {{"cellPrintGetPrinterCount", {0}, fw_err(0x80610a03)}, {"cellPrintGetPrinterCount", {O}, 0}}},
        {"cellRemotePlayInit", "cellRemotePlayEnd", 0x80029602,
         {{"cellRemotePlayIsAvailable", {}, fw_err(0x80029601)},
          {"cellRemotePlayGetStatus", {O}, fw_err(0x80029601)}},
         {{"cellRemotePlayIsAvailable", {}, 0}, {"cellRemotePlayGetStatus", {0}, fw_err(0x80029603)},
          {"cellRemotePlayGetStatus", {O}, 0}}},
    };
    // Each library goes through a full cycle and is ended before the next starts, so a row relies
    // on no other row. The lib.init or phase text passed along names the row when a step fails.
    for (const flag_library& lib : libs) {
        run_steps("before Init", lib.down);
        // Several down steps pass kOut as their output, so an untouched fill shows that a refused
        // call stores nothing, not even a zero count.
        EXPECT_EQ(peek_be32(kOut), 0xEEEEEEEEu) << lib.init << ": nothing written while down";
        ASSERT_EQ(run(lib.init, {}), 0u) << lib.init;
        // The refused second Init must leave the library up, because the up steps run straight
        // after it and a single End has to close it.
        EXPECT_EQ(run(lib.init, {}), fw_err(lib.already)) << lib.init;
        run_steps(lib.init, lib.up);
        ASSERT_EQ(run(lib.end, {}), 0u) << lib.end;
        // The same list as before Init, so End has to bring back exactly the first state and not
        // just make calls fail in some way.
        run_steps("after End", lib.down);
        // The up steps may have stored results at kOut. Without this refill the next library's
        // "nothing written while down" check would see them and fail.
        std::memset(vm_base + kOut, 0xEE, 64);
    }
}

TEST_F(CellServices, LibraryLinesCarryTheirNames)
{
    // run adds to this string instead of replacing it, so one comparison covers the text and the
    // order of every line. Each library is closed before the next opens, and cellBgdlStartDownload
    // sits between its Init and Term so that it is called while up.
    std::string lines;
    for (const char* call : {"cellBgdlInit", "cellBgdlStartDownload", "cellBgdlTerm", "cellMusicDecodeInit",
                             "cellMusicDecodeFinish", "cellMusicDecode2Init", "cellMusicDecode2Finalize",
                             "cellPrintInit", "cellPrintEnd", "cellRemotePlayInit", "cellRemotePlayEnd",
                             "cellOvisInit", "cellOvisTerm", "cellUsbdInit", "cellUsbdEnd", "cellRudpInit",
                             "cellRudpEnd", "cellScreenShotEnable", "cellScreenShotDisable"})
        run(call, {}, &lines);
    EXPECT_EQ(lines, "[cellBGDL] Init()\n[cellBGDL] StartDownload() - stub\n[cellBGDL] Term()\n"
                     "[cellMusicDecode] Init()\n[cellMusicDecode] Finish()\n"
                     "[cellMusicDecode2] Init()\n[cellMusicDecode2] Finalize()\n"
                     "[cellPrint] Init()\n[cellPrint] End()\n[cellRemotePlay] Init()\n[cellRemotePlay] End()\n"
                     "[cellOvis] Init()\n[cellOvis] Term()\n[cellUsbd] Init()\n[cellUsbd] End()\n"
                     "[cellRudp] Init()\n[cellRudp] End()\n[cellScreenshot] Enable()\n[cellScreenshot] Disable()\n");
}

// A title holding a lock its callback takes must not deadlock: the callback runs at its next pump.
TEST_F(CellServices, ExportAndImportCallbacksRunAtTheNextPump)
{
    FakeGuestCaller guest;
    std::vector<std::vector<uint64_t>> seen;
    // Stands in for the title's function at kCallback: it records the first three arguments of
    // each call, so both the number and the order of calls can be compared later.
    guest.on(kCallback, [&](const fake_guest_call& c) {
        seen.push_back({c.args[0], c.args[1], c.args[2]});
        return 0;
    });
    // All three must be up first, since a Start on a library that is down answers its ...01 code
    // instead, as the flag library table shows.
    for (const char* init : {"cellMusicExportInit", "cellPhotoExportInit", "cellPhotoImportInit"})
        ASSERT_EQ(run(init, {}), 0u);
    std::string lines;
    // Each request fails at once with its "not supported" answer and still queues the callback.
    // The exports take the callback second and the user value third; the import has the callback
    // first and the user value second.
    EXPECT_EQ(run("cellMusicExportStart", {kOut, kCallback, 11}, &lines), fw_err(0x80610605));
    EXPECT_EQ(run("cellPhotoExportStart", {kOut, kCallback, 22}, &lines), fw_err(0x80610805));
    EXPECT_EQ(run("cellPhotoImportStart", {kCallback, 33}, &lines), fw_err(0x80610905));
    EXPECT_EQ(run("cellPhotoImportStart", {0, 44}, &lines), fw_err(0x80610905)) << "no callback: nothing queued";
    EXPECT_EQ(lines, "[cellMusicExport] Start() - not supported\n[cellPhotoExport] Start() - not supported\n"
                     "[cellPhotoImport] Start() - not supported\n[cellPhotoImport] Start() - not supported\n");
    EXPECT_TRUE(seen.empty()) << "never inside the request";
    pump();
    // Callbacks arrive in request order and get the bare 32-bit code, not the fw_err form that the
    // call returned. The exports pass the user value second (11, 22), but the import passes 0
    // second and its user value third (33). The request with user value 44 had no callback, so
    // there are three entries and not four.
    const std::vector<std::vector<uint64_t>> want = {
        {0x80610605, 11, 0}, {0x80610805, 22, 0}, {0x80610905, 0, 33}};
    EXPECT_EQ(seen, want);
}

TEST_F(CellServices, OverlayHandlesNumberFromOneAfterEachInit)
{
    ASSERT_EQ(run("cellOvisInit", {}), 0u);
    EXPECT_EQ(run("cellOvisInit", {}), fw_err(0x80410702));
    // The handle is read back from guest memory each time, because the call's own return is only
    // the 0 for success.
    for (uint32_t h = 1; h <= 3; ++h) {
        ASSERT_EQ(run("cellOvisCreateOverlay", {0, 0, kOut}), 0u);
        EXPECT_EQ(peek_be32(kOut), h);
    }
    EXPECT_EQ(run("cellOvisCreateOverlay", {0, 0, 0}), fw_err(0x80410703));
    EXPECT_EQ(run("cellOvisCreateOverlay", {0, 0, kPastSpace}), fw_err(0x80410703));
    // Uses the next word, which still holds the fill, so reading 0 there proves that a size of
    // zero was really stored.
    EXPECT_EQ(run("cellOvisGetOverlayTableSize", {0, kOut + 4}), 0u);
    EXPECT_EQ(peek_be32(kOut + 4), 0u);
    EXPECT_EQ(run("cellOvisGetOverlayTableSize", {0, 0}), fw_err(0x80410703));
    EXPECT_EQ(run("cellOvisDestroyOverlay", {1}), 0u);
    // Handle 1 has just been destroyed and the call still answers 0: invalidating doesn't check
    // that the handle is live.
    EXPECT_EQ(run("cellOvisInvalidateOverlay", {1}), 0u);
    ASSERT_EQ(run("cellOvisTerm", {}), 0u);
    // A Term and a new Init start the numbering over: the next overlay gets 1 although three
    // handles were given out before.
    ASSERT_EQ(run("cellOvisInit", {}), 0u);
    ASSERT_EQ(run("cellOvisCreateOverlay", {0, 0, kOut}), 0u);
    EXPECT_EQ(peek_be32(kOut), 1u);
}

TEST_F(CellServices, ScreenshotOverlaysFillFourSlotsThenSlotZero)
{
    EXPECT_EQ(run("cellScreenShotSetParameter", {0}), fw_err(0x80010002));
    EXPECT_EQ(run("cellScreenShotSetParameter", {kOut}), 0u);
    put_string(kStrings, "/dev_hdd0/game");
    std::string lines;
    // Five images for four slots. The names lie 0x10 apart, which is enough for "shot0.png" and
    // its zero (10 bytes). 0xFFFFFFFF - i is -1 - i as a signed value, so y also shows that
    // negative positions survive: image 2 gets x=2, y=-3.
    for (uint32_t i = 0; i < 5; ++i) {
        put_string(kStrings + 0x100 + 0x10 * i, "shot" + std::to_string(i) + ".png");
        ASSERT_EQ(run("cellScreenShotSetOverlayImage", {kStrings, kStrings + 0x100 + 0x10 * i, i, 0xFFFFFFFF - i},
                      &lines),
                  0u);
    }
    // Only the first of the five lines is compared: the cut ends just after the first newline. y
    // must print as -1, not as 4294967295.
    EXPECT_EQ(lines.substr(0, lines.find('\n') + 1),
              "[cellScreenshot] SetOverlayImage(dir=/dev_hdd0/game, file=shot0.png, x=0, y=-1)\n");
    // The fifth image finds slots 0 to 3 taken and replaces slot 0, so shot0.png is gone and the
    // other three stay where they were.
    const char* files[] = {"shot4.png", "shot1.png", "shot2.png", "shot3.png"};
    for (uint32_t slot = 0; slot < SCREENSHOT_OVERLAY_SLOTS; ++slot) {
        screenshot_overlay o{};
        ASSERT_TRUE(cell_screenshot_overlay(slot, &o));
        EXPECT_STREQ(o.file, files[slot]) << slot;
        EXPECT_STREQ(o.dir, "/dev_hdd0/game");
        // Slot 0 holds image 4, hence y = -1 - 4 = -5; the others hold the image of their own
        // number, such as -1 - 3 = -4 in slot 3.
        EXPECT_EQ(o.y, -1 - (slot ? static_cast<int32_t>(slot) : 4));
    }
    screenshot_overlay o{};
    // The slot count itself is the first index out of range, and the lookup reports it by
    // returning false.
    EXPECT_FALSE(cell_screenshot_overlay(SCREENSHOT_OVERLAY_SLOTS, &o));
}

TEST_F(CellServices, ScreenshotStringsAreCutAndNeverReadPastTheSpace)
{
    // 1500 characters and the zero take 1501 bytes (0x5DD), so this string ends well before the
    // file name at kStrings + 0x1000.
    put_string(kStrings, std::string(1500, 'd'));
    put_string(kStrings + 0x1000, "f.png");
    const uint32_t at_end = 0xFFFFFFF8;   // "abcdefgh" with no zero before the space ends
    // Written with poke_bytes because put_string would add a zero at 0x100000000, outside the
    // space. The eight bytes fill 0xFFFFFFF8 to 0xFFFFFFFF exactly, so the reader has to stop at
    // the boundary by itself.
    poke_bytes(at_end, "abcdefgh", 8);
    std::string lines;
    // The order matters to the checks after the loop: the two refused cases must take no slot, so
    // the third case lands in slot 0 and the fourth in slot 1. A refused call still prints its
    // line, with (null) for the missing string.
    const struct {
        const char* what;
        uint64_t dir, file;
        uint64_t r3;
        std::string line;
    } cases[] = {
        {"no directory", 0, kStrings + 0x1000, fw_err(0x80010002),
         "[cellScreenshot] SetOverlayImage(dir=(null), file=f.png, x=1, y=2)\n"},
        {"no file", kStrings + 0x1000, 0, fw_err(0x80010002),
         "[cellScreenshot] SetOverlayImage(dir=f.png, file=(null), x=1, y=2)\n"},
        {"a file running off the space's end", kStrings + 0x1000, at_end, 0,
         "[cellScreenshot] SetOverlayImage(dir=f.png, file=abcdefgh, x=1, y=2)\n"},
        {"a long directory", kStrings, kStrings + 0x1000, 0,
         "[cellScreenshot] SetOverlayImage(dir=" + std::string(1023, 'd') + ", file=f.png, x=1, y=2)\n"},
    };
    for (const auto& c : cases) {
        // run appends, so the previous case's line has to go before this one can be compared
        // alone.
        lines.clear();
        EXPECT_EQ(run("cellScreenShotSetOverlayImage", {c.dir, c.file, 1, 2}, &lines), c.r3) << c.what;
        EXPECT_EQ(lines, c.line) << c.what;
    }
    screenshot_overlay o{};
    // The stored directory is cut to the same 1023 characters as the printed one, so 477 of the
    // 1500 are dropped.
    ASSERT_TRUE(cell_screenshot_overlay(1, &o));
    EXPECT_EQ(std::string(o.dir), std::string(1023, 'd'));
    ASSERT_TRUE(cell_screenshot_overlay(0, &o));
    EXPECT_STREQ(o.file, "abcdefgh");
}

TEST_F(CellServices, UsbDriversRegisterInOrderAndNoDeviceArrives)
{
    const uint32_t rec = kStrings, name = kStrings + 0x100;
    put_string(name, "pad_driver");
    // The first word of a driver record is the guest address of its name, stored big-endian; that
    // is how RegisterLdd gets to "pad_driver".
    poke_be32(rec, name);
    poke_be32(rec + 0x10, 0);   // a record without a name
    std::string lines;
    // While the library is down nothing may enter the list. The text captured here is cleared
    // after Init, so it plays no part in the comparison below.
    EXPECT_EQ(run("cellUsbdRegisterLdd", {rec}, &lines), fw_err(0x80110001));
    EXPECT_EQ(run("cellUsbdUnregisterLdd", {rec}), fw_err(0x80110001));
    EXPECT_EQ(run("cellUsbdGetDeviceList", {0, 0, kOut}), fw_err(0x80110001));
    ASSERT_EQ(run("cellUsbdInit", {}), 0u);
    EXPECT_EQ(run("cellUsbdInit", {}), fw_err(0x80110002));
    lines.clear();
    EXPECT_EQ(run("cellUsbdRegisterLdd", {rec}, &lines), 0u);
    // A null record is refused but still logged, as "null". The nameless record and the one at
    // 0xFFFFFFFE, whose name can't be read, are both accepted and logged as "?".
    EXPECT_EQ(run("cellUsbdRegisterLdd", {0}, &lines), fw_err(0x80110003));
    EXPECT_EQ(run("cellUsbdRegisterLdd", {rec + 0x10}, &lines), 0u);
    EXPECT_EQ(run("cellUsbdRegisterLdd", {0xFFFFFFFE}, &lines), 0u) << "a record half past the space";
    EXPECT_EQ(lines, "[cellUsbd] RegisterLdd(pad_driver)\n[cellUsbd] RegisterLdd(null)\n[cellUsbd] RegisterLdd(?)\n"
                     "[cellUsbd] RegisterLdd(?)\n");
    // Three records are already listed (rec, rec + 0x10 and 0xFFFFFFFE), so counting from 3 fills
    // the rest. The addresses only need to differ from one another.
    for (uint32_t i = 3; i < USBD_DRIVERS; ++i)
        ASSERT_EQ(run("cellUsbdRegisterLdd", {rec + 0x20 + i}), 0u);
    EXPECT_EQ(run("cellUsbdRegisterLdd", {rec + 0x40}), fw_err(0x80110003)) << "eight is the list's room";
    // Takes out the second entry, so that the checks below can tell whether the later ones move up
    // to close the gap.
    EXPECT_EQ(run("cellUsbdUnregisterLdd", {rec + 0x10}), 0u);
    EXPECT_EQ(run("cellUsbdUnregisterLdd", {0x1234}), 0u) << "none matches";
    uint32_t drivers[USBD_DRIVERS];
    // Eight entries less the one removed; the unregister that matched nothing answered 0 but must
    // not have changed the count.
    ASSERT_EQ(cell_usbd_drivers(drivers), 7u);
    EXPECT_EQ(drivers[0], rec);
    EXPECT_EQ(drivers[1], 0xFFFFFFFEu) << "the order is kept";
    EXPECT_EQ(run("cellUsbdGetDeviceList", {0, 0, 0}), fw_err(0x80110003));
    // Success with a count of 0 is the answer for "no devices", so a title that polls this list
    // sees an empty one and no error.
    EXPECT_EQ(run("cellUsbdGetDeviceList", {0, 0, kOut}), 0u);
    EXPECT_EQ(peek_be32(kOut), 0u);
    EXPECT_EQ(run("cellUsbdOpenPipe", {}), fw_err(0x80110004));
    for (const char* call : {"cellUsbdClosePipe", "cellUsbdBulkTransfer", "cellUsbdControlTransfer"})
        EXPECT_EQ(run(call, {}), fw_err(0x80110005)) << call;
    // Init empties the list.
    ASSERT_EQ(run("cellUsbdEnd", {}), 0u);
    ASSERT_EQ(run("cellUsbdInit", {}), 0u);
    // The list had seven entries before End, so zero here shows that none carries over into the
    // new session.
    EXPECT_EQ(cell_usbd_drivers(drivers), 0u);
}

TEST_F(CellServices, RudpContextsAreEightAndOffline)
{
    EXPECT_EQ(run("cellRudpCreateContext", {0, 0, 0, kOut}), fw_err(0x80770001));
    ASSERT_EQ(run("cellRudpInit", {}), 0u);
    EXPECT_EQ(run("cellRudpInit", {}), fw_err(0x80770002));
    EXPECT_EQ(run("cellRudpCreateContext", {0, 0, 0, 0}), fw_err(0x80770003));
    EXPECT_EQ(run("cellRudpCreateContext", {0, 0, 0, kPastSpace}), fw_err(0x80770003));
    // Ids are given out from 0 upwards, so context 0 is a valid id and can't serve as a "no
    // context" mark.
    for (uint32_t id = 0; id < RUDP_CONTEXTS; ++id) {
        ASSERT_EQ(run("cellRudpCreateContext", {0, 1, 2, kOut}), 0u);
        EXPECT_EQ(peek_be32(kOut), id);
    }
    // kOut still holds 7, the last id. Restoring the fill lets the next check show that a refused
    // ninth create stores nothing.
    poke_be32(kOut, 0xEEEEEEEE);
    EXPECT_EQ(run("cellRudpCreateContext", {0, 1, 2, kOut}), fw_err(0x80770004));
    EXPECT_EQ(peek_be32(kOut), 0xEEEEEEEEu);
    // Frees an id in the middle, giving a once valid id for the bad list below and a gap for the
    // create near the end.
    ASSERT_EQ(run("cellRudpDestroyContext", {1}), 0u);

    const uint64_t bad = fw_err(0x80770006), offline = fw_err(0x80770005);
    // 1 was just freed, 8 is the first id past the table, and 16 and 0xFFFFFFFF lie further out.
    // Each call must reject them all, so both the range and the in-use state are checked.
    for (uint64_t id : {1ull, 8ull, 16ull, 0xFFFFFFFFull}) {
        const std::vector<service_step> steps = {
            {"cellRudpDestroyContext", {id}, bad}, {"cellRudpBind", {id}, bad},
            {"cellRudpFlush", {id}, bad},          {"cellRudpConnect", {id}, bad},
            {"cellRudpSend", {id}, bad},           {"cellRudpRecv", {id, 0, 0, kOut}, bad},
            {"cellRudpClose", {id}, bad},          {"cellRudpGetState", {id, kOut}, bad},
            {"cellRudpPoll", {id, 0, kOut}, bad},
        };
        run_steps(std::to_string(id).c_str(), steps);
    }
    // Recv, GetState and Poll were each given kOut with a bad id, so the untouched fill shows that
    // the id is checked before anything is stored.
    EXPECT_EQ(peek_be32(kOut), 0xEEEEEEEEu);
    // Context 0 is live but there is no network: Connect, Send and Recv report offline, while
    // local calls such as Bind, Flush and Poll succeed. GetState still works after Close, so
    // closing doesn't free the context; that takes DestroyContext.
    const std::vector<service_step> live = {
        {"cellRudpBind", {0}, 0},
        {"cellRudpFlush", {0}, 0},
        {"cellRudpConnect", {0}, offline},
        {"cellRudpSend", {0}, offline},
        {"cellRudpRecv", {0, 0, 0, kOut}, offline},
        {"cellRudpPoll", {0, 0, kOut + 4}, 0},
        {"cellRudpClose", {0}, 0},
        {"cellRudpGetState", {0, 0}, fw_err(0x80770003)},
        {"cellRudpGetState", {0, kOut + 8}, 0},
    };
    run_steps("context 0", live);
    // The OR is zero only if all three words are: kOut from Recv, which clears it even though it
    // fails, kOut + 4 from Poll and kOut + 8 from GetState.
    EXPECT_EQ(peek_be32(kOut) | peek_be32(kOut + 4) | peek_be32(kOut + 8), 0u);
    // The freed id is handed out again, and Init (after End) frees them all.
    ASSERT_EQ(run("cellRudpCreateContext", {0, 1, 2, kOut}), 0u);
    EXPECT_EQ(peek_be32(kOut), 1u);
    ASSERT_EQ(run("cellRudpEnd", {}), 0u);
    ASSERT_EQ(run("cellRudpInit", {}), 0u);
    // Context 0 was live until End. The answer is now the bad-context code, so the library is up
    // again but no longer knows the old id.
    EXPECT_EQ(run("cellRudpBind", {0}), bad);
}

} // namespace
