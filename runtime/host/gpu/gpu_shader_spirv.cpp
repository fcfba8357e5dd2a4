// SPIR-V reading and patching for the shader compiler: the interface of the
// entry point, and the few edits made after glslang and the optimizer ran.
#include "runtime/host/gpu/gpu_shader_spirv.h"

#include "runtime/host/gpu/gpu_shader.h"

#include <cstring>
#include <unordered_map>

namespace {

// The opcodes, decorations and storage classes this file looks at (SPIR-V numbers).
enum : uint32_t {
    op_source_continued = 2, op_source = 3, op_source_extension = 4, op_name = 5, op_member_name = 6,
    op_string = 7, op_line = 8, op_extension = 10, op_ext_inst_import = 11, op_memory_model = 14,
    op_entry_point = 15, op_execution_mode = 16, op_capability = 17,
    op_type_bool = 20, op_type_int = 21, op_type_float = 22, op_type_vector = 23, op_type_matrix = 24,
    op_type_array = 28, op_type_struct = 30, op_type_pointer = 32, op_constant = 43,
    op_function = 54, op_function_end = 56, op_variable = 59, op_store = 62, op_return = 253,
    op_decorate = 71, op_member_decorate = 72, op_decoration_group = 73, op_group_decorate = 74,
    op_group_member_decorate = 75, op_no_line = 317, op_module_processed = 330, op_execution_mode_id = 331,
    op_decorate_id = 332, op_decorate_string = 5632, op_member_decorate_string = 5633,
};
enum : uint32_t {
    dec_builtin = 11, dec_location = 30, builtin_point_size = 1, model_vertex = 0,
    dec_hlsl_counter_buffer = 5634, dec_user_semantic = 5635, dec_user_type = 5636,
};
enum : uint32_t { storage_input = 1, storage_output = 3 };

// A module opens with five header words; the walk below starts after them, and word 3, the id
// bound, is what spirv_add_point_size takes new ids from.
constexpr size_t k_header_words = 5;
constexpr uint32_t k_magic = 0x07230203u;
constexpr size_t k_max_slots = 64;   // per variable; far above any stage's limit

// Walks the instructions of a module; f(position, opcode, word count) returns false to stop.
template <class F>
bool for_each_instruction(const std::vector<uint32_t>& w, F&& f) {
    size_t at = k_header_words;
    while (at < w.size()) {
        // The first word of an instruction holds its length in the high half and its opcode in the
        // low half: 0x0004003B is a four-word op_variable (59).
        uint32_t count = w[at] >> 16, op = w[at] & 0xFFFFu;
        // A zero length would keep the loop on the same word for good, and a length past the end
        // would let callers read outside the vector. Both make the walk return false, while a stop
        // asked for by f still returns true.
        if (count == 0 || at + count > w.size()) return false;
        if (!f(at, op, count)) return true;
        at += count;
    }
    return true;
}

// A literal string of an instruction, starting at word `from`; the words it
// took are added to *used.
std::string literal_string(const std::vector<uint32_t>& w, size_t from, size_t end, size_t* used) {
    std::string s;
    size_t i = from;
    for (; i < end; i++) {
        // Characters are packed four to a word, lowest byte first, and end at a zero byte. "main"
        // is 0x6E69616D followed by a zero word, so *used becomes 2. Without a zero byte the
        // string simply ends at `end`.
        uint32_t v = w[i];
        bool done = false;
        for (int b = 0; b < 4; b++) {
            char c = char((v >> (8 * b)) & 0xFF);
            if (c == 0) {
                done = true;
                break;
            }
            s.push_back(c);
        }
        if (done) {
            i++;
            break;
        }
    }
    if (used) *used = i - from;
    return s;
}

// What a and b hold depends on op: width and signedness for an integer, width alone for a float,
// component type id and count for a vector, column type id and count for a matrix, element type id
// and the id of the length constant for an array. Only structs fill members.
struct type_info {
    uint32_t op = 0;
    uint32_t a = 0, b = 0;        // operands: see slots_of
    std::vector<uint32_t> members;
};

// Expects the id of a scalar type, so slots_of passes a vector's component type here. Booleans are
// reported as uint32, since the signature has no component type of their own.
uint8_t scalar_component_type(const std::unordered_map<uint32_t, type_info>& types, uint32_t id) {
    auto it = types.find(id);
    if (it == types.end()) return gpu_component_unknown;
    switch (it->second.op) {
    case op_type_float: return gpu_component_float32;
    case op_type_int: return it->second.b ? gpu_component_sint32 : gpu_component_uint32;
    case op_type_bool: return gpu_component_uint32;
    default: return gpu_component_unknown;
    }
}

// Flattens a type into one slot per location, recursing through matrices, arrays and structs. A
// matrix of four 4-component float columns gives four slots {4, float32}; an array of three
// 2-component float vectors gives three slots {2, float32}. On false, slots already appended stay
// in *out, so the result must then be discarded.
bool slots_of(const std::unordered_map<uint32_t, type_info>& types,
              const std::unordered_map<uint32_t, uint32_t>& constants, uint32_t id, int depth,
              std::vector<spirv_slot>* out) {
    auto it = types.find(id);
    // The depth limit ends the recursion on types nested too deeply or referring to themselves,
    // and the slot limit stops oversized types while they are being expanded.
    if (it == types.end() || depth > 8 || out->size() > k_max_slots) return false;
    const type_info& t = it->second;
    switch (t.op) {
    case op_type_bool:
    case op_type_int:
    case op_type_float:
        out->push_back({1, scalar_component_type(types, id)});
        return true;
    case op_type_vector:
        out->push_back({uint8_t(t.b < 1 ? 1 : t.b > 4 ? 4 : t.b), scalar_component_type(types, t.a)});
        return true;
    case op_type_matrix:
        for (uint32_t c = 0; c < t.b; c++)
            if (!slots_of(types, constants, t.a, depth + 1, out)) return false;
        return true;
    case op_type_array: {
        // An array type names its length by the id of a constant, not by value. A length that is
        // not a plain op_constant is absent from the map and makes the type fail.
        auto n = constants.find(t.b);
        if (n == constants.end() || n->second > k_max_slots) return false;
        for (uint32_t k = 0; k < n->second; k++)
            if (!slots_of(types, constants, t.a, depth + 1, out)) return false;
        return true;
    }
    case op_type_struct:
        for (uint32_t m : t.members)
            if (!slots_of(types, constants, m, depth + 1, out)) return false;
        return true;
    default:
        return false;
    }
}

// True for the instructions that stand before the type, constant and variable declarations. The
// first instruction for which this is false therefore marks the end of the annotations, which is
// where both editing functions below insert a new decoration.
bool is_layout_instruction(uint32_t op) {
    switch (op) {
    case op_capability: case op_extension: case op_ext_inst_import: case op_memory_model:
    case op_entry_point: case op_execution_mode: case op_execution_mode_id: case op_string:
    case op_source_continued: case op_source: case op_source_extension: case op_name:
    case op_member_name: case op_module_processed: case op_decorate: case op_member_decorate:
    case op_decoration_group: case op_group_decorate: case op_group_member_decorate:
    case op_decorate_id: case op_decorate_string: case op_member_decorate_string:
    case op_line: case op_no_line:
        return true;
    default:
        return false;
    }
}

}   // namespace

