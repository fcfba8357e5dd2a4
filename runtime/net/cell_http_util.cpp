// cellHttpUtil on guest memory: every input is read through the checked span,
// every output range is checked before anything is written, and each helper
// writes straight into the guest span (block writes) so that it runs at the
// speed of the host loop.
#include "runtime/net/cell_http_util.h"

#include "runtime/host/host_state.h"
#include "runtime/net/http_util.h"
#include "runtime/ppu/ppu_peripheral.h"
#include "runtime/vm/vm_guest_words.h"

#include <algorithm>
#include <cstring>
#include <vector>

HOST_STATE_NONE(cell_http_util, "no state: every entry works on its arguments");

namespace {

// A text longer than this is refused rather than scanned to the end of the space.
constexpr uint64_t k_text_cap = 1u << 20;

constexpr uint32_t k_uri_record_size = 24;

uint64_t answer(uint32_t code)
{
    return hle_sext(static_cast<int32_t>(code));
}

// A copy of the input when it overlaps the output range, so writing never
// changes what is still to be read.
const uint8_t* unaliased(const uint8_t* in, uint64_t n, uint32_t out, uint64_t out_n, std::vector<uint8_t>* keep)
{
    const uint8_t* o = vm_base + out;
    if (n && out_n && in < o + out_n && o < in + n) {
        keep->assign(in, in + n);
        return keep->data();
    }
    return in;
}

// The guest output range a helper may write: at most `size`, at most `most`
// (what the helper can write at all), inside the space. False when it leaves the space.
bool out_range(uint32_t out, uint64_t size, uint64_t most, uint64_t* n)
{
    *n = std::min(size, most);
    return vm_span(out, *n) != nullptr;
}

bool store_len(uint32_t ea, uint64_t len)
{
    return ea == 0 || vm_rt_checked32(ea, static_cast<uint32_t>(len));
}

// Reads one text of the URI record within its field's size (and the cap).
std::string record_text(uint32_t rec, uint32_t off, size_t max)
{
    const uint32_t ea = vm_checked_load32(rec + off);
    if (ea == 0 || !vm_span(ea, 0))
        return {};
    const uint64_t avail = std::min<uint64_t>(max, VM_GUEST_SPACE - ea);
    const uint8_t* p = vm_span(ea, avail);
    const void* nul = std::memchr(p, 0, avail);
    const size_t n = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - p) : static_cast<size_t>(avail);
    return std::string(reinterpret_cast<const char*>(p), n);
}

} // namespace

bool http_guest_text(uint32_t ea, uint64_t cap, std::string_view* out)
{
    if (ea == 0 || !vm_span(ea, 0))
        return false;
    const uint64_t avail = std::min<uint64_t>(cap + 1, VM_GUEST_SPACE - ea);
    const uint8_t* p = vm_span(ea, avail);
    const void* nul = p ? std::memchr(p, 0, avail) : nullptr;
    if (!nul)
        return false;
    *out = std::string_view(reinterpret_cast<const char*>(p),
                            static_cast<size_t>(static_cast<const uint8_t*>(nul) - p));
    return true;
}

