// Fuzz entries of the program: the face file, the link configuration
// "option.cfg", the update document, the note HTML sanitiser and qff's
// command line.
#include "fuzz_entries.h"

#include <wx/init.h>
#include <wx/string.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "cli_args.h"
#include "domain_option.h"
#include "face_table.h"
#include "html_sanitizer.h"
#include "paths.h"
#include "product.h"
#include "update_check.h"

namespace qff_fuzz {
namespace {

// Feeds raw bytes to the application's parsers and turns broken promises about their results into
// Fail calls. The face and option entries first write the input under ScratchFolder, because their
// loaders take a path; the others pass it on in memory. The entries that work with the toolkit's
// types call EnsureToolkit, which initialises wxWidgets on the first call and does nothing later.
// The sanitiser entry relies on CheckSanitized, which reads the markup again with a small tag
// reader of its own. Several calls discard their result: there the input only has to be survived.
void EnsureToolkit()
{
    static wxInitializer* toolkit = new wxInitializer();  // lives as long as the process
    (void)toolkit;
}

std::string Lower(std::string text)
{
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 0x7f can be.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool StartsWithWebScheme(const std::string& value)
{
    // Bytes up to 0x20 are skipped because URL parsers strip leading spaces and control characters
    // too, so the value is judged by the scheme a browser would see.
    size_t start = 0;
    while (start < value.size() && static_cast<unsigned char>(value[start]) <= 0x20)
        ++start;
    const std::string rest = Lower(value.substr(start, 8));
    return rest.compare(0, 7, "http://") == 0 || rest.compare(0, 8, "https://") == 0;
}

// Reads the tags of sanitised markup (as libxml2 writes it: name, then
// attributes name="value" or name='value') and checks that no dangerous
// element, event handler, style or non-web link survived.
void CheckSanitized(const std::string& html)
{
    static const char* const kForbidden[] = {"script", "style", "iframe", "frame", "object", "embed", "applet",
                                             "link",   "meta",  "base",   "form",  "img",    "svg",   "math",
                                             "input",  "video", "audio",  "template", "frameset", "noscript"};
    if (html.find('\n') != std::string::npos || html.find('\r') != std::string::npos)
        Fail("html_sanitizer", "the markup holds a line break");
    size_t at = 0;
    while ((at = html.find('<', at)) != std::string::npos) {
        ++at;
        if (at < html.size() && html[at] == '/')
            ++at;
        // The name is a run of letters and digits, so "</DIV>" gives "div" and closing tags go
        // through the same list. A '<' followed by a space or by the end of the text gives an
        // empty name.
        size_t end = at;
        while (end < html.size() && std::isalnum(static_cast<unsigned char>(html[end])))
            ++end;
        const std::string tag = Lower(html.substr(at, end - at));
        if (tag.empty())
            Fail("html_sanitizer", "a '<' that opens no tag was left unescaped");
        for (const char* bad : kForbidden)
            if (tag == bad)
                Fail("html_sanitizer", "element <" + tag + "> survived");
        // Attributes up to the tag's end.
        size_t i = end;
        for (;;) {
            while (i < html.size() && html[i] == ' ')
                ++i;
            if (i >= html.size())
                Fail("html_sanitizer", "a tag is not closed");
            if (html[i] == '>' || html[i] == '/')
                break;
            size_t name_end = i;
            while (name_end < html.size() && html[name_end] != '=' && html[name_end] != ' ' &&
                   html[name_end] != '>')
                ++name_end;
            const std::string name = Lower(html.substr(i, name_end - i));
            // The two-letter prefix covers onclick, onload and other handlers without a list of
            // them.
            if (name.compare(0, 2, "on") == 0 || name == "style" || name == "src" || name == "srcdoc")
                Fail("html_sanitizer", "attribute " + name + " survived on <" + tag + ">");
            i = name_end;
            // Stays empty for an attribute without '=', so a bare href fails the scheme test
            // below.
            std::string value;
            if (i < html.size() && html[i] == '=') {
                ++i;
                const char quote = i < html.size() ? html[i] : '\0';
                if (quote != '"' && quote != '\'')
                    Fail("html_sanitizer", "an attribute value is not quoted");
                // Looks for the same quote that opened the value, so the other kind of quote or a
                // '>' inside it does not end it.
                const size_t close = html.find(quote, i + 1);
                if (close == std::string::npos)
                    Fail("html_sanitizer", "an attribute value is not closed");
                value = html.substr(i + 1, close - i - 1);
                i = close + 1;
            }
            if (name == "href" && (tag != "a" || !StartsWithWebScheme(value)))
                Fail("html_sanitizer", "a link that is not http or https survived: " + value);
        }
        // The search goes on from the tag's end, so a '<' inside a quoted value is not taken for a
        // new tag.
        at = i;
    }
}

}  // namespace

int FuzzFaceFile(const uint8_t* data, size_t size)
{
    PrepareEnvironment();
    EnsureToolkit();
    const std::string path = ScratchFolder() + "/face.xml";
    if (!WriteBytes(path, data, size))
        Fail("face_file", "cannot write the face file");
    // The table outlives one run, so it is cleared before and after; otherwise entries of an
    // earlier input could change what this one does.
    ClearFaceTable();
    // The file was written a moment ago, so even malformed content must give 0 here.
    if (LoadFaceFile(wxString::FromUTF8(path.c_str())) != 0)
        Fail("face_file", "a readable face file was reported as unreadable");
    LookupFace("/face/menu/text-normal-colour");
    FaceColour("/face/title/text-colour", *wxBLACK);
    FaceFontSize("/face/menu/font", 9);
    ClearFaceTable();
    return 0;
}

int FuzzOptionCfg(const uint8_t* data, size_t size)
{
    PrepareEnvironment();
    EnsureToolkit();
    const std::string path = ScratchFolder() + "/option.cfg";
    if (!WriteBytes(path, data, size))
        Fail("option_cfg", "cannot write option.cfg");
    DomainOption option(wxString::FromUTF8(path.c_str()));
    // Goes one index past each end of the table, -1 and kEntryCount, to exercise the range check
    // as well as the entries.
    for (int i = -1; i <= DomainOption::kEntryCount; ++i)
        option.GetEntry(i);
    option.GetUpdateUrl();
    if (!option.GetEntry(DomainOption::kEntryCount).empty())
        Fail("option_cfg", "an entry beyond the nine was filled");
    return 0;
}

int FuzzUpdateDocument(const uint8_t* data, size_t size)
{
    PrepareEnvironment();
    EnsureToolkit();
    const std::string document(reinterpret_cast<const char*>(data), size);
    const wxString version = FindPublishedVersion(document, GetProductDisplayName());
    // An empty version means that none was found, which is a valid outcome for arbitrary input.
    if (!version.empty()) {
        std::vector<unsigned> numbers;
        if (!ParseVersion(version, &numbers))
            Fail("update_document", "a published version that is not dotted numbers was returned");
        const int forward = CompareVersions("1.0.17", version);
        const int backward = CompareVersions(version, "1.0.17");
        // Only signs are compared: if forward is negative, backward must be positive, and a zero
        // must be a zero both ways. The size of the results is left open.
        if ((forward < 0) != (backward > 0) || (forward == 0) != (backward == 0))
            Fail("update_document", "version comparison is not antisymmetric");
    }
    // The document's first line as a version text, too.
    const std::string line = document.substr(0, std::min<size_t>(document.find('\n'), 64));
    // Arbitrary text need not be a version, so neither the result nor the numbers are checked.
    std::vector<unsigned> numbers;
    ParseVersion(wxString::FromUTF8(line.c_str()), &numbers);
    return 0;
}

// Input: one byte choosing the form (even: HTML through the sanitiser, odd:
// plain text and the content-type test), then the text.
int FuzzHtmlSanitizer(const uint8_t* data, size_t size)
{
    PrepareEnvironment();
    if (size < 1)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] % 2 == 0) {
        CheckSanitized(SanitizeHtml(text));
    } else {
        const std::string html = PlainTextToHtml(text);
        if (html.find('\n') != std::string::npos)
            Fail("html_sanitizer", "plain text kept a line feed");
        // The only '<' allowed is the start of "<br>", so one that came from the input must have
        // been escaped.
        for (size_t at = html.find('<'); at != std::string::npos; at = html.find('<', at + 1))
            if (html.compare(at, 4, "<br>") != 0)
                Fail("html_sanitizer", "plain text kept markup");
        IsHtmlContentType(text.c_str());
    }
    return 0;
}

