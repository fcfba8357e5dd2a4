// The tweak file's reader (recursive descent with a depth limit over the
// NUL-terminated text, one cursor) and its address expressions.
#include "src/patches/zfl_tweaks_json.h"

#include "runtime/host/host_state.h"
#include "runtime/vm/vm_guest_words.h"

#include <cstdlib>
#include <cstring>

// Turns tweak text into a node tree and address text into a small stack program, then runs that
// program against guest memory. The tree reader moves one cursor forward and appends nodes to a
// shared vector, linking them by index, with the root at 0. The expression reader emits postfix
// operations while tracking how deep the stack gets, and zfl_expr_parse then picks out two short
// shapes that need no program. Evaluation tests the shape first and runs the loop only for the
// rest. Both readers unwind as soon as too_deep is set, and the result is then marked not ok.
HOST_STATE_NONE(zfl_tweaks_json, "the reader and the expressions keep no state of their own");

namespace {

struct reader {
    const char* p;
    std::vector<zfl_json_node>& nodes;
    bool too_deep = false;

    void skip()
    {
        for (;;) {
            while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')
                ++p;
            if (p[0] == '/' && p[1] == '/') {
                while (*p && *p != '\n')
                    ++p;
                continue;
            }
            return;
        }
    }

    std::string string_body()
    {
        std::string s;
        ++p;   // the opening quote
        while (*p && *p != '"') {
            if (*p == '\\' && p[1]) {
                ++p;
                s += *p == 'n' ? '\n' : *p == 't' ? '\t' : *p;
            } else {
                s += *p;
            }
            ++p;
        }
        if (*p == '"')
            ++p;
        return s;
    }

    // Parses one value into a new node; its index.
    int value(int depth)
    {
        // Nodes are addressed by index throughout, because a nested value() appends to the same
        // vector and may move its storage. A reference held across that call would dangle.
        const int at = static_cast<int>(nodes.size());
        nodes.emplace_back();
        skip();
        const char c = *p;
        if (c == '{' || c == '[') {
            if (depth >= kZflJsonDepthMax) {
                too_deep = true;
                return at;
            }
            const bool object = c == '{';
            const char close = object ? '}' : ']';
            nodes[at].kind = object ? zfl_json_kind::object : zfl_json_kind::array;
            ++p;
            int last = -1;
            for (;;) {
                skip();
                while (*p == ',') {
                    ++p;
                    skip();
                }
                // The cursor stays on the NUL at the end of the text, so each enclosing container
                // sees it too and closes in turn.
                if (*p == '\0' || *p == close) {
                    if (*p)
                        ++p;
                    break;
                }
                std::string key;
                bool has_key = false;
                if (object && *p == '"') {
                    key = string_body();
                    has_key = true;
                    skip();
                    if (*p == ':')
                        ++p;
                }
                const char* before = p;
                const int child = value(depth + 1);
                if (too_deep)
                    return at;
                // The key is attached only now because the child's node is created inside value().
                nodes[child].key = std::move(key);
                nodes[child].has_key = has_key;
                if (last < 0)
                    nodes[at].first = child;
                else
                    nodes[last].next = child;
                last = child;
                if (p == before && *p && *p != close)
                    ++p;   // a character that starts no value: skipped
            }
            return at;
        }
        if (c == '"') {
            nodes[at].kind = zfl_json_kind::string;
            nodes[at].text = string_body();
            return at;
        }
        if (std::strncmp(p, "true", 4) == 0 || std::strncmp(p, "fals", 4) == 0) {
            const bool t = c == 't';
            nodes[at].kind = zfl_json_kind::boolean;
            nodes[at].number = t ? 1.0 : 0.0;
            // Only four letters were matched, so the fifth is consumed only if present: "false"
            // advances 5, "fals" advances 4.
            p += t ? 4 : (std::strncmp(p, "false", 5) == 0 ? 5 : 4);
            return at;
        }
        if (std::strncmp(p, "null", 4) == 0) {
            p += 4;
            return at;
        }
        // Tested before the decimal branch so that hex digits go through an integer conversion.
        // The double holds the value exactly up to 2^53, which covers every 32-bit word.
        if (c == '0' && (p[1] == 'x' || p[1] == 'X')) {
            char* end = nullptr;
            const unsigned long long v = std::strtoull(p, &end, 16);
            nodes[at].kind = zfl_json_kind::number;
            nodes[at].number = static_cast<double>(v);
            p = end;
            return at;
        }
        if (c == '-' || c == '+' || c == '.' || (c >= '0' && c <= '9')) {
            char* end = nullptr;
            const double v = std::strtod(p, &end);
            if (end != p) {
                nodes[at].kind = zfl_json_kind::number;
                nodes[at].number = v;
                p = end;
                return at;
            }
        }
        if (c)
            ++p;   // starts no value: an empty value, the character skipped
        return at;
    }
};

// Each nesting level keeps at most its left operand and the nested value.
inline constexpr int kExprStack = 2 * kZflJsonDepthMax + 4;

struct expr_reader {
    const char* p;
    zfl_expr& out;
    bool too_deep = false;
    int stack = 0;

    void spaces()
    {
        while (*p == ' ')
            ++p;
    }

