// Writes the switch register as docs/switches.md, or checks that the file is
// current: switch_doc [--check FILE | --write FILE]. Without a flag it prints
// the text. The tool links every runtime library whole, so every handle of the
// register is constructed.
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Makes text fit one Markdown table cell, where a bare pipe would start a new column and a newline
// would end the row: "a|b", newline, "c" becomes "a\|b c". Null gives an empty string.
std::string cell(const char* text)
{
    std::string out;
    for (const char* p = text; p && *p; ++p) {
        if (*p == '|')
            out += "\\|";
        else if (*p == '\n')
            out += ' ';
        else
            out += *p;
    }
    return out;
}

std::string render()
{
    std::vector<const host_switch*> all;
    for (const host_switch* s = host_switch_first(); s; s = s->next_registered())
        all.push_back(s);
    // Sorting makes the text independent of registration order, which the byte-for-byte comparison
    // of --check needs. It also puts switches of one floor next to each other, as the grouping
    // below requires. Names are unique by now because main stops on duplicates, so no two elements
    // compare equal.
    std::sort(all.begin(), all.end(), [](const host_switch* a, const host_switch* b) {
        if (a->floor() != b->floor())
            return a->floor() < b->floor();
        return std::strcmp(a->name(), b->name()) < 0;
    });
    std::ostringstream out;
    out << "# Switches\n\n"
           "Every environment variable the runtime reads, by the floor that owns it, lowest floor first.\n"
           "Generated from the switch register by `switch_doc` (`cmake --build build/release --target\n"
           "switches_doc` writes it anew); a test fails when it is out of date. \"flag\" switches are on when\n"
           "set, whatever their value, unless their help says otherwise.\n";
    size_t i = 0;
    while (i < all.size()) {
        const host_floor floor = all[i]->floor();
        out << "\n## " << host_floor_name(floor) << "\n\n| switch | kind | default | what it does |\n|---|---|---|---|\n";
        // Shares i with the outer loop, so each pass consumes one floor's run and the next starts
        // at the following floor. The first switch always matches its own floor, so every pass
        // advances.
        for (; i < all.size() && all[i]->floor() == floor; ++i) {
            const host_switch* s = all[i];
            // The default text is dereferenced to test for emptiness, so it must not be null; an
            // empty one shows as a dash.
            out << "| `" << s->name() << "` | " << host_switch_kind_name(s->kind()) << " | "
                << (*s->default_text() ? cell(s->default_text()) : std::string("-")) << " | " << cell(s->help())
                << " |\n";
        }
    }
    return out.str();
}

} // namespace

int main(int argc, char** argv)
{
    // Runs before any mode, so a register with duplicates is neither printed, written nor checked.
    if (host_switch_duplicates() != 0) {
        std::fprintf(stderr, "switch_doc: %zu switch names are registered by more than one handle:\n",
                     host_switch_duplicates());
        // A lookup by name yields one handle, so a handle that is not the result for its own name
        // is an extra registration and gets listed.
        for (const host_switch* s = host_switch_first(); s; s = s->next_registered())
            if (host_switch_find(s->name()) != s)
                std::fprintf(stderr, "    %s\n", s->name());
        return 1;
    }
    const std::string text = render();
    if (argc == 3 && std::strcmp(argv[1], "--write") == 0) {
        // Binary mode keeps newlines untranslated, so the file holds the same bytes that --check
        // compares with.
        std::ofstream f(argv[2], std::ios::binary);
        f << text;
        return f ? 0 : 1;
    }
    if (argc == 3 && std::strcmp(argv[1], "--check") == 0) {
        // A file that cannot be opened reads as an empty string, which never equals the rendered
        // text with its fixed heading, so it is reported as out of date.
        std::ifstream f(argv[2], std::ios::binary);
        const std::string have((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        if (have == text)
            return 0;
        std::fprintf(stderr, "%s is out of date: run `cmake --build <build> --target switches_doc`\n", argv[2]);
        return 1;
    }
    // Reached with any other arguments too, such as --write without a file name; these print the
    // text and return 0.
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}
