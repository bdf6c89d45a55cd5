// DomainOption: the link configuration "option.cfg" — nine addresses read by
// position from an XML document (the root's first child element and that
// element's first nine children; element names are not examined).
// Objects are cheap; build one, read what is needed, drop it. GUI thread.
#pragma once

#include <wx/string.h>

class DomainOption {
public:
    static constexpr int kEntryCount = 9;

    // All entries empty, no path.
    DomainOption() = default;
    // Stores `path` and loads it at once (see Load).
    explicit DomainOption(const wxString& path);

    // Fills the entries from the stored path. A missing or malformed file,
    // one without a root, one over 1 MiB or one nested deeper than
    // kMaxXmlDepth (xml_depth.h) leaves every entry empty and returns false. A
    // document with fewer than nine entries fills those it has.
    bool Load();

    const wxString& GetPath() const { return path_; }

    wxString GetHelpUrl() const { return entries_[0]; }
    wxString GetSupportUrl() const { return entries_[2]; }
    // Entry 5 with "-update.xml" appended (empty when the file gave none).
    wxString GetUpdateUrl() const { return entries_[4]; }
    wxString GetHomeUrl() const { return entries_[5]; }
    wxString GetFacebookUrl() const { return entries_[6]; }
    wxString GetTwitterUrl() const { return entries_[7]; }
    wxString GetGooglePlusUrl() const { return entries_[8]; }

    // Entry by 0-based position; empty outside 0..8.
    wxString GetEntry(int index) const;

private:
    wxString path_;
    wxString entries_[kEntryCount];
};
