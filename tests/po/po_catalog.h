// A reader of gettext catalogues (.po and .pot) and the checks that a
// translated catalogue must pass against its template: every template entry
// present, translated, not fuzzy, with the same printf placeholders as its
// source text, and no stale entries. Plain C++; no toolkit.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

struct PoEntry {
    std::string context;                // msgctxt, empty when none
    bool has_context = false;
    std::string id;                     // msgid (unescaped)
    std::string id_plural;              // msgid_plural, empty when none
    bool has_plural = false;
    std::vector<std::string> strs;      // msgstr, or msgstr[0..n-1] in order
    std::vector<std::string> flags;     // "#," flags: fuzzy, c-format, ...
    bool obsolete = false;              // "#~" entry
    int line = 0;                       // line of its msgid, 1-based

    bool HasFlag(const std::string& flag) const;
};

struct PoFile {
    std::vector<PoEntry> entries;       // in file order, header (msgid "") included
    std::vector<std::string> errors;    // syntax errors with line numbers

    // The header's value of `field` ("Language", "Plural-Forms", ...), or "".
    std::string HeaderField(const std::string& field) const;
};

// Parses catalogue text. Never fails: what it cannot read lands in errors.
PoFile ParsePo(const std::string& text);
// Reads and parses a file; a missing file gives one error.
PoFile ReadPoFile(const std::string& path);

// The printf conversions of `text` in argument order, one token per
// argument ("d", "s", "ld", "*" for a star width or precision), "%%" left
// out. Positional conversions ("%2$s") are put at their position. Sets
// `valid` false when a '%' starts no valid conversion.
std::vector<std::string> FormatArguments(const std::string& text, bool* valid);

// Problems of `catalog` against `pot`, one readable line each ("missing",
// "fuzzy", "empty", "placeholders differ", "stale", header faults, syntax
// errors); empty when the catalogue is complete. `language` is the
// catalogue's language ("de"), which its header must name.
std::vector<std::string> CheckCatalog(const PoFile& pot, const PoFile& catalog, const std::string& language);

// Keys (context and id) of the template's entries that differ between two
// templates: first those only in `a`, then those only in `b`.
std::pair<std::vector<std::string>, std::vector<std::string>> CompareTemplates(const PoFile& a, const PoFile& b);
