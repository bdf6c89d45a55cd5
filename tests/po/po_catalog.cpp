// Reader and checks of gettext catalogues (see po_catalog.h).
#include "po_catalog.h"

#include <cctype>
#include <fstream>
#include <set>
#include <sstream>

namespace {

// Turns the text of a gettext catalogue into a list of entries and compares such lists, either a
// translation with its template or two templates with each other. The parser gathers one entry at
// a time and puts what it cannot read into an error list beside the entries, so callers must look
// at both. The comparisons join context and msgid into one key and return readable problem lines.
// Placeholders are compared as lists of types in argument order, which lets a translation reorder
// numbered ones.
std::string Trim(const std::string& s)
{
    // The carriage return is in the set so that files with CRLF line ends parse like others;
    // getline removes just the newline.
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return std::string();
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// The content of a C string literal as gettext writes it ("..." with
// backslash escapes). Returns false when `quoted` is not one.
bool Unquote(const std::string& quoted, std::string* out)
{
    const std::string s = Trim(quoted);
    if (s.size() < 2 || s.front() != '"' || s.back() != '"')
        return false;
    out->clear();
    for (size_t i = 1; i + 1 < s.size(); ++i) {
        char c = s[i];
        if (c == '"')
            return false;
        if (c != '\\') {
            *out += c;
            continue;
        }
        // The character after the backslash must lie before the closing quote. In the four
        // characters "a\" the backslash is at index 2, 2 + 2 reaches the size, and the literal is
        // refused as unterminated.
        if (i + 2 >= s.size())
            return false;
        c = s[++i];
        switch (c) {
        case 'n': *out += '\n'; break;
        case 't': *out += '\t'; break;
        case 'r': *out += '\r'; break;
        case 'a': *out += '\a'; break;
        case 'b': *out += '\b'; break;
        case 'f': *out += '\f'; break;
        case 'v': *out += '\v'; break;
        case '\\': *out += '\\'; break;
        case '"': *out += '"'; break;
        // Octal and hexadecimal escapes end here too. By now out holds the part decoded so far, so
        // callers must not use it after false.
        default: return false;
        }
    }
    return true;
}

// Joins context and msgid with the EOT byte, as gettext does for its own lookups. has_context
// decides, not the text, so an entry with an empty msgctxt stays distinct from one without.
std::string Key(const PoEntry& e)
{
    return e.has_context ? e.context + "\x04" + e.id : e.id;
}

std::string Show(const std::string& key)
{
    const size_t separator = key.find('\x04');
    const std::string id = separator == std::string::npos ? key : key.substr(separator + 1);
    std::string out = "\"";
    for (char c : id)
        out += c == '\n' ? std::string("\\n") : std::string(1, c);
    out += "\"";
    if (separator != std::string::npos)
        out += " in context \"" + key.substr(0, separator) + "\"";
    return out;
}

std::string Join(const std::vector<std::string>& items)
{
    std::string out;
    for (const std::string& s : items)
        out += (out.empty() ? "" : " ") + s;
    return out.empty() ? "(none)" : out;
}

// The flags win over the text, with no-c-format ahead of c-format. Without either, a msgid counts
// as a format when it holds at least one conversion and no broken one: "%d file" does, "up 50%"
// does not.
bool IsFormatEntry(const PoEntry& e)
{
    if (e.HasFlag("no-c-format"))
        return false;
    if (e.HasFlag("c-format"))
        return true;
    bool valid = true;
    return !FormatArguments(e.id, &valid).empty() && valid;
}

}  // namespace

bool PoEntry::HasFlag(const std::string& flag) const
{
    for (const std::string& f : flags) {
        if (f == flag)
            return true;
    }
    return false;
}

std::string PoFile::HeaderField(const std::string& field) const
{
    for (const PoEntry& e : entries) {
        if (e.obsolete || e.has_context || !e.id.empty() || e.strs.empty())
            continue;
        std::istringstream lines(e.strs[0]);
        std::string line;
        while (std::getline(lines, line)) {
            // The colon takes part in the comparison, so Language does not match a Language-Team
            // line. For "Language: de" nine characters are compared and the rest is trimmed to
            // "de".
            if (line.compare(0, field.size() + 1, field + ":") == 0)
                return Trim(line.substr(field.size() + 1));
        }
    }
    return std::string();
}

// Works as a small state machine: a keyword line sets target, and the quoted lines after it are
// appended there. Blank lines and comments do not end an entry; the next msgctxt or msgid does, or
// the end of the text.
PoFile ParsePo(const std::string& text)
{
    PoFile file;
    PoEntry entry;
    bool in_entry = false;
    bool has_id = false;
    std::string* target = nullptr;  // the string that a continuation line extends
    std::vector<std::string> pending_flags;
    int number = 0;

    // Stores the entry being built, if there is one, and resets the state. target points into
    // entry, so it has to be cleared with it.
    auto finish = [&]() {
        if (in_entry)
            file.entries.push_back(entry);
        entry = PoEntry();
        in_entry = false;
        has_id = false;
        target = nullptr;
    };
    auto error = [&](const std::string& what) {
        file.errors.push_back("line " + std::to_string(number) + ": " + what);
    };

    std::istringstream in(text);
    std::string raw;
    while (std::getline(in, raw)) {
        ++number;
        std::string line = Trim(raw);
        bool obsolete = false;
        if (line.compare(0, 2, "#~") == 0) {
            obsolete = true;
            line = Trim(line.substr(2));
        } else if (line.empty()) {
            continue;
        } else if (line[0] == '#') {
            if (line.compare(0, 2, "#,") == 0) {
                // Flags belong to the entry that follows.
                std::istringstream flags(line.substr(2));
                std::string flag;
                while (std::getline(flags, flag, ','))
                    if (!Trim(flag).empty())
                        pending_flags.push_back(Trim(flag));
            }
            continue;
        }
        if (line.empty())
            continue;
        // Adjacent literals are joined without a separator, as in C. After a keyword line that
        // failed, target is null and the continuation lines are reported as well.
        if (line[0] == '"') {
            std::string piece;
            if (target == nullptr)
                error("string without a keyword");
            else if (!Unquote(line, &piece))
                error("malformed string");
            else
                *target += piece;
            continue;
        }
        const size_t space = line.find(' ');
        const std::string keyword = line.substr(0, space);
        std::string value;
        if (space == std::string::npos || !Unquote(line.substr(space + 1), &value)) {
            error("malformed line");
            target = nullptr;
            continue;
        }
        // An entry starts with its msgctxt, or with its msgid when no msgctxt
        // of its own came just before.
        const bool context_waits = in_entry && entry.has_context && !has_id;
        if (keyword == "msgctxt" || (keyword == "msgid" && !context_waits)) {
            finish();
            in_entry = true;
            entry.flags = pending_flags;
            pending_flags.clear();
        }
        if (keyword == "msgid")
            has_id = true;
        entry.obsolete = obsolete;
        if (keyword == "msgctxt") {
            entry.has_context = true;
            entry.context = value;
            target = &entry.context;
        } else if (keyword == "msgid") {
            entry.id = value;
            entry.line = number;
            target = &entry.id;
        } else if (keyword == "msgid_plural") {
            entry.has_plural = true;
            entry.id_plural = value;
            target = &entry.id_plural;
        } else if (keyword == "msgstr" || keyword.compare(0, 7, "msgstr[") == 0) {
            if (keyword != "msgstr") {
                // For msgstr[1], nine characters long, this cuts one character at index 7, "1",
                // which must equal the number of forms stored so far. A wrong index is reported,
                // but the string is still kept.
                const std::string index = keyword.substr(7, keyword.size() - 8);
                if (keyword.back() != ']' || index != std::to_string(entry.strs.size()))
                    error("plural forms out of order");
            }
            entry.strs.push_back(value);
            // push_back may move the earlier strings, so the pointer is taken anew each time.
            target = &entry.strs.back();
        } else {
            error("unknown keyword " + keyword);
            target = nullptr;
        }
    }
    finish();
    for (const PoEntry& e : file.entries) {
        if (e.strs.empty())
            file.errors.push_back("line " + std::to_string(e.line) + ": entry without msgstr");
    }
    return file;
}

PoFile ReadPoFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        PoFile file;
        file.errors.push_back("cannot read " + path);
        return file;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return ParsePo(text.str());
}

