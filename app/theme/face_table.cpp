// Face file loader on Expat and the process-wide face table. The parser keeps
// a stack of element paths; every element with attributes becomes a record
// under its path. Text content is ignored.
#include "face_table.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include <expat.h>

namespace {

std::map<std::string, FaceRecord>& Table()
{
    static std::map<std::string, FaceRecord> table;
    return table;
}

// Deeper than any face file needs. Every open element keeps its whole path,
// so a file nested a hundred thousand levels deep would take memory growing
// with the square of its depth; the parse stops at this depth instead.
constexpr size_t kMaxFaceDepth = 64;

struct ParseState {
    XML_Parser parser = nullptr;
    std::vector<std::string> paths;
    bool too_deep = false;
};

void XMLCALL OnStartElement(void* user, const XML_Char* name, const XML_Char** attributes)
{
    auto* state = static_cast<ParseState*>(user);
    if (state->paths.size() >= kMaxFaceDepth) {
        state->too_deep = true;
        XML_StopParser(state->parser, XML_FALSE);
        return;
    }
    const std::string parent = state->paths.empty() ? std::string() : state->paths.back();
    state->paths.push_back(parent + "/" + name);
    if (attributes == nullptr || attributes[0] == nullptr)
        return;
    FaceRecord record;
    for (int i = 0; attributes[i] != nullptr && attributes[i + 1] != nullptr; i += 2) {
        const int value = std::atoi(attributes[i + 1]);
        if (std::strcmp(attributes[i], "x") == 0)
            record.x = value;
        else if (std::strcmp(attributes[i], "y") == 0)
            record.y = value;
        else if (std::strcmp(attributes[i], "width") == 0)
            record.width = value;
        else
            record.extra = value;
    }
    Table()[state->paths.back()] = record;
}

void XMLCALL OnEndElement(void* user, const XML_Char*)
{
    auto* state = static_cast<ParseState*>(user);
    if (!state->paths.empty())
        state->paths.pop_back();
}

struct ParserFree {
    void operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }
};
struct FileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

} // namespace

int LoadFaceFile(const wxString& path)
{
    const wxScopedCharBuffer utf8_path = path.utf8_str();
    std::unique_ptr<std::FILE, FileClose> file(std::fopen(utf8_path.data(), "rb"));
    if (!file)
        return -1;

    std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreate(nullptr));
    if (!parser)
        return 0;
    ParseState state;
    state.parser = parser.get();
    XML_SetUserData(parser.get(), &state);
    XML_SetElementHandler(parser.get(), OnStartElement, OnEndElement);

    char block[1024];
    for (;;) {
        const size_t got = std::fread(block, 1, sizeof block, file.get());
        if (got == 0)
            break;
        if (XML_Parse(parser.get(), block, static_cast<int>(got), 0) == XML_STATUS_ERROR) {
            std::fprintf(stderr, "%s at line %lu ->%s\n",
                         state.too_deep ? "elements nested too deep"
                                        : XML_ErrorString(XML_GetErrorCode(parser.get())),
                         static_cast<unsigned long>(XML_GetCurrentLineNumber(parser.get())),
                         utf8_path.data());
            break;
        }
    }
    // The final empty block completes a well-formed document; after an error
    // it only reports the same error again, which is not repeated (a stopped
    // parser takes no more input).
    if (!state.too_deep)
        XML_Parse(parser.get(), block, 0, 1);
    return 0;
}

void ClearFaceTable()
{
    Table().clear();
}

std::optional<FaceRecord> LookupFace(const std::string& key)
{
    const auto found = Table().find(key);
    if (found == Table().end())
        return std::nullopt;
    return found->second;
}

wxColour FaceRecordColour(const FaceRecord& record)
{
    auto channel = [](int value) {
        return static_cast<unsigned char>(((value % 256) + 256) % 256);
    };
    return wxColour(channel(record.x), channel(record.y), channel(record.width), wxALPHA_OPAQUE);
}

wxColour FaceColour(const std::string& key, const wxColour& fallback)
{
    const auto record = LookupFace(key);
    return record ? FaceRecordColour(*record) : fallback;
}

int FaceFontSize(const std::string& key, int fallback)
{
    const auto record = LookupFace(key);
    return record && record->extra > 0 ? record->extra : fallback;
}
