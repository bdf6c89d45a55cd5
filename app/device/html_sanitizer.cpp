// Allow-list sanitiser over libxml2's HTML parser.
#include "html_sanitizer.h"

#include <libxml/HTMLparser.h>
#include <libxml/HTMLtree.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>

namespace {

// Turns a note's HTML into one line of markup by parsing it into a libxml2 tree, pruning that tree
// in place and serialising what is left. SanitizeHtml finds the body, and CleanChildren and
// CleanNode call each other down the tree, checking names against three constant sets. Names on no
// element list lose their tags but keep their content. The plain-text path shares only
// AppendEscaped and never builds a tree. IsHtmlContentType lets a caller choose between the two
// paths.
const std::set<std::string>& KeptElements()
{
    // Built on the first call and only read afterwards; C++11 makes that first initialisation
    // happen once even when threads race for it. Entries must be lower case, because lookups use
    // names passed through Lower.
    static const std::set<std::string> kept = {
        "a",      "abbr",  "b",      "bdo",     "big",   "blockquote", "br",   "caption", "center", "cite",
        "code",   "col",   "colgroup", "dd",    "del",   "dfn",        "div",  "dl",      "dt",     "em",
        "font",   "h1",    "h2",     "h3",      "h4",    "h5",         "h6",   "hr",      "i",      "ins",
        "kbd",    "li",    "mark",   "ol",      "p",     "pre",        "q",    "s",       "samp",   "small",
        "span",   "strike", "strong", "sub",    "sup",   "table",      "tbody", "td",     "tfoot",  "th",
        "thead",  "tr",    "tt",     "u",       "ul",    "var",
    };
    return kept;
}

// Dropped together with everything inside them.
const std::set<std::string>& DroppedElements()
{
    // CleanNode checks this set before KeptElements, so a name on both lists would be dropped. A
    // name taken off this list, and not added to the other, would have its content moved into the
    // page instead of removed.
    static const std::set<std::string> dropped = {
        "script", "style",  "iframe", "frame",  "frameset", "object", "embed",  "applet",
        "noscript", "noframes", "template", "link", "meta",  "base",   "form",   "input",
        "button", "textarea", "select", "option", "svg",     "math",   "head",   "title",
        "audio",  "video",  "source", "track",  "canvas",   "param",  "img",    "picture",
        "xml",    "portal", "dialog",
    };
    return dropped;
}

// Attributes kept on every kept element, whatever their value. "href" is absent because
// CleanAttributes decides on it by element and link scheme.
const std::set<std::string>& KeptAttributes()
{
    static const std::set<std::string> kept = {
        "align", "valign", "dir", "lang", "title", "color", "face", "size", "colspan", "rowspan",
        "start", "type",  "width", "height", "border", "cellpadding", "cellspacing", "bgcolor",
    };
    return kept;
}

std::string Lower(const char* text)
{
    std::string value = text ? text : "";
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // bytes of UTF-8 text would be where char is signed.
    std::transform(value.begin(), value.end(), value.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return value;
}

// Returns the attribute's whole value as a copy. An attribute may hold its value in several child
// nodes, and the final 1 has entity references replaced by their text, so the link check sees the
// resolved value. libxml2 returns null for an attribute without a value, which becomes "".
std::string AttributeValue(xmlAttr* attribute)
{
    xmlChar* value = xmlNodeListGetString(attribute->doc, attribute->children, 1);
    std::string text = value ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return text;
}

bool IsWebLink(const std::string& href)
{
    // Browsers ignore leading blanks and control characters before the scheme.
    size_t start = 0;
    // Without the unsigned cast, bytes from 0x80 up could compare as negative and be skipped as
    // blanks.
    while (start < href.size() && static_cast<unsigned char>(href[start]) <= 0x20)
        ++start;
    std::string scheme = Lower(href.c_str() + start);
    return scheme.rfind("http://", 0) == 0 || scheme.rfind("https://", 0) == 0;
}

// Removes every attribute not allowed on this element; `name` must already be lower case. A link
// that fails IsWebLink loses its href, while the element and its text stay.
void CleanAttributes(xmlNode* element, const std::string& name)
{
    xmlAttr* attribute = element->properties;
    while (attribute != nullptr) {
        // Read before the removal, since xmlRemoveProp frees the attribute.
        xmlAttr* next = attribute->next;
        const std::string key = Lower(reinterpret_cast<const char*>(attribute->name));
        bool keep = KeptAttributes().count(key) > 0;
        // Only <a> can keep an href; on other elements `keep` stays false, because the set does
        // not contain it.
        if (key == "href" && name == "a")
            keep = IsWebLink(AttributeValue(attribute));
        if (!keep)
            xmlRemoveProp(attribute);
        attribute = next;
    }
}

void CleanChildren(xmlNode* parent);

// Cleans one node; may unlink and free it.
void CleanNode(xmlNode* node)
{
    switch (node->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
        return;
    case XML_ELEMENT_NODE:
        break;
    default:  // comments, processing instructions, entity references...
        xmlUnlinkNode(node);
        xmlFreeNode(node);
        return;
    }

    const std::string name = Lower(reinterpret_cast<const char*>(node->name));
    if (DroppedElements().count(name) > 0) {
        xmlUnlinkNode(node);
        xmlFreeNode(node);
        return;
    }
    // Children are cleaned before this node's own fate is decided. If the node is unwrapped below,
    // its children become earlier siblings, which the caller's walk has already passed and would
    // not visit again.
    CleanChildren(node);
    if (KeptElements().count(name) > 0) {
        CleanAttributes(node, name);
        return;
    }
    // Unknown element: keep its (already cleaned) content in its place.
    xmlNode* child = node->children;
    while (child != nullptr) {
        xmlNode* next = child->next;
        xmlUnlinkNode(child);
        // Inserting each child just before the node keeps their order: "<foo>a<b>c</b></foo>"
        // becomes "a<b>c</b>". libxml2 may merge a text child into adjoining text and free it, so
        // `child` must not be used after this call.
        xmlAddPrevSibling(node, child);
        child = next;
    }
    xmlUnlinkNode(node);
    xmlFreeNode(node);
}

// Cleans everything below `parent` but not `parent` itself. The next sibling is saved first
// because CleanNode may free the child or replace it with its content.
void CleanChildren(xmlNode* parent)
{
    xmlNode* child = parent->children;
    while (child != nullptr) {
        xmlNode* next = child->next;
        CleanNode(child);
        child = next;
    }
}

// Depth-first search in document order through `node`, its later siblings and all their
// descendants; returns the first match or null. `name` must be lower case.
xmlNode* FindElement(xmlNode* node, const char* name)
{
    for (; node != nullptr; node = node->next) {
        if (node->type == XML_ELEMENT_NODE && Lower(reinterpret_cast<const char*>(node->name)) == name)
            return node;
        if (xmlNode* found = FindElement(node->children, name))
            return found;
    }
    return nullptr;
}

void AppendEscaped(std::string& out, char c)
{
    switch (c) {
    case '&': out += "&amp;"; break;
    case '<': out += "&lt;"; break;
    case '>': out += "&gt;"; break;
    case '"': out += "&quot;"; break;
    default: out += c; break;
    }
}

// The markup with every line break (CR LF, LF or a lone CR) written as the
// reference "&#10;". A browser reads that as the line feed its parser would
// have made of the break, in text, inside <pre> and in attribute values
// alike, so the markup means the same and fits on one line of the document.
std::string OneLine(const std::string& markup)
{
    std::string out;
    out.reserve(markup.size());
    for (size_t i = 0; i < markup.size(); ++i) {
        if (markup[i] == '\r' || markup[i] == '\n') {
            if (markup[i] == '\r' && i + 1 < markup.size() && markup[i + 1] == '\n')
                ++i;
            out += "&#10;";
        } else {
            out += markup[i];
        }
    }
    // Each break gives one reference: "a\r\nb" becomes "a&#10;b", while "\n\r" counts as two
    // breaks.
    return out;
}

// These deleters let unique_ptr release the libxml2 objects on every return path of SanitizeHtml.
struct DocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
struct BufferFree {
    void operator()(xmlBuffer* buffer) const { xmlBufferFree(buffer); }
};

}  // namespace

std::string EscapeHtml(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        AppendEscaped(out, c);
    return out;
}

std::string PlainTextToHtml(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            out += "<br>";
        } else {
            AppendEscaped(out, text[i]);
        }
    }
    return out;
}

