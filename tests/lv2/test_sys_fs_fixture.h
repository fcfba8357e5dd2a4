#pragma once
// Fixture of the lv2 file-system call tests: a temporary tree that "/dev_hdd0/"
// maps to, guest strings and out words in guest memory, and the handlers
// called with built contexts. Standard error is captured for the whole test
// (the calls log every open); take_log() hands over what was written so far.

#include "runtime/host/host_state.h"
#include "runtime/lv2/kernel/lv2_kernel.h"
#include "runtime/lv2/fs/lv2_path.h"
#include "runtime/lv2/fs/sys_fs.h"
#include "runtime/lv2/fs/sys_fs_dir.h"
#include "runtime/lv2/fs/sys_fs_path.h"
#include "runtime/host/host_env.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/ppu_context_builder.h"
#include "tests/kit/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>

class SysFsTest : public GuestMemoryTest {
protected:
    static constexpr uint32_t kStr = 0x10000000;   // guest strings, 4 KiB apart
    static constexpr uint32_t kOut = 0x10100000;   // out words
    static constexpr uint32_t kBuf = 0x10200000;   // transfer buffers and records

    void SetUp() override
    {
        GuestMemoryTest::SetUp();
        ASSERT_FALSE(tmp_.path().empty());
        hdd0_ = tmp_.path() + "/hdd0";
        std::filesystem::create_directories(hdd0_);
        std::filesystem::create_directories(tmp_.path() + "/game");
        for (const char* v : {"PS3_HDD1_ROOT", "PS3_DEV_FLASH", "PS3_USRDIR_BASE", "VESK_TITLEOPEN", "VESK_TITLEFIX",
                              "VESK_FSDBG", "PS3_FSTRACE"})
            env_.unset(v);
        env_.set("PS3_VFS_ROOT", (tmp_.path() + "/game").c_str());
        env_.set("PS3_HDD0_ROOT", hdd0_.c_str());
        log_capture_start(&cap_, LOG_CAPTURE_ERR);
    }
    void TearDown() override
    {
        log_capture_stop(&cap_);
        GuestMemoryTest::TearDown();
    }

    // Sets switches for the calls that follow (the reader caches on first use).
    void set_env(const char* name, const char* value)
    {
        env_.set(name, value);
        host_state_reset_floor(host_floor::lv2);   // the layer decides its switches again
    }
    std::string take_log()
    {
        std::string text = log_capture_stop(&cap_).err;
        log_capture_start(&cap_, LOG_CAPTURE_ERR);
        return text;
    }

    static int64_t call(lv2_syscall_fn fn, std::initializer_list<uint64_t> args)
    {
        PpuContextBuilder b;
        int reg = 3;
        for (uint64_t a : args)
            b.r(reg++, a);
        ppu_context ctx = b.build();
        return fn(&ctx);
    }
    // A guest string in string slot `slot`; its address.
    static uint32_t str(const std::string& s, uint32_t slot = 0)
    {
        const uint32_t ea = kStr + slot * 0x1000;
        poke_bytes(ea, s.c_str(), s.size() + 1);
        return ea;
    }
    static uint64_t peek_be64(uint32_t ea)
    {
        uint64_t v;
        std::memcpy(&v, vm_base + ea, 8);
        return __builtin_bswap64(v);
    }

    // Opens "/dev_hdd0/<rel>"; the descriptor goes to *fd on success.
    int64_t open(const std::string& rel, uint32_t flags, uint32_t* fd = nullptr)
    {
        poke_be32(kOut, 0);
        const int64_t rc = call(sys_fs_open, {str("/dev_hdd0/" + rel), flags, kOut});
        if (fd)
            *fd = peek_be32(kOut);
        return rc;
    }
    // Writes text through descriptor fd; the bytes-written result.
    uint64_t write(uint32_t fd, const std::string& text, int64_t* rc = nullptr)
    {
        poke_bytes(kBuf, text.data(), text.size());
        const int64_t r = call(sys_fs_write, {fd, kBuf, text.size(), kOut + 8});
        if (rc)
            *rc = r;
        return peek_be64(kOut + 8);
    }
    // Reads up to n bytes through fd; what arrived in guest memory.
    std::string read(uint32_t fd, uint64_t n, int64_t* rc = nullptr)
    {
        poke_be32(kOut + 16, 0xFFFFFFFF);
        const int64_t r = call(sys_fs_read, {fd, kBuf, n, kOut + 16});
        if (rc)
            *rc = r;
        return std::string(reinterpret_cast<const char*>(vm_base + kBuf), peek_be64(kOut + 16));
    }

    std::string host(const std::string& rel) const { return hdd0_ + "/" + rel; }
    void put_file(const std::string& rel, const std::string& text) const
    {
        std::filesystem::create_directories(std::filesystem::path(host(rel)).parent_path());
        std::ofstream(host(rel), std::ios::binary) << text;
    }
    // The file's content, or "<missing>".
    std::string file_text(const std::string& rel) const
    {
        std::ifstream in(host(rel), std::ios::binary);
        if (!in)
            return "<missing>";
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    TempDir tmp_;
    EnvGuard env_;
    std::string hdd0_;
    log_capture cap_;
};
