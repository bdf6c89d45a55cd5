// The face table: colours, sizes and font sizes of the skin, read once at
// start-up from the face file (an XML document) and looked up by the
// slash-separated path of element names, e.g. "/face/menu/text-normal-colour".
//
// Thread rules: LoadFaceFile() and ClearFaceTable() run on the GUI thread
// before any window exists; lookups run on the GUI thread afterwards. The
// table is never written while windows read it.
#pragma once

#include <optional>
#include <string>

#include <wx/colour.h>
#include <wx/string.h>

// One face record: four signed integers. Attribute "x" sets x, "y" sets y,
// "width" sets width, any other attribute name sets extra (a height or a font
// size). Absent attributes stay 0.
struct FaceRecord {
    int x = 0;
    int y = 0;
    int width = 0;
    int extra = 0;
};

// Parses the face file at `path` into the table. Returns 0 when the file was
// read (also after a syntax error or elements nested more than 64 deep: the
// records before the error are kept and one line "<error> at line <n>
// -><path>" goes to standard error), -1 when the file cannot be opened. A record under an existing key replaces it.
int LoadFaceFile(const wxString& path);

// Empties the table (start-up state).
void ClearFaceTable();

// The record stored under `key`, or nothing.
std::optional<FaceRecord> LookupFace(const std::string& key);

// The record read as a colour: red x, green y, blue width, each modulo 256,
// fully opaque.
wxColour FaceRecordColour(const FaceRecord& record);

// The colour under `key`, or `fallback` when the key is absent.
wxColour FaceColour(const std::string& key, const wxColour& fallback);

// The point size (fourth value) under `key`, or `fallback` when the key is
// absent or holds no positive size.
int FaceFontSize(const std::string& key, int fallback);