bool IsHtmlContentType(const char* content_type)
{
    if (content_type == nullptr)
        return false;
    std::string type = content_type;
    // Without a ';' find returns npos and the whole string is kept. " Text/HTML ; charset=utf-8"
    // is cut to " Text/HTML "; the blanks are then trimmed with first 1 and last 9, leaving 9
    // characters.
    type = type.substr(0, type.find(';'));
    const char* blanks = " \t\r\n";
    const size_t first = type.find_first_not_of(blanks);
    if (first == std::string::npos)
        return false;
    type = type.substr(first, type.find_last_not_of(blanks) - first + 1);
    return Lower(type.c_str()) == "text/html";
}

std::string SanitizeHtml(const std::string& html)
{
    if (html.empty())
        return std::string();
    // htmlReadMemory takes its length as an int, so longer input would not survive the cast below.
    if (html.size() > static_cast<size_t>(INT32_MAX))
        return std::string();
    // Recover from broken markup, print no parser messages and load nothing over the network. The
    // encoding passed below takes precedence over one declared in the markup.
    const int options = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET;
    std::unique_ptr<xmlDoc, DocFree> doc(
        htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, "UTF-8", options));
    if (!doc)
        return OneLine(EscapeHtml(html));

    xmlNode* root = xmlDocGetRootElement(doc.get());
    xmlNode* body = root ? FindElement(root, "body") : nullptr;
    if (body == nullptr)
        return std::string();  // nothing displayable (for example only a head)
    CleanChildren(body);

    std::unique_ptr<xmlBuffer, BufferFree> buffer(xmlBufferCreate());
    if (!buffer)
        return std::string();
    // Dumping the children one by one leaves out the <body> tag, whose own attributes were not
    // cleaned.
    for (xmlNode* child = body->children; child != nullptr; child = child->next)
        htmlNodeDump(buffer.get(), doc.get(), child);
    // Line breaks are replaced after serialising, so those the serialiser writes are covered too.
    // The text is copied before `buffer` releases it.
    return OneLine(std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer.get())),
                               static_cast<size_t>(xmlBufferLength(buffer.get()))));
}