// Input: the arguments after the program name, separated by NUL bytes.
int FuzzQffArgs(const uint8_t* data, size_t size)
{
    std::vector<std::string> arguments;
    const char* bytes = reinterpret_cast<const char*>(data);
    size_t start = 0;
    // The loop runs to i == size so that the end closes the last argument: "a", NUL, "b" gives "a"
    // at i 1 and "b" at i 3. That test comes first, which keeps bytes[size] unread. What follows
    // the 64th argument is dropped.
    for (size_t i = 0; i <= size && arguments.size() < 64; ++i) {
        if (i == size || bytes[i] == '\0') {
            arguments.emplace_back(bytes + start, i - start);
            start = i + 1;
        }
    }
    // Without this, empty input would count as one empty argument and the case of no arguments
    // would never run.
    if (size == 0)
        arguments.clear();
    const CliParseResult result = ParseCliArguments(arguments);
    if (result.ok && !result.error.empty())
        Fail("qff_args", "a successful parse carries an error text");
    if (!result.ok && result.error.empty())
        Fail("qff_args", "a failed parse has no error text");
    // The cast matters where char is signed: a UTF-8 byte such as 0xc3 would be negative and pass
    // for a control character.
    for (char c : result.error)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            Fail("qff_args", "the error text holds a control character");
    // Asked for after a failed parse too, so the command left in options must have a usage text in
    // either case.
    const std::string usage = CliUsage(result.options.command);
    if (usage.empty() || usage.back() != '\n')
        Fail("qff_args", "the usage text does not end with a line feed");
    CliCommandName(result.options.command);
    return 0;
}

}  // namespace qff_fuzz
