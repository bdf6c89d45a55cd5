// Makes stored HTML (a note's body) safe to place inside our own documents
// while keeping its formatting. The input is parsed with libxml2's HTML
// parser (which repairs broken markup) and rebuilt from an allow-list:
//  - formatting and structure elements (b, i, u, em, strong, p, div, span,
//    font, lists, headings, tables, a, br, ...) are kept;
//  - script, style, frames, objects, embeds, forms, head content and the
//    like are dropped with everything inside them;
//  - other unknown elements are dropped but their content is kept;
//  - only harmless attributes survive (no event handlers); a link keeps its
//    href only when it is http or https; no `style` attribute survives, since
//    CSS can load remote pictures when the page is opened (image-set, url())
//    or lay a fixed layer over the whole page, and the kept elements carry
//    the formatting.
// Plain text (a note whose content type is not HTML) never goes through the
// parser: PlainTextToHtml escapes it and keeps its line breaks.
// Thread-safe; no global state is changed.
#pragma once

#include <string>

// Returns the sanitised markup (UTF-8) of the body of `html` (UTF-8). Text
// that is not markup comes back with its special characters escaped. The
// result holds no line feed or carriage return: line breaks come back as the
// reference "&#10;", which a browser reads as the same line feed.
std::string SanitizeHtml(const std::string& html);

// Escapes & < > " as character entities.
std::string EscapeHtml(const std::string& text);

// Markup that shows `text` (UTF-8) as it is: escaped like EscapeHtml, and
// every line break (CR LF, LF or a lone CR) written as "<br>", so the result
// holds no line feed.
std::string PlainTextToHtml(const std::string& text);

// True when `content_type` names HTML: the media type "text/html" in any
// letter case, with blanks around it and parameters after ';' ignored
// ("text/html; charset=utf-8"). Null, empty and every other type (such as
// "text/plain") are not HTML.
bool IsHtmlContentType(const char* content_type);