// Works in three steps: one walk gathers types, constants, decorations and variables by id, then
// the entry point's interface list is resolved against those tables, then a second walk marks the
// variables that function bodies use. On failure *out may already be partly filled. Semantics come
// from the user-semantic decorations, so this has to run before spirv_strip_hlsl_decorations
// removes them.
bool spirv_read_interface(const std::vector<uint32_t>& w, spirv_interface* out, std::string* error) {
    *out = spirv_interface{};
    if (w.size() < k_header_words || w[0] != k_magic) {
        *error = "not a SPIR-V module";
        return false;
    }
    std::vector<uint32_t> interface_ids;
    bool have_entry = false;
    std::unordered_map<uint32_t, type_info> types;
    std::unordered_map<uint32_t, uint32_t> constants;
    std::unordered_map<uint32_t, std::pair<uint32_t, uint32_t>> pointers;   // id -> storage, pointee
    std::unordered_map<uint32_t, uint32_t> var_type;                          // variable -> pointer type
    std::unordered_map<uint32_t, std::string> semantics;
    std::unordered_map<uint32_t, int32_t> builtins, locations;
    std::unordered_map<uint32_t, size_t> wanted;   // interface id -> index in out->vars
    // The end of the module stands for "no function seen yet"; if there is none, the last walk
    // finds no uses.
    size_t functions_at = w.size();

    bool whole = for_each_instruction(w, [&](size_t at, uint32_t op, uint32_t n) {
        const size_t end = at + n;
        switch (op) {
        case op_entry_point:
            // Only the first entry point is read; the interface of a later one is ignored.
            if (!have_entry && n >= 4) {
                have_entry = true;
                out->execution_model = int32_t(w[at + 1]);
                size_t used = 0;
                literal_string(w, at + 3, end, &used);
                // The interface ids follow the name, whose length varies. For "main" it takes two
                // words, so the ids begin at word 5 of the instruction.
                for (size_t i = at + 3 + used; i < end; i++) interface_ids.push_back(w[i]);
            }
            break;
        case op_decorate:
            // Decorations are kept by target id because they come before the variables they
            // describe. Only those on whole variables are read; a builtin set on a struct member
            // is not recorded.
            if (n >= 4 && w[at + 2] == dec_builtin) builtins[w[at + 1]] = int32_t(w[at + 3]);
            if (n >= 4 && w[at + 2] == dec_location) locations[w[at + 1]] = int32_t(w[at + 3]);
            break;
        case op_decorate_string:
            if (n >= 4 && w[at + 2] == dec_user_semantic) semantics[w[at + 1]] = literal_string(w, at + 3, end, nullptr);
            break;
        case op_type_bool:
            if (n >= 2) types[w[at + 1]] = {op, 0, 0, {}};
            break;
        case op_type_int:
        case op_type_vector:
        case op_type_matrix:
        case op_type_array:
            if (n >= 4) types[w[at + 1]] = {op, w[at + 2], w[at + 3], {}};
            break;
        case op_type_float:
            if (n >= 3) types[w[at + 1]] = {op, w[at + 2], 0, {}};
            break;
        case op_type_struct:
            if (n >= 2) types[w[at + 1]] = {op, 0, 0, std::vector<uint32_t>(w.begin() + long(at + 2), w.begin() + long(end))};
            break;
        case op_constant:
            // The result type is word 1, the id word 2 and the value word 3. Only the first value
            // word is kept, which is enough for array lengths.
            if (n >= 4) constants[w[at + 2]] = w[at + 3];
            break;
        case op_type_pointer:
            if (n >= 4) pointers[w[at + 1]] = {w[at + 2], w[at + 3]};
            break;
        case op_variable:
            // Variables declared inside functions are locals and cannot be part of the interface,
            // so collecting stops at the first function.
            if (n >= 4 && functions_at == w.size()) var_type[w[at + 2]] = w[at + 1];
            break;
        case op_function:
            if (functions_at == w.size()) functions_at = at;
            break;
        default:
            break;
        }
        return true;
    });
    if (!whole) {
        *error = "truncated SPIR-V instruction";
        return false;
    }
    if (!have_entry) {
        *error = "SPIR-V module without an entry point";
        return false;
    }

    // The order of the entry point's list becomes the order of out->vars. Ids that are not input
    // or output variables are passed over without an error.
    for (uint32_t id : interface_ids) {
        auto v = var_type.find(id);
        if (v == var_type.end()) continue;
        auto p = pointers.find(v->second);
        if (p == pointers.end()) continue;
        uint32_t storage = p->second.first;
        if (storage != storage_input && storage != storage_output) continue;
        spirv_io_var var;
        var.id = id;
        var.output = storage == storage_output;
        if (auto s = semantics.find(id); s != semantics.end()) var.semantic = s->second;
        if (auto b = builtins.find(id); b != builtins.end()) var.builtin = b->second;
        if (auto l = locations.find(id); l != locations.end()) var.location = l->second;
        // The variable's type is a pointer, so the pointee is what gets flattened. A type that
        // yields no slot, such as an empty struct, is refused as well.
        if (!slots_of(types, constants, p->second.second, 0, &var.slots) || var.slots.empty()) {
            *error = "interface variable " + (var.semantic.empty() ? std::to_string(id) : var.semantic) +
                     " has a type the signature cannot describe";
            return false;
        }
        wanted[id] = out->vars.size();
        out->vars.push_back(std::move(var));
    }

    // Any operand of an instruction inside a function that names the variable
    // counts as a use. An operand that is a literal and happens to equal the id
    // over-reports a read, which only costs a vertex attribute.
    for_each_instruction(w, [&](size_t at, uint32_t, uint32_t n) {
        // The entry point and the decorations also name the variables, so counting anything before
        // the first function would mark them all as referenced.
        if (at < functions_at) return true;
        for (size_t i = at + 1; i < at + n; i++)
            if (auto it = wanted.find(w[i]); it != wanted.end()) out->vars[it->second].referenced = true;
        return true;
    });
    return true;
}

