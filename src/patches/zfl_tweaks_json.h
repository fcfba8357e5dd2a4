#pragma once
// The tweak file's reader and its address expressions. The reader takes a
// language wider than JSON, because tweak files written for it must keep
// loading: "//" comments, bare 0x numbers, optional commas and colons, true,
// false and null known by their first four (five) letters, a member without a
// quoted key, and the end of the text closing every open container. Nesting
// deeper than a stated limit makes the whole text unreadable (no recursion
// runs away on a hostile file).

#include <cstdint>
#include <string>
#include <vector>

enum class zfl_json_kind : uint8_t { null, number, string, array, object, boolean };

inline constexpr int kZflJsonDepthMax = 64;

struct zfl_json_node {
    zfl_json_kind kind = zfl_json_kind::null;
    double number = 0.0;   // numbers and booleans (1 or 0)
    std::string text;      // strings
    std::string key;       // members of an object; empty without a quoted key
    bool has_key = false;
    int first = -1;        // first child (arrays and objects)
    int next = -1;         // next sibling
};

// One parsed text: nodes in an arena, the root at index 0.
struct zfl_json_doc {
    std::vector<zfl_json_node> nodes;
    bool ok = false;   // false: nesting past kZflJsonDepthMax
    const zfl_json_node* root() const { return ok && !nodes.empty() ? &nodes[0] : nullptr; }
    // The first member with the key, or null.
    const zfl_json_node* member(const zfl_json_node* object, const char* key) const;
    const zfl_json_node* at(int index) const { return index >= 0 ? &nodes[static_cast<size_t>(index)] : nullptr; }
};

// Parses one value from the text.
zfl_json_doc zfl_json_parse(const std::string& text);

// An address expression, parsed once: terms joined by + or -, each an integer
// (C prefixes) or [expression], which reads the big-endian word there. Kept as
// a short program for a stack of words, so a tick evaluates it in one loop.
struct zfl_expr {
    enum op_kind : uint8_t { constant, deref, add, sub };
    struct op {
        op_kind kind;
        uint32_t value;   // constants
    };
    std::vector<op> ops;
    int depth = 0;        // the stack the program needs
    // The shapes nearly every tweak file uses, evaluated without the program:
    // a constant, or one dereference of a constant plus or minus a constant.
    enum shape_kind : uint8_t { program, constant_only, deref_offset } shape = program;
    uint32_t base = 0;    // the constant, or the dereferenced address
    uint32_t offset = 0;  // added after the dereference (wrapping)
    bool ok = false;      // false: nesting past kZflJsonDepthMax
};

zfl_expr zfl_expr_parse(const std::string& text);
// The address, false when a dereference reads outside 0x10000..0xEFFFFFFF or
// reads 0 (or the expression did not parse).
bool zfl_expr_eval(const zfl_expr& expr, uint32_t* out);
