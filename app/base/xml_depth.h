// A bound on how deep an XML text nests, checked before wxXmlDocument reads
// it. wxXmlDocument builds and frees its tree recursively, one stack frame
// per level, so a small document nested a hundred thousand levels deep
// overflows the stack of whichever thread loads it.
#pragma once

#include <cstddef>
#include <string>

// Far deeper than any configuration or update document.
constexpr unsigned kMaxXmlDepth = 256;

// True when no element of `text` lies deeper than max_depth (the root
// element is level 1). The scan reads tags only, without recursion:
// comments, CDATA sections and processing instructions are skipped and
// quoted attribute values may hold '>'. False for a document type with an
// internal subset (its entities could nest elements where no tag shows it)
// and for a comment, section or tag that does not end.
bool XmlDepthWithin(const std::string& text, unsigned max_depth = kMaxXmlDepth);