// Changes the variable's location in place when it has one, and otherwise inserts a new
// decoration. Insertion moves every later word, so positions found in w beforehand no longer hold.
void spirv_set_location(std::vector<uint32_t>& w, uint32_t id, uint32_t location) {
    bool done = false;
    // Zero can mean "not found" because position 0 lies in the header and is not an instruction.
    size_t insert_at = 0;
    for_each_instruction(w, [&](size_t at, uint32_t op, uint32_t n) {
        if (op == op_decorate && n >= 4 && w[at + 1] == id && w[at + 2] == dec_location) {
            w[at + 3] = location;
            done = true;
            return false;
        }
        if (insert_at == 0 && !is_layout_instruction(op)) insert_at = at;
        return true;
    });
    // A module with nothing after its annotations is left as it is, and the caller is not told.
    if (done || insert_at == 0) return;
    // The id already exists, so the id bound in the header needs no update.
    const uint32_t ins[4] = {(4u << 16) | op_decorate, id, dec_location, location};
    w.insert(w.begin() + long(insert_at), ins, ins + 4);
}

// Copies all but the HLSL-only decorations and the extensions that introduce them into a new
// vector. Both have to go together: a decoration left behind would lack its extension, and an
// extension left behind would still ask the consumer for support.
void spirv_strip_hlsl_decorations(std::vector<uint32_t>& w) {
    auto hlsl_only = [](uint32_t dec) {
        return dec == dec_hlsl_counter_buffer || dec == dec_user_semantic || dec == dec_user_type;
    };
    std::vector<uint32_t> kept;
    kept.reserve(w.size());
    kept.insert(kept.end(), w.begin(), w.begin() + long(k_header_words < w.size() ? k_header_words : w.size()));
    bool whole = for_each_instruction(w, [&](size_t at, uint32_t op, uint32_t n) {
        bool drop = false;
        // The decoration number is word 2 here, but word 3 in the member forms, which put the
        // member index before it.
        if ((op == op_decorate || op == op_decorate_id || op == op_decorate_string) && n >= 3)
            drop = hlsl_only(w[at + 2]);
        else if ((op == op_member_decorate || op == op_member_decorate_string) && n >= 4)
            drop = hlsl_only(w[at + 3]);
        else if (op == op_extension) {
            std::string name = literal_string(w, at + 1, at + n, nullptr);
            drop = name == "SPV_GOOGLE_hlsl_functionality1" || name == "SPV_GOOGLE_user_type" ||
                   name == "SPV_GOOGLE_decorate_string";
        }
        if (!drop) kept.insert(kept.end(), w.begin() + long(at), w.begin() + long(at + n));
        return true;
    });
    // The copy replaces the module only after a complete walk, so a malformed module keeps its
    // words.
    if (whole) w.swap(kept);
}