uint64_t cellHttpUtilParseUri(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t, uint64_t,
                              uint64_t)
{
    const uint32_t rec = hle_u32(r3), str = hle_u32(r4), pool = hle_u32(r5), pool_size = hle_u32(r6),
                   required = hle_u32(r7);
    std::string_view text;
    if (!http_guest_text(str, k_text_cap, &text))
        return answer(CELL_HTTP_UTIL_ERROR_NO_MEMORY);
    const http_uri_view u = http_parse_uri_view(text);
    // The path text carries the query and fragment with their '?' and '#'.
    const std::string_view path = u.path.empty() ? std::string_view("/") : u.path;
    const uint64_t path_size = path.size() + (u.query.empty() ? 0 : 1 + u.query.size()) +
                               (u.fragment.empty() ? 0 : 1 + u.fragment.size());
    // Uncut, the path with its query and fragment stands in the text as the
    // pool holds it: one copy then.
    const char* const path_end = path.data() + path.size();
    const bool tail_in_text = !u.path.empty() &&
                              (u.query.empty() ? u.fragment.empty() || u.fragment.data() == path_end + 1
                                               : u.query.data() == path_end + 1 &&
                                                     (u.fragment.empty() ||
                                                      u.fragment.data() == u.query.data() + u.query.size() + 1));
    const std::string_view texts[4] = {u.scheme, u.host, u.user, u.password};
    uint64_t need = path_size + 1;
    for (const std::string_view t : texts)
        need += t.size() + 1;
    if (!store_len(required, need))
        return answer(CELL_HTTP_UTIL_ERROR_NO_MEMORY);
    if (pool == 0)
        return 0;
    if (rec == 0 || !vm_span(rec, k_uri_record_size))
        return answer(CELL_HTTP_UTIL_ERROR_NO_MEMORY);
    if (pool_size < need)
        return answer(CELL_HTTP_UTIL_ERROR_NO_BUFFER);
    if (!vm_span(pool, need))
        return answer(CELL_HTTP_UTIL_ERROR_NO_MEMORY);
    uint8_t record[k_uri_record_size];
    // Lays the texts out at dst, `need` bytes, and fills the record's addresses.
    auto lay_out = [&](uint8_t* dst) {
        size_t w = 0;
        auto put = [&](std::string_view t) {
            if (!t.empty())   // an empty view may hold no pointer at all
                std::memcpy(dst + w, t.data(), t.size());
            w += t.size();
        };
        for (int i = 0; i < 4; ++i) {
            vm_put_be32(record + 4 * i, static_cast<uint32_t>(pool + w));
            put(texts[i]);
            dst[w++] = 0;
        }
        vm_put_be32(record + 16, static_cast<uint32_t>(pool + w));
        if (tail_in_text) {
            put(std::string_view(path.data(), path_size));
        } else {
            put(path);
            if (!u.query.empty()) {
                dst[w++] = '?';
                put(u.query);
            }
            if (!u.fragment.empty()) {
                dst[w++] = '#';
                put(u.fragment);
            }
        }
        dst[w++] = 0;
    };
    vm_put_be32(record + 20, u.port);
    const uint8_t* in = reinterpret_cast<const uint8_t*>(text.data());
    const uint8_t* out = vm_base + pool;
    if (in < out + need && out < in + text.size()) {
        // The texts lie in the pool's range: they are copied before the pool is written.
        uint8_t copy[HTTP_URI_SCHEME_MAX + HTTP_URI_HOST_MAX + 2 * HTTP_URI_USER_MAX + HTTP_URI_PATH_MAX +
                     HTTP_URI_QUERY_MAX + HTTP_URI_FRAGMENT_MAX + 16];
        lay_out(copy);
        vm_block_store(pool, copy, need);
    } else {
        // Otherwise straight into the pool: one copy of the texts, not two.
        vm_block_write(pool, need, lay_out);
    }
    vm_block_store(rec, record, sizeof record);
    return 0;
}

uint64_t cellHttpUtilBuildUri(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t, uint64_t, uint64_t,
                              uint64_t)
{
    const uint32_t rec = hle_u32(r3), buf = hle_u32(r4), size = hle_u32(r5), required = hle_u32(r6);
    if (rec == 0 || !vm_span(rec, k_uri_record_size))
        return answer(CELL_HTTP_UTIL_ERROR_NO_MEMORY);
    http_uri_parts u;
    u.scheme = record_text(rec, 0x00, HTTP_URI_SCHEME_MAX);
    u.host = record_text(rec, 0x04, HTTP_URI_HOST_MAX);
    u.user = record_text(rec, 0x08, HTTP_URI_USER_MAX);
    u.password = record_text(rec, 0x0C, HTTP_URI_USER_MAX);
    // The path text carries the query and fragment after it.
    u.path = record_text(rec, 0x10, HTTP_URI_PATH_MAX + 1 + HTTP_URI_QUERY_MAX + 1 + HTTP_URI_FRAGMENT_MAX);
    u.port = vm_checked_load32(rec + 0x14);
    const std::string text = http_build_uri(u);
    const uint64_t need = text.size() + 1;
    if (!store_len(required, need))
        return answer(CELL_HTTP_UTIL_ERROR_NO_MEMORY);
    if (buf == 0)
        return required ? 0 : answer(CELL_HTTP_UTIL_ERROR_NO_MEMORY);
    if (size < need)
        return answer(CELL_HTTP_UTIL_ERROR_NO_BUFFER);
    if (!vm_block_store(buf, text.c_str(), need))
        return answer(CELL_HTTP_UTIL_ERROR_NO_MEMORY);
    return 0;
}

uint64_t cellHttpUtilEscapeUri(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t, uint64_t,
                               uint64_t)
{
    const uint32_t out = hle_u32(r3), size = hle_u32(r4), in = hle_u32(r5), n = hle_u32(r6), len_out = hle_u32(r7);
    const uint8_t* src = vm_span(in, n);
    uint64_t room = 0;
    if (out == 0 || in == 0 || !src || !out_range(out, size, 3 * uint64_t{n} + 1, &room))
        return answer(CELL_HTTP_UTIL_ERROR_NO_MEMORY);
    std::vector<uint8_t> keep;
    src = unaliased(src, n, out, room, &keep);
    uint32_t rc = 0;
    uint64_t len = 0;
    vm_block_write(out, room, [&](uint8_t* dst) { rc = http_escape(src, n, dst, room, &len); });
    if (rc != 0)
        return answer(rc);
    return store_len(len_out, len) ? 0 : answer(CELL_HTTP_UTIL_ERROR_NO_MEMORY);
}

