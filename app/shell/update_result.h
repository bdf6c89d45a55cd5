// What the main frame tells the person when an update check ends: the
// message for the version the check found (or its failure), and the
// message boxes that show it. The caption of every box is the product
// display name. GUI thread only.
#pragma once

#include <wx/string.h>

#include <functional>

class wxWindow;

enum UpdateVerdict {
    kUpdateFailed,   // nothing found: no network, no document, no version
    kUpdateNewer,    // the published version is newer than the running one
    kUpdateLatest,   // the running version is the published one or newer
};

struct UpdateMessage {
    UpdateVerdict verdict;
    wxString text;  // in the current language
};

// The verdict and text for `published`, the string of an
// EVT_UPDATE_CHECK_RESULT event (empty when the check failed), against the
// running version kProgramVersion. A published text that is not a dotted
// numeric version counts as a failure.
UpdateMessage MakeUpdateMessage(const wxString& published);

// Shows the message for `published`: a centred box with OK for a failure or
// the latest version; for a newer version a Yes/No dialog parented to
// `frame`, whose Yes opens the download page (entry 6 of `option_file`,
// read at that moment) in the browser.
void ShowUpdateResult(wxWindow* frame, const wxString& published, const wxString& option_file);

// Replaces the message boxes (tests answer them): the function gets the
// text, the caption and the wxMessageBox style and returns wxOK, wxYES or
// wxNO. An empty function restores the real boxes.
void SetUpdateMessageBoxes(std::function<int(const wxString& text, const wxString& caption, long style)> boxes);