// Scans for '%' and reads a conversion in printf's order: number, flags, width, precision, length,
// type. Numbered conversions go into a map sorted by position, the others into a list. Even when
// valid ends false, the arguments understood so far are returned.
std::vector<std::string> FormatArguments(const std::string& text, bool* valid)
{
    *valid = true;
    std::map<int, std::string> positional;
    std::vector<std::string> sequential;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%')
            continue;
        size_t p = i + 1;
        if (p < text.size() && text[p] == '%') {
            i = p;
            continue;
        }
        // argument number
        int position = 0;
        size_t q = p;
        // Digits are an argument number just when '$' follows. In "%5lu" an 'l' follows, so p
        // stays in front of the 5 and the width loop reads it again.
        while (q < text.size() && std::isdigit(static_cast<unsigned char>(text[q])))
            ++q;
        if (q > p && q < text.size() && text[q] == '$') {
            position = std::stoi(text.substr(p, q - p));
            p = q + 1;
        }
        std::vector<std::string> tokens;
        while (p < text.size() && std::string("-+ #0'I").find(text[p]) != std::string::npos)
            ++p;
        if (p < text.size() && text[p] == '*') {
            tokens.push_back("*");
            ++p;
        }
        while (p < text.size() && std::isdigit(static_cast<unsigned char>(text[p])))
            ++p;
        if (p < text.size() && text[p] == '.') {
            ++p;
            if (p < text.size() && text[p] == '*') {
                tokens.push_back("*");
                ++p;
            }
            while (p < text.size() && std::isdigit(static_cast<unsigned char>(text[p])))
                ++p;
        }
        std::string length;
        while (p < text.size() && std::string("hlLqjzt").find(text[p]) != std::string::npos)
            length += text[p++];
        if (p >= text.size() || std::string("diouxXeEfFgGaAcspn").find(text[p]) == std::string::npos) {
            *valid = false;
            // i still stands on the '%', so the scan goes on with the character after it and later
            // conversions are still found.
            continue;
        }
        std::string conversion = length + text[p];
        // Conversions that take the same argument type compare equal.
        const char c = text[p];
        // The length stays in the token: %x equals %u, but %ld differs from %d. Signed and
        // unsigned types also stay apart.
        if (c == 'i')
            conversion = length + 'd';
        else if (c == 'o' || c == 'x' || c == 'X')
            conversion = length + 'u';
        else if (c == 'e' || c == 'E' || c == 'F' || c == 'g' || c == 'G' || c == 'a' || c == 'A')
            conversion = length + 'f';
        tokens.push_back(conversion);
        // A number used twice writes the same map slot, so "%1$s %1$s" gives one argument.
        if (position > 0) {
            for (const std::string& t : tokens)
                positional[position++] = t;
        } else {
            sequential.insert(sequential.end(), tokens.begin(), tokens.end());
        }
        i = p;
    }
    if (positional.empty())
        return sequential;
    if (!sequential.empty())
        *valid = false;  // mixing numbered and plain conversions is undefined
    std::vector<std::string> ordered;
    int expected = 1;
    // The map is in ascending order, so the positions must run 1, 2, 3. "%2$s only" begins with 2
    // and is invalid, though its token is returned.
    for (const auto& [position, token] : positional) {
        if (position != expected++)
            *valid = false;  // a gap: an argument the text never uses
        ordered.push_back(token);
    }
    return ordered;
}