uint64_t cellHttpUtilUnescapeUri(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t, uint64_t, uint64_t,
                                 uint64_t)
{
    const uint32_t out = hle_u32(r3), size = hle_u32(r4), in = hle_u32(r5), len_out = hle_u32(r6);
    std::string_view text;
    if ((out == 0 && len_out == 0) || !http_guest_text(in, k_text_cap, &text))
        return answer(CELL_HTTP_UTIL_ERROR_NO_MEMORY);
    const uint8_t* src = reinterpret_cast<const uint8_t*>(text.data());
    uint32_t rc = 0;
    uint64_t len = 0;
    if (out == 0) {
        rc = http_unescape(src, text.size(), nullptr, 0, &len);
    } else {
        uint64_t room = 0;
        if (!out_range(out, size, text.size(), &room))
            return answer(CELL_HTTP_UTIL_ERROR_NO_MEMORY);
        std::vector<uint8_t> keep;
        src = unaliased(src, text.size(), out, room, &keep);
        vm_block_write(out, room, [&](uint8_t* dst) { rc = http_unescape(src, text.size(), dst, room, &len); });
    }
    if (rc != 0)
        return answer(rc);
    return store_len(len_out, len) ? 0 : answer(CELL_HTTP_UTIL_ERROR_NO_MEMORY);
}

uint64_t cellHttpUtilFormUrlEncode(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t,
                                   uint64_t, uint64_t)
{
    const uint32_t out = hle_u32(r3), size = hle_u32(r4), name_ea = hle_u32(r5), value_ea = hle_u32(r6),
                   len_out = hle_u32(r7);
    std::string_view name, value;
    if (out == 0 || !http_guest_text(name_ea, k_text_cap, &name) || !http_guest_text(value_ea, k_text_cap, &value))
        return answer(CELL_HTTP_UTIL_ERROR_NO_MEMORY);
    uint64_t room = 0;
    if (!out_range(out, size, 3 * (uint64_t{name.size()} + value.size()) + 2, &room))
        return answer(CELL_HTTP_UTIL_ERROR_NO_MEMORY);
    // Both texts are copied: the output may cover them.
    const std::string n(name), v(value);
    uint32_t rc = 0;
    uint64_t len = 0;
    vm_block_write(out, room, [&](uint8_t* dst) { rc = http_form_encode(n, v, dst, room, &len); });
    if (rc != 0)
        return answer(rc);
    return store_len(len_out, len) ? 0 : answer(CELL_HTTP_UTIL_ERROR_NO_MEMORY);
}

uint64_t cellHttpUtilBase64Encode(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t,
                                  uint64_t, uint64_t)
{
    const uint32_t out = hle_u32(r3), size = hle_u32(r4), in = hle_u32(r5), n = hle_u32(r6), len_out = hle_u32(r7);
    if (out == 0 || in == 0)
        return answer(CELL_HTTP_UTIL_ERROR_NO_MEMORY);
    const uint64_t need = http_base64_encoded_size(n);
    if (need >= size)
        return answer(CELL_HTTP_UTIL_ERROR_NO_BUFFER);
    const uint8_t* src = vm_span(in, n);
    if (!src || !vm_span(out, need + 1))
        return answer(CELL_HTTP_UTIL_ERROR_NO_MEMORY);
    std::vector<uint8_t> keep;
    src = unaliased(src, n, out, need + 1, &keep);
    uint32_t rc = 0;
    uint64_t len = 0;
    vm_block_write(out, need + 1, [&](uint8_t* dst) { rc = http_base64_encode(src, n, dst, need + 1, &len); });
    if (rc != 0)
        return answer(rc);
    return store_len(len_out, len) ? 0 : answer(CELL_HTTP_UTIL_ERROR_NO_MEMORY);
}

uint64_t cellHttpUtilBase64Decode(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t,
                                  uint64_t, uint64_t)
{
    const uint32_t out = hle_u32(r3), size = hle_u32(r4), in = hle_u32(r5), n = hle_u32(r6), len_out = hle_u32(r7);
    const uint8_t* src = vm_span(in, n);
    uint64_t room = 0;
    if (out == 0 || in == 0 || !src || !out_range(out, size, (uint64_t{n} + 3) / 4 * 3, &room))
        return answer(CELL_HTTP_UTIL_ERROR_NO_MEMORY);
    std::vector<uint8_t> keep;
    src = unaliased(src, n, out, room, &keep);
    uint32_t rc = 0;
    uint64_t len = 0;
    vm_block_write(out, room, [&](uint8_t* dst) { rc = http_base64_decode(src, n, dst, room, &len); });
    if (!store_len(len_out, len))
        return answer(CELL_HTTP_UTIL_ERROR_NO_MEMORY);
    return rc ? answer(rc) : 0;
}
