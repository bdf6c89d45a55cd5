// DomainOption: reads the nine link addresses of "option.cfg" by position.
#include "domain_option.h"

#include "xml_depth.h"

#include <wx/ffile.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/xml/xml.h>

#include <string>

namespace {

// Far above nine addresses with comments.
constexpr wxFileOffset kMaxOptionFileBytes = 1 << 20;

}  // namespace

DomainOption::DomainOption(const wxString& path) : path_(path)
{
    Load();
}

bool DomainOption::Load()
{
    for (wxString& entry : entries_)
        entry.clear();
    if (path_.empty() || !wxFileName::FileExists(path_))
        return false;

    // Read whole first: the nesting is checked before wxXmlDocument builds
    // its (recursive) tree. The file holds nine addresses.
    std::string text;
    {
        wxFFile file(path_, "rb");
        if (!file.IsOpened() || file.Length() < 0 || file.Length() > kMaxOptionFileBytes)
            return false;
        text.resize(static_cast<size_t>(file.Length()));
        if (!text.empty() && file.Read(&text[0], text.size()) != text.size())
            return false;
    }
    if (!XmlDepthWithin(text))
        return false;

    wxLogNull quiet;  // a malformed file is an expected case, not a log line
    wxMemoryInputStream stream(text.data(), text.size());
    wxXmlDocument document;
    if (!document.Load(stream, "UTF-8") || document.GetRoot() == nullptr)
        return false;

    const wxXmlNode* group = document.GetRoot()->GetChildren();
    while (group != nullptr && group->GetType() != wxXML_ELEMENT_NODE)
        group = group->GetNext();
    if (group == nullptr)
        return true;

    int index = 0;
    for (const wxXmlNode* node = group->GetChildren(); node != nullptr && index < kEntryCount;
         node = node->GetNext()) {
        if (node->GetType() != wxXML_ELEMENT_NODE)
            continue;
        entries_[index++] = node->GetNodeContent();
    }
    if (!entries_[4].empty())
        entries_[4] += "-update.xml";
    return true;
}

wxString DomainOption::GetEntry(int index) const
{
    if (index < 0 || index >= kEntryCount)
        return wxString();
    return entries_[index];
}
