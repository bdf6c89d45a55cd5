// DomainOption: reads the nine link addresses of "option.cfg" by position.
#include "domain_option.h"

#include <wx/filename.h>
#include <wx/log.h>
#include <wx/xml/xml.h>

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

    wxLogNull quiet;  // a malformed file is an expected case, not a log line
    wxXmlDocument document;
    if (!document.Load(path_, "UTF-8") || document.GetRoot() == nullptr)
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
