// Fuzz target of the tweak file's reader and its address expressions: the whole
// input is one text, read as a tweak file and as an address expression.
// Oracles on the reader: the sanitizers; the nodes form one tree rooted at
// node 0 whose links stay inside the arena, every node reached once and
// containers nested no deeper than the limit; a text with no more opening
// brackets than the limit always reads; the same text reads to the same
// tree; and a text a strict JSON library accepts (no escapes the reader
// leaves out, no repeated keys) reads to the library's tree. Oracles on the
// expressions: a text nested past the limit is refused and never resolves;
// one without a dereference always resolves; the short shapes resolve as the
// general program does; the same text parses to the same program. Guest
// memory holds a small chain of pointers from 0x10000 so that dereferences
// find words, zeros and the ends of the readable range.
#include "tests/fuzz/fuzz_tweaks_reader.h"

#include "src/patches/zfl_tweaks_json.h"
#include "runtime/vm/vm.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/runtime_reset.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

void (*g_fuzz_tweaks_reader_fail)(const char* what) = nullptr;

namespace {

void check(bool ok, const char* what)
{
    if (ok)
        return;
    if (g_fuzz_tweaks_reader_fail) {
        g_fuzz_tweaks_reader_fail(what);
        return;
    }
    std::fprintf(stderr, "fuzz_tweaks_reader oracle failed: %s\n", what);
    std::abort();
}

void poke_be32(uint32_t ea, uint32_t v)
{
    v = __builtin_bswap32(v);
    std::memcpy(vm_base + ea, &v, 4);
}

// Words at 0x10000: each of the first 15 points to the next, the 16th is 0
// (a null pointer on the way); 0xEFFFFFFC, the last readable word, points back.
void seed_guest_memory()
{
    for (uint32_t i = 0; i < 15; ++i)
        poke_be32(0x10000 + 4 * i, 0x10004 + 4 * i);
    poke_be32(0x10000 + 4 * 15, 0);
    poke_be32(0x10040, 0x00DB8D68);
    poke_be32(0xEFFFFFFC, 0x10000);
}

// Numbers print with negative zero folded into zero: the strict library reads
// "-0" as the integer 0, the reader as the float -0.0.
std::string number_text(double v)
{
    return nlohmann::json(v + 0.0).dump();
}

std::string shape(const zfl_json_doc& d, const zfl_json_node* n)
{
    switch (n->kind) {
    case zfl_json_kind::null: return "null";
    case zfl_json_kind::boolean: return n->number != 0 ? "true" : "false";
    case zfl_json_kind::number: return number_text(n->number);
    case zfl_json_kind::string: return nlohmann::json(n->text).dump(-1, ' ', false,
                                                                     nlohmann::json::error_handler_t::replace);
    case zfl_json_kind::array:
    case zfl_json_kind::object: {
        const bool object = n->kind == zfl_json_kind::object;
        std::string s = object ? "{" : "[";
        bool first = true;
        for (const zfl_json_node* c = d.at(n->first); c; c = d.at(c->next)) {
            if (!first)
                s += ",";
            first = false;
            if (object)
                s += nlohmann::json(c->key).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ":";
            s += shape(d, c);
        }
        return s + (object ? "}" : "]");
    }
    }
    return "?";
}

std::string library_shape(const nlohmann::ordered_json& v)
{
    if (v.is_number())
        return number_text(v.get<double>());
    if (v.is_array()) {
        std::string s = "[";
        for (size_t i = 0; i < v.size(); ++i)
            s += (i ? "," : "") + library_shape(v[i]);
        return s + "]";
    }
    if (v.is_object()) {
        std::string s = "{";
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first)
                s += ",";
            first = false;
            s += nlohmann::json(it.key()).dump() + ":" + library_shape(it.value());
        }
        return s + "}";
    }
    return v.dump();
}

// Walks the tree from the root: false when a link leaves the arena, points
// backwards (each child is made after its parent), reaches a node twice or
// containers nest past the limit. Counts the nodes reached and notes whether
// an object repeats a key.
bool walk(const zfl_json_doc& d, int index, int depth, std::vector<bool>& seen, size_t* reached, bool* repeated)
{
    if (index < 0 || static_cast<size_t>(index) >= d.nodes.size() || seen[static_cast<size_t>(index)])
        return false;
    seen[static_cast<size_t>(index)] = true;
    ++*reached;
    const zfl_json_node& n = d.nodes[static_cast<size_t>(index)];
    const bool container = n.kind == zfl_json_kind::array || n.kind == zfl_json_kind::object;
    if (!container)
        return n.first == -1;
    if (depth >= kZflJsonDepthMax)
        return false;
    std::set<std::string> keys;
    for (int c = n.first; c != -1; c = d.nodes[static_cast<size_t>(c)].next) {
        if (c <= index || !walk(d, c, depth + 1, seen, reached, repeated))
            return false;
        const zfl_json_node& child = d.nodes[static_cast<size_t>(c)];
        if (n.kind == zfl_json_kind::object && !keys.insert(child.key).second)
            *repeated = true;
        if (n.kind == zfl_json_kind::array && child.has_key)
            return false;
    }
    return true;
}

