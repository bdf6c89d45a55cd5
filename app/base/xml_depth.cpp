// The nesting scan of xml_depth.h.
#include "xml_depth.h"

#include <cstring>

namespace {

// Position just after the first `token` at or after `at`, or npos.
size_t After(const std::string& text, size_t at, const char* token)
{
    const size_t found = text.find(token, at);
    return found == std::string::npos ? found : found + std::strlen(token);
}

}  // namespace

// Jumps from one '<' to the next and keeps only a counter, so its own stack use does not grow with
// nesting. With max_depth 2, "<a><b><c>" is refused at c, where the counter reaches 3.
bool XmlDepthWithin(const std::string& text, unsigned max_depth)
{
    unsigned depth = 0;
    size_t at = 0;
    while ((at = text.find('<', at)) != std::string::npos) {
        ++at;
        // Comments and CDATA sections also begin with '!', so they must be recognised before the
        // document type branch. When the text ends in '<', at equals the size, which compare()
        // accepts.
        if (text.compare(at, 3, "!--") == 0) {
            at = After(text, at + 3, "-->");
        } else if (text.compare(at, 8, "![CDATA[") == 0) {
            at = After(text, at + 8, "]]>");
        } else if (at < text.size() && text[at] == '?') {
            at = After(text, at + 1, "?>");
        } else if (at < text.size() && text[at] == '!') {
            // A document type: refused when it has an internal subset.
            const size_t close = text.find('>', at);
            const size_t subset = text.find('[', at);
            if (close == std::string::npos || (subset != std::string::npos && subset < close))
                return false;
            at = close + 1;
        } else {
            const bool closing = at < text.size() && text[at] == '/';
            // The tag ends at the first '>' outside a quoted value.
            char quote = 0;
            size_t end = at;
            for (; end < text.size(); ++end) {
                const char c = text[end];
                if (quote) {
                    if (c == quote)
                        quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    break;
                }
            }
            if (end >= text.size())
                return false;
            // A stray closing tag leaves the counter at zero; decrementing it would wrap the
            // unsigned value and refuse the next opening tag.
            if (closing) {
                if (depth > 0)
                    --depth;
            } else if (text[end - 1] != '/' && ++depth > max_depth) {
                return false;
            }
            at = end + 1;
        }
        // After() reports an unterminated comment, section or instruction as npos, which must not
        // reach the next find().
        if (at == std::string::npos)
            return false;
    }
    return true;
}
