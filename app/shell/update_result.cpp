// The update check's result as the person sees it.
#include "update_result.h"

#include <wx/msgdlg.h>

#include <vector>

#include "domain_option.h"
#include "links.h"
#include "product.h"
#include "update_check.h"

namespace {

// Turns the version text left by an update check into a verdict and a sentence, shows it, and acts
// on the answer. ShowUpdateResult takes both from MakeUpdateMessage and sends its box through Ask,
// which prefers the replacement function held in this static and otherwise uses the toolkit's
// dialogs.
std::function<int(const wxString&, const wxString&, long)>& MessageBoxes()
{
    static std::function<int(const wxString&, const wxString&, long)> boxes;
    return boxes;
}

int Ask(wxWindow* parent, const wxString& text, const wxString& caption, long style)
{
    if (MessageBoxes())
        return MessageBoxes()(text, caption, style);
    // ShowModal() returns window identifiers, so the answer is translated to wxYES or wxNO, the
    // values callers compare with. Closing the dialog without choosing Yes counts as wxNO.
    if (style & wxYES_NO) {
        wxMessageDialog dialog(parent, text, caption, style);
        return dialog.ShowModal() == wxID_YES ? wxYES : wxNO;
    }
    return wxMessageBox(text, caption, style);
}

}  // namespace

UpdateMessage MakeUpdateMessage(const wxString& published)
{
    const wxString product = GetProductDisplayName();
    std::vector<unsigned> numbers;
    // Parsing here only tests the format; the numbers are dropped, and CompareVersions() sees only
    // text that has passed.
    if (published.empty() || !ParseVersion(published, &numbers))
        return {kUpdateFailed, _("Update failed!Please check if the network is available.")};
    // No space between the name and the parenthesis: the texts are built so.
    if (CompareVersions(kProgramVersion, published) < 0)
        return {kUpdateNewer, _("A new version of ") + product + "(" + published +
                                  _(") is available. Click Yes to open download page.")};
    return {kUpdateLatest,
            _("This version of ") + product + "(" + kProgramVersion + _(") is the latest version.")};
}

void ShowUpdateResult(wxWindow* frame, const wxString& published, const wxString& option_file)
{
    const UpdateMessage message = MakeUpdateMessage(published);
    const wxString caption = GetProductDisplayName();
    if (message.verdict != kUpdateNewer) {
        Ask(nullptr, message.text, caption, wxOK | wxCENTRE);
        return;
    }
    // The option file is read only after a Yes, so a declined offer never touches it.
    if (Ask(frame, message.text, caption, wxYES_NO | wxCENTRE) == wxYES)
        OpenLinkInBrowser(DomainOption(option_file).GetHomeUrl());
}

void SetUpdateMessageBoxes(std::function<int(const wxString& text, const wxString& caption, long style)> boxes)
{
    MessageBoxes() = std::move(boxes);
}