// Gives a vertex shader an output variable for the PointSize builtin, from which Vulkan takes the
// size of drawn points, and sets it to 1.0. One walk finds the insertion points and reusable ids,
// a second builds the new module. False means that w was not changed, which includes the case
// where the shader already has a point size.
bool spirv_add_point_size(std::vector<uint32_t>& w) {
    if (w.size() < k_header_words || w[0] != k_magic) return false;
    size_t entry_at = 0, decorations_end = 0, functions_at = 0;
    uint32_t entry_fn = 0, float_id = 0, pointer_id = 0, one_id = 0;
    bool have_size = false;
    bool whole = for_each_instruction(w, [&](size_t at, uint32_t op, uint32_t n) {
        switch (op) {
        case op_entry_point:
            if (entry_at == 0 && n >= 4) {
                entry_at = at;
                entry_fn = w[at + 2];
            }
            break;
        case op_decorate:
            if (n >= 4 && w[at + 2] == dec_builtin && w[at + 3] == builtin_point_size) have_size = true;
            break;
        case op_member_decorate:
            if (n >= 5 && w[at + 3] == dec_builtin && w[at + 4] == builtin_point_size) have_size = true;
            break;
        case op_type_float:
            // SPIR-V does not allow the same scalar type to be declared twice, so an existing
            // 32-bit float has to be reused.
            if (n >= 3 && w[at + 2] == 32 && float_id == 0) float_id = w[at + 1];
            break;
        case op_type_pointer:
            // Ids are declared before use, so the float type is already known when a pointer to it
            // appears.
            if (n >= 4 && float_id && w[at + 2] == storage_output && w[at + 3] == float_id && pointer_id == 0)
                pointer_id = w[at + 1];
            break;
        case op_constant:
            // 0x3F800000 is the bit pattern of 1.0f.
            if (n == 4 && float_id && w[at + 1] == float_id && w[at + 3] == 0x3F800000u && one_id == 0)
                one_id = w[at + 2];
            break;
        case op_function:
            if (functions_at == 0) functions_at = at;
            break;
        default:
            break;
        }
        if (decorations_end == 0 && !is_layout_instruction(op)) decorations_end = at;
        return true;
    });
    // The test for an entry point comes before the read of its execution model, which would
    // otherwise pick a header word.
    if (!whole || have_size || entry_at == 0 || w[entry_at + 1] != model_vertex || functions_at == 0 ||
        decorations_end == 0 || decorations_end > functions_at)
        return false;

    // The bound is one above the highest id in use, so new ids count up from it. With a bound of
    // 50 and nothing to reuse, the float is 50, the pointer 51, the constant 52 and the variable
    // 53, and the header ends up with 54.
    uint32_t bound = w[3];
    std::vector<uint32_t> decls;
    // Declarations are added in the order of their dependencies: the pointer and the constant name
    // the float, and the variable names the pointer.
    if (float_id == 0) {
        float_id = bound++;
        decls.insert(decls.end(), {(3u << 16) | op_type_float, float_id, 32});
    }
    if (pointer_id == 0) {
        pointer_id = bound++;
        decls.insert(decls.end(), {(4u << 16) | op_type_pointer, pointer_id, storage_output, float_id});
    }
    if (one_id == 0) {
        one_id = bound++;
        decls.insert(decls.end(), {(4u << 16) | op_constant, float_id, one_id, 0x3F800000u});
    }
    const uint32_t var_id = bound++;
    decls.insert(decls.end(), {(4u << 16) | op_variable, pointer_id, var_id, storage_output});
    const uint32_t store[3] = {(3u << 16) | op_store, var_id, one_id};

    // Rebuilt in order: the entry point names the variable, the decoration
    // closes the annotations, the declarations close the globals, and the entry
    // function stores 1.0 before each of its returns.
    std::vector<uint32_t> out(w.begin(), w.begin() + long(k_header_words));
    // The 16 spare words cover the decoration (4), the interface id (1) and the stores of three
    // returns (9); more returns only cause a reallocation.
    out.reserve(w.size() + decls.size() + 16);
    bool in_entry = false;
    for_each_instruction(w, [&](size_t at, uint32_t op, uint32_t n) {
        // Positions refer to the old module w, which stays untouched during this walk, so earlier
        // insertions into out do not shift them.
        if (at == decorations_end) out.insert(out.end(), {(4u << 16) | op_decorate, var_id, dec_builtin, builtin_point_size});
        if (at == functions_at) out.insert(out.end(), decls.begin(), decls.end());
        // Word 2 of a function is its id. Returns in other functions get no store, since leaving a
        // helper does not end the shader.
        if (op == op_function && n >= 3) in_entry = w[at + 2] == entry_fn;
        // The store has to come first because a return closes its block.
        if (in_entry && op == op_return) out.insert(out.end(), store, store + 3);
        out.insert(out.end(), w.begin() + long(at), w.begin() + long(at + n));
        if (at == entry_at) {
            out.push_back(var_id);
            // The instruction now spans n + 1 words at the end of out, so its first word is n + 1
            // from the end. With n = 7 that is index size - 8, and the length there becomes 8 to
            // take in the new id.
            out[out.size() - n - 1] = ((n + 1) << 16) | op_entry_point;
        }
        if (op == op_function_end) in_entry = false;
        return true;
    });
    // The header was copied with the old bound, which must rise above the new ids for the module
    // to be valid.
    out[3] = bound;
    w.swap(out);
    return true;
}
