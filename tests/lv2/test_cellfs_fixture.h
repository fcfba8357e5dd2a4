#pragma once
// Shared fixture of the cellFs tests: guest memory, a temporary tree that the
// translators point at (the game root for "/dev_bdvd/", PS3_HDD0_ROOT for
// "/dev_hdd0/"), fresh descriptor tables and switches, and small helpers to
// call handlers with guest strings and read their results.

#include "runtime/host/host_state.h"
#include "runtime/lv2/fs/cellfs.h"
#include "runtime/lv2/fs/cellfs_aio.h"
#include "runtime/lv2/fs/cellfs_dir.h"
#include "runtime/lv2/fs/cellfs_plain.h"
#include "runtime/lv2/fs/cellfs_util.h"
#include "runtime/lv2/kernel/lv2_kernel.h"
#include "runtime/lv2/fs/lv2_path.h"
#include "runtime/ppu/ppu_hle.h"
#include "runtime/ppu/ppu_process.h"
#include "runtime/host/host_env.h"
#include "runtime/sysutil/cell_game_identity.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/ppu_context_builder.h"
#include "tests/kit/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <sstream>
#include <string>

inline constexpr uint32_t kPathEa = 0x10000000;   // guest strings
inline constexpr uint32_t kPath2Ea = 0x10000800;
inline constexpr uint32_t kOutEa = 0x10001000;    // result words
inline constexpr uint32_t kOut2Ea = 0x10001100;
inline constexpr uint32_t kBufEa = 0x10010000;    // transfer buffers

class CellFsTest : public GuestMemoryTest {
protected:
    void SetUp() override
    {
        GuestMemoryTest::SetUp();
        ASSERT_FALSE(tmp_.path().empty());
        game_ = tmp_.path() + "/game";
        hdd0_ = tmp_.path() + "/hdd0";
        std::filesystem::create_directories(game_);
        std::filesystem::create_directories(hdd0_);
        for (const char* v : {"PS3_VFS_ROOT", "PS3_HDD1_ROOT", "PS3_SAVEDATA_ROOT", "PS3_DEV_FLASH",
                              "PS3_USRDIR_BASE", "PS3_NO_HDD_BASE_FALLBACK", "PS3_FS_BLOCK_SIZE", "FS_CALLER",
                              "FS_STACK", "FS_READ_ALL", "FS_READ_PATH", "FS_FSTAT_CAP", "FS_FSTAT_CAP_PATH",
                              "PS3_FSLOG", "PS3_FSLOG_EOF", "PS3_FSLOG_READS", "PS3_FSLOG_TOC", "PS3_FSLOG_BT"})
            env_.unset(v);
        env_.set("PS3_HDD0_ROOT", hdd0_.c_str());
        saved_root_ = ppu_vfs_root;
        ppu_vfs_root = game_.c_str();
    }
    void TearDown() override
    {
        ppu_vfs_root = saved_root_;
        GuestMemoryTest::TearDown();
    }

    // Sets variables for the next calls (the readers cache on first use).
    void set_env(const char* name, const char* value)
    {
        env_.set(name, value);
        host_state_reset_floor(host_floor::lv2);   // the layer decides its switches again
    }

    // Runs a context handler with r3.. = args; its r3.
    static uint32_t call(ps3_hle_ctx_fn fn, std::initializer_list<uint64_t> args)
    {
        PpuContextBuilder b;
        int n = 3;
        for (uint64_t a : args)
            b.r(n++, a);
        ppu_context ctx = b.stack(0x0FF00000).build();
        fn(&ctx);
        return static_cast<uint32_t>(ctx.gpr[3]);
    }

    static void put_str(uint32_t ea, const std::string& s) { poke_bytes(ea, s.c_str(), s.size() + 1); }
    // Two guest paths every handler refuses as invalid: at kTailEa one that
    // runs into the end of guest memory without its zero, at kPathEa one of
    // more than 2,000 bytes below `mount` (its length).
    static constexpr uint32_t kTailEa = 0xFFFFFFF0;
    static size_t put_invalid_paths(const std::string& mount)
    {
        poke_bytes(kTailEa, "/dev_hdd0/abcdef", 16);
        std::string deep = mount;
        while (deep.size() < 2000)
            deep += "/aaaaaaaaa";
        put_str(kPathEa, deep);
        return deep.size();
    }
    static uint64_t peek_be64(uint32_t ea)
    {
        return (static_cast<uint64_t>(peek_be32(ea)) << 32) | peek_be32(ea + 4);
    }
    static std::string peek_str(uint32_t ea, size_t n) { return std::string(reinterpret_cast<char*>(vm_base + ea), n); }

    // Opens a guest path: the descriptor, or the error code with `fd` set to -1.
    uint32_t open(const std::string& guest, uint32_t flags, int32_t* fd)
    {
        put_str(kPathEa, guest);
        poke_be32(kOutEa, 0xFFFFFFFF);
        const uint32_t rc = call(cellFsOpen, {kPathEa, flags, kOutEa});
        *fd = rc == 0 ? static_cast<int32_t>(peek_be32(kOutEa)) : -1;
        return rc;
    }
    int32_t open_ok(const std::string& guest, uint32_t flags)
    {
        int32_t fd = -1;
        EXPECT_EQ(open(guest, flags, &fd), 0u) << guest;
        return fd;
    }
    uint32_t opendir(const std::string& guest, int32_t* fd)
    {
        put_str(kPathEa, guest);
        const uint32_t rc = call(cellFsOpendir, {kPathEa, kOutEa});
        *fd = rc == 0 ? static_cast<int32_t>(peek_be32(kOutEa)) : -1;
        return rc;
    }
    // A name-taking call (stat, mkdir, rmdir, unlink ...) on a guest path.
    uint32_t on_path(ps3_hle_ctx_fn fn, const std::string& guest, uint64_t second = kOutEa)
    {
        put_str(kPathEa, guest);
        return call(fn, {kPathEa, second});
    }
    // Writes `data` through the descriptor; the bytes-written word.
    uint64_t write(int32_t fd, const std::string& data)
    {
        poke_bytes(kBufEa, data.data(), data.size());
        EXPECT_EQ(call(cellFsWrite, {static_cast<uint64_t>(fd), kBufEa, data.size(), kOutEa}), 0u);
        return peek_be64(kOutEa);
    }
    // Reads up to n bytes into the buffer; what arrived.
    std::string read(int32_t fd, uint64_t n)
    {
        EXPECT_EQ(call(cellFsRead, {static_cast<uint64_t>(fd), kBufEa, n, kOutEa}), 0u);
        return peek_str(kBufEa, peek_be64(kOutEa));
    }
    uint64_t tell(int32_t fd)
    {
        EXPECT_EQ(call(cellFsLseek, {static_cast<uint64_t>(fd), 0, 1, kOutEa}), 0u);
        return peek_be64(kOutEa);
    }
    uint32_t close(int32_t fd) { return call(cellFsClose, {static_cast<uint64_t>(fd)}); }

    // Host files of the tree.
    static void host_write(const std::string& path, const std::string& data)
    {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << data;
    }
    static std::string host_read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static bool host_exists(const std::string& path) { return std::filesystem::exists(path); }

    TempDir tmp_;
    EnvGuard env_;
    std::string game_;
    std::string hdd0_;
    const char* saved_root_ = nullptr;
};
