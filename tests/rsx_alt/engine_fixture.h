#pragma once
// The draw engine on the recording back end, for the engine's suites: every
// test starts from a reset runtime with guest memory, the engine installed and
// started (1280 x 720 by default), and main memory's IO pages mapped on request.

#include "runtime/gcm/gcm_io_map.h"
#include "runtime/rsx_alt/rsx_engine_state.h"
#include "tests/kit/eng_recording_backend.h"
#include "tests/kit/guest_memory.h"

#include <gtest/gtest.h>

class EngineTest : public GuestMemoryTest {
protected:
    static constexpr uint32_t MIB = 1u << 20;
    // Main memory the tests map: IO offset 0 at this guest address, 4 MiB.
    static constexpr uint32_t MAIN_EA = 0x30000000;

    void SetUp() override
    {
        GuestMemoryTest::SetUp();
        eng_recorder_init(&rec);
        rsx_draw_engine_set_backend(&rec.table);
        gcm_io_map_start(0, 0);
        ASSERT_EQ(cellGcmMapEaIoAddress(MAIN_EA, 0, 4 * MIB), 0);
        ASSERT_EQ(rsx_draw_engine_init(0, 0), 0);
        rec.calls.clear();
    }
    void TearDown() override
    {
        rsx_draw_engine_set_backend(nullptr);
        GuestMemoryTest::TearDown();
    }

    eng_state& g() { return eng_g(); }
    eng_recorder rec;
};
