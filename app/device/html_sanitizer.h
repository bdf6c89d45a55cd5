// Makes stored HTML (a note's body) safe to place inside our own documents
// while keeping its formatting. The input is parsed with libxml2's HTML
// parser (which repairs broken markup) and rebuilt from an allow-list:
//  - formatting and structure elements (b, i, u, em, strong, p, div, span,
//    font, lists, headings, tables, a, br, ...) are kept;
//  - script, style, frames, objects, embeds, forms, head content and the
//    like are dropped with everything inside them;
//  - other unknown elements are dropped but their content is kept;
//  - only harmless attributes survive (no event handlers); a link keeps its
//    href only when it is http or https; inline style survives only when it
//    cannot load or run anything.
// Thread-safe; no global state is changed.
#pragma once

#include <string>

// Returns the sanitised markup (UTF-8) of the body of `html` (UTF-8). Text
// that is not markup comes back with its special characters escaped.
std::string SanitizeHtml(const std::string& html);

// Escapes & < > " as character entities.
std::string EscapeHtml(const std::string& text);
