#pragma once
// Firmware-import fixture: the title's firmware table and every library's
// peripheral table registered as at start-up, imports dispatched as a
// translated stub calls them, and a table check of context adapters: which
// registers an adapter reads, what it hands the stand-in, and what r3 holds
// after the call.

#include "runtime/ppu/hle_pending.h"
#include "runtime/ppu/ppu_recomp.h"
#include "tests/kit/guest_memory.h"

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

class FirmwareImportsTest : public GuestMemoryTest {
protected:
    void SetUp() override;

    // Dispatches the import as a translated stub does; the stand-ins' log lines
    // are kept out of the output.
    static void call(const char* import, ppu_context* ctx);
    // The same with r3, r4, ... as given: r3 afterwards.
    static uint64_t call_r3(const char* import, std::initializer_list<uint64_t> args);
    static void poke_be64(uint32_t ea, uint64_t v);
};

struct hle_adapter_case {
    const char* import;
    std::vector<std::pair<int, uint64_t>> gpr;
    std::vector<std::pair<int, double>> fpr;
    hle_pending_args* rec;   // the stand-in record the adapter's call lands in
    const char* fn;
    std::vector<uint64_t> ints;
    std::vector<double> floats;
    int32_t answer;          // what the stand-in answers
    uint64_t r3;             // after the call
};
// Runs each case through FirmwareImportsTest::call and checks the record and r3.
void kit_check_adapter_cases(std::initializer_list<hle_adapter_case> cases);