    // Mirrors the evaluator's stack: a constant pushes one word, deref replaces the top, add and
    // sub fold two into one. For "[0x10000]+8" the height goes 1, 1, 2, 1, so depth ends at 2.
    void emit(zfl_expr::op_kind kind, uint32_t value = 0)
    {
        out.ops.push_back({kind, value});
        stack += kind == zfl_expr::constant ? 1 : kind == zfl_expr::deref ? 0 : -1;
        if (stack > out.depth)
            out.depth = stack;
    }

    // Emits the terms up to a character that continues no term.
    void list(int depth)
    {
        bool first = true;
        bool negative = false;
        for (;;) {
            spaces();
            if (*p == '[') {
                if (depth >= kZflJsonDepthMax) {
                    too_deep = true;
                    return;
                }
                ++p;
                list(depth + 1);
                if (too_deep)
                    return;
                spaces();
                if (*p == ']')
                    ++p;
                emit(zfl_expr::deref);
            } else {
                char* end = nullptr;
                // Base 0 accepts decimal, 0x and octal prefixes, and the cast keeps the low 32
                // bits. Text without digits becomes the constant 0 with the cursor unmoved, so
                // every term pushes exactly one word.
                emit(zfl_expr::constant, static_cast<uint32_t>(std::strtoull(p, &end, 0)));
                p = end;
            }
            // Joining right after each term makes the expression left-associative: "10-3-2"
            // becomes 10 3 sub 2 sub, which is 5.
            if (!first)
                emit(negative ? zfl_expr::sub : zfl_expr::add);
            first = false;
            spaces();
            if (*p == '+' || *p == '-') {
                negative = *p == '-';
                ++p;
                continue;
            }
            return;
        }
    }
};

}   // namespace

const zfl_json_node* zfl_json_doc::member(const zfl_json_node* object, const char* key) const
{
    if (!object || object->kind != zfl_json_kind::object)
        return nullptr;
    // Members are searched in text order, so the first of two equal keys wins. The index -1 gives
    // null from at() and ends the walk.
    for (const zfl_json_node* n = at(object->first); n; n = at(n->next))
        if (n->has_key && n->key == key)
            return n;
    return nullptr;
}

zfl_json_doc zfl_json_parse(const std::string& text)
{
    zfl_json_doc doc;
    reader r{text.c_str(), doc.nodes};
    r.value(0);
    doc.ok = !r.too_deep;
    return doc;
}

zfl_expr zfl_expr_parse(const std::string& text)
{
    zfl_expr e;
    expr_reader r{text.c_str(), e};
    r.list(0);
    // The depth test guarantees that the evaluator's fixed array can hold the program.
    e.ok = !r.too_deep && e.depth <= kExprStack;
    const auto& o = e.ops;
    if (e.ok && o.size() == 1 && o[0].kind == zfl_expr::constant) {
        e.shape = zfl_expr::constant_only;
        e.base = o[0].value;
    } else if (e.ok && o.size() == 2 && o[0].kind == zfl_expr::constant && o[1].kind == zfl_expr::deref) {
        e.shape = zfl_expr::deref_offset;
        e.base = o[0].value;
    } else if (e.ok && o.size() == 4 && o[0].kind == zfl_expr::constant && o[1].kind == zfl_expr::deref &&
               o[2].kind == zfl_expr::constant && (o[3].kind == zfl_expr::add || o[3].kind == zfl_expr::sub)) {
        e.shape = zfl_expr::deref_offset;
        e.base = o[0].value;
        // A subtracted offset is stored as its 32-bit negation: for "[0x10000]-4" it is
        // 0xFFFFFFFC, and the wrapping addition in zfl_expr_eval takes 4 away.
        e.offset = o[3].kind == zfl_expr::add ? o[2].value : 0u - o[2].value;
    }
    return e;
}

bool zfl_expr_eval(const zfl_expr& expr, uint32_t* out)
{
    if (expr.shape == zfl_expr::constant_only) {
        *out = expr.base;
        return true;
    }
    // The parser sets this shape only when ok is true, so ok isn't tested again. On a zero word
    // *out is still written, so its value counts only when the result is true.
    if (expr.shape == zfl_expr::deref_offset) {
        if (expr.base < 0x10000 || expr.base > 0xEFFFFFFF)
            return false;
        const uint32_t v = vm_checked_load32(expr.base);
        *out = v + expr.offset;
        return v != 0;
    }
    if (!expr.ok || expr.ops.empty())
        return false;
    uint32_t stack[kExprStack];
    int top = 0;
    for (const zfl_expr::op& o : expr.ops) {
        switch (o.kind) {
        case zfl_expr::constant: stack[top++] = o.value; break;
        case zfl_expr::add: --top; stack[top - 1] += stack[top]; break;
        // After the decrement, stack[top] is the right operand and stack[top - 1] the left, which
        // matters for subtraction.
        case zfl_expr::sub: --top; stack[top - 1] -= stack[top]; break;
        case zfl_expr::deref: {
            const uint32_t ea = stack[top - 1];
            // Checked at every dereference, since in a pointer chain each address comes from the
            // word read before it.
            if (ea < 0x10000 || ea > 0xEFFFFFFF)
                return false;
            const uint32_t v = vm_checked_load32(ea);
            if (v == 0)
                return false;
            stack[top - 1] = v;
            break;
        }
        }
    }
    *out = stack[0];
    return true;
}
