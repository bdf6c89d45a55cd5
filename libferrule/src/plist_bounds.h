// Shape checks for property lists that come from a device, run before
// libplist sees the bytes. libplist 2.2 parses binary lists recursively with
// no depth limit (a list nested 100,000 levels deep overflows the stack) and
// builds one node per reference, so a few hundred bytes of shared
// references can expand into millions of nodes. Our own conversion and
// release of values are recursive too. These scans walk the encoded form
// without recursion and refuse a list beyond the bounds below.
//
// What is checked, in both encodings: nesting depth (containers inside
// containers, the top level counting 1) and the number of nodes libplist
// would build (every element, dictionary keys included). A binary list must
// also be well formed as far as the walk needs: offsets, references and
// counts inside the data, no reference cycle. An XML list is scanned by
// its tags (comments, CDATA sections, processing instructions and the
// document type are skipped); text content is not validated here.
//
// Neither encoding may put a NUL character into a string or key (a NUL
// unit in a binary string, a NUL byte or a reference to U+0000 anywhere in
// XML): libplist 2.2 asserts when it reads such a string back, which ends
// the process.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ferrule {

// Deeper nesting than any real record needs; our recursive conversion of
// this many levels stays far inside a thread's stack.
constexpr uint32_t kMaxPlistDepth = 512;
// About ten times the nodes of a 20,000-person address book in one batch;
// libplist needs roughly 100 bytes per node, so the parse stays below half a
// gigabyte.
constexpr uint64_t kMaxPlistNodes = uint64_t(1) << 22;

struct PlistShape {
    uint32_t depth = 0;
    uint64_t nodes = 0;
};

// True when bytes hold a binary ("bplist00") property list within
// max_depth and max_nodes; shape (optional) receives what was measured.
bool CheckBinaryPlist(const char* bytes, size_t length, uint32_t max_depth, uint64_t max_nodes,
                      PlistShape* shape = nullptr);

// True when the tags of an XML property list nest at most max_depth deep
// (the plist element not counted) and open at most max_nodes elements.
bool CheckXmlPlist(const char* bytes, size_t length, uint32_t max_depth, uint64_t max_nodes,
                   PlistShape* shape = nullptr);

// Either check, chosen by the "bplist00" signature, with the bounds above.
bool PlistWithinBounds(const char* bytes, size_t length);

}  // namespace ferrule