// Collects problems rather than stopping at the first: syntax and header, then the template's
// entries in file order, then stale entries in key order.
std::vector<std::string> CheckCatalog(const PoFile& pot, const PoFile& catalog, const std::string& language)
{
    std::vector<std::string> problems;
    for (const std::string& e : catalog.errors)
        problems.push_back("syntax: " + e);

    if (catalog.HeaderField("Language") != language)
        problems.push_back("header: Language is \"" + catalog.HeaderField("Language") + "\", not \"" + language +
                           "\"");
    if (catalog.HeaderField("Content-Type").find("charset=UTF-8") == std::string::npos)
        problems.push_back("header: charset is not UTF-8");
    if (catalog.HeaderField("Plural-Forms").empty())
        problems.push_back("header: no Plural-Forms");

    std::map<std::string, const PoEntry*> translated;
    for (const PoEntry& e : catalog.entries) {
        // The map points into catalog, which outlives it. If a key occurs twice, the later entry
        // is the one checked.
        if (!e.obsolete && !(e.id.empty() && !e.has_context))
            translated[Key(e)] = &e;
    }
    std::set<std::string> wanted;
    for (const PoEntry& source : pot.entries) {
        if (source.obsolete || (source.id.empty() && !source.has_context))
            continue;
        const std::string key = Key(source);
        wanted.insert(key);
        auto found = translated.find(key);
        if (found == translated.end()) {
            problems.push_back("missing: " + Show(key));
            continue;
        }
        const PoEntry& entry = *found->second;
        if (entry.HasFlag("fuzzy"))
            problems.push_back("fuzzy: " + Show(key));
        // The plural text is not part of the key, so a changed one is found here and not as a
        // missing entry.
        if (source.has_plural != entry.has_plural || source.id_plural != entry.id_plural)
            problems.push_back("plural text differs from the template: " + Show(key));
        bool empty = entry.strs.empty();
        for (const std::string& s : entry.strs)
            empty = empty || s.empty();
        // One empty form is enough. The placeholder checks are skipped then, since an empty text
        // would be reported a second time for having none.
        if (empty) {
            problems.push_back("empty: " + Show(key));
            continue;
        }
        if (!IsFormatEntry(source)) {
            // A plain text must not gain conversions: the same text may be
            // handed to a printf-style formatter by the code.
            for (const std::string& s : entry.strs) {
                bool translation_valid = true;
                if (!source.HasFlag("no-c-format") && !FormatArguments(s, &translation_valid).empty())
                    problems.push_back("placeholders differ: " + Show(key) + " has none, the translation has some");
            }
            continue;
        }
        bool valid = true;
        const std::vector<std::string> singular = FormatArguments(source.id, &valid);
        const std::vector<std::string> plural =
            source.has_plural ? FormatArguments(source.id_plural, &valid) : singular;
        // Either source form may serve as the model: a singular such as "One file" lacks the
        // number that "%d files" has, and a translated form may use it or leave it out.
        for (const std::string& s : entry.strs) {
            bool translation_valid = true;
            const std::vector<std::string> got = FormatArguments(s, &translation_valid);
            if (!translation_valid)
                problems.push_back("malformed placeholder in the translation of " + Show(key));
            else if (got != plural && got != singular)
                problems.push_back("placeholders differ: " + Show(key) + " has " + Join(plural) +
                                   ", the translation " + Join(got));
        }
    }
    for (const auto& [key, entry] : translated) {
        if (wanted.count(key) == 0)
            problems.push_back("stale (not in the template): " + Show(key));
    }
    return problems;
}

// Compares keys as sorted sets, so file order and repeated entries do not matter. The plural text
// is appended to the key, so changing it puts the entry in both lists.
std::pair<std::vector<std::string>, std::vector<std::string>> CompareTemplates(const PoFile& a, const PoFile& b)
{
    auto keys = [](const PoFile& f) {
        std::set<std::string> out;
        for (const PoEntry& e : f.entries) {
            if (!e.obsolete && !(e.id.empty() && !e.has_context))
                out.insert(Key(e) + (e.has_plural ? "\x01" + e.id_plural : std::string()));
        }
        return out;
    };
    const std::set<std::string> ka = keys(a), kb = keys(b);
    std::pair<std::vector<std::string>, std::vector<std::string>> result;
    for (const std::string& k : ka)
        if (kb.count(k) == 0)
            result.first.push_back(Show(k));
    for (const std::string& k : kb)
        if (ka.count(k) == 0)
            result.second.push_back(Show(k));
    return result;
}