// True when every backslash in the text starts an escape the reader reads as
// strict JSON does.
bool escapes_agree(const std::string& text)
{
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\\') {
            const char e = i + 1 < text.size() ? text[i + 1] : '\0';
            if (e != '\\' && e != '"' && e != '/' && e != 'n' && e != 't')
                return false;
            ++i;
        }
    return true;
}

void check_reader(const std::string& text)
{
    const zfl_json_doc d = zfl_json_parse(text);
    const size_t nul = text.find('\0');
    const std::string before_nul = text.substr(0, nul);
    const size_t opening = static_cast<size_t>(std::count(before_nul.begin(), before_nul.end(), '[') +
                                               std::count(before_nul.begin(), before_nul.end(), '{'));
    if (opening <= static_cast<size_t>(kZflJsonDepthMax))
        check(d.ok, "a text nested within the limit was refused");
    if (!d.ok) {
        check(d.root() == nullptr, "a refused text has a root");
        return;
    }
    check(d.root() == &d.nodes[0], "the root is not the first node");
    std::vector<bool> seen(d.nodes.size(), false);
    size_t reached = 0;
    bool repeated = false;
    const bool tree = walk(d, 0, 0, seen, &reached, &repeated);
    check(tree, "the nodes do not form a tree within the nesting limit");
    if (!tree)
        return;
    check(reached == d.nodes.size(), "a node is not reached from the root");
    const std::string once = shape(d, d.root());
    check(shape(zfl_json_parse(text), zfl_json_parse(text).root()) == once, "the same text read differently");

    if (repeated || !escapes_agree(before_nul) || nul != std::string::npos)
        return;
    nlohmann::ordered_json j;
    try {
        j = nlohmann::ordered_json::parse(text);
    } catch (const nlohmann::json::exception&) {
        return;   // not strict JSON (or a number past the library's range)
    }
    check(library_shape(j) == once, "strict JSON read unlike the strict library reads it");
}

void check_expression(const std::string& text)
{
    const zfl_expr e = zfl_expr_parse(text);
    const zfl_expr again = zfl_expr_parse(text);
    bool same = e.ok == again.ok && e.shape == again.shape && e.ops.size() == again.ops.size() &&
                e.base == again.base && e.offset == again.offset;
    for (size_t i = 0; same && i < e.ops.size(); ++i)
        same = e.ops[i].kind == again.ops[i].kind && e.ops[i].value == again.ops[i].value;
    check(same, "the same expression parsed differently");

    uint32_t got = 0xA5A5A5A5;
    const bool resolved = zfl_expr_eval(e, &got);
    const std::string before_nul = text.substr(0, text.find('\0'));
    size_t nesting = 0, deepest = 0;
    for (const char c : before_nul) {
        if (c == '[')
            deepest = std::max(deepest, ++nesting);
        else if (c == ']' && nesting)
            --nesting;
    }
    if (!e.ok) {
        check(!resolved, "a refused expression resolved");
        check(deepest > static_cast<size_t>(kZflJsonDepthMax) || e.depth > 2 * kZflJsonDepthMax + 4,
              "an expression within the nesting limit was refused");
        return;
    }
    if (before_nul.find('[') == std::string::npos)
        check(resolved, "an expression without a dereference did not resolve");
    if (e.shape != zfl_expr::program) {
        zfl_expr general = e;
        general.shape = zfl_expr::program;
        uint32_t want = 0x5A5A5A5A;
        const bool general_resolved = zfl_expr_eval(general, &want);
        check(resolved == general_resolved && (!resolved || got == want),
              "a short shape resolved unlike the general program");
    }
}

} // namespace

int fuzz_tweaks_reader_one(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    check_reader(text);
    if (!kit_guest_memory_ensure())
        return 0;
    runtime_reset_for_tests();
    seed_guest_memory();
    check_expression(text);
    runtime_reset_for_tests();
    return 0;
}
