// The export's progress dialog: timer refresh, cancel by request, end
// summary.
#include "progress_dialog.h"

#include "app_events.h"

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/intl.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>

namespace {
const wxSize kSummarySize(560, 340);
}

DhProgressDialog::DhProgressDialog(wxWindow* parent, const wxString& title, const wxPoint& position,
                                   const wxSize& size)
    : timer_(this)
{
    Create(parent, wxID_ANY, title, position, size, wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    panel_ = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    auto* panel_sizer = new wxBoxSizer(wxVERTICAL);
    label_ = new wxStaticText(panel_, wxID_ANY, _("Exporting..."), wxDefaultPosition, wxDefaultSize,
                              wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_MIDDLE);
    panel_sizer->Add(label_, 0, wxEXPAND | wxALL, 5);
    gauge_ = new wxGauge(panel_, wxID_ANY, 100, wxDefaultPosition, wxDefaultSize, wxGA_HORIZONTAL);
    gauge_->SetValue(0);
    panel_sizer->Add(gauge_, 0, wxEXPAND | wxALL, 5);
    summary_ = new wxTextCtrl(panel_, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                              wxTE_MULTILINE | wxTE_READONLY | wxTE_DONTWRAP);
    summary_->Hide();
    panel_sizer->Add(summary_, 1, wxEXPAND | wxALL, 5);
    cancel_ = new wxButton(panel_, kCancelId, _("Cancel"));
    panel_sizer->Add(cancel_, 0, wxALIGN_RIGHT | wxALL, 5);
    panel_->SetSizer(panel_sizer);
    panel_->Layout();
    sizer->Add(panel_, 1, wxEXPAND | wxALL, 5);
    SetSizer(sizer);
    Layout();
    if (parent != nullptr)
        CentreOnParent(wxBOTH);
    else
        Centre(wxBOTH);

    // The timer picks its own id, so the binding asks for it instead of naming a constant.
    Bind(wxEVT_TIMER, &DhProgressDialog::OnTimer, this, timer_.GetId());
    Bind(wxEVT_BUTTON, &DhProgressDialog::OnCancelButton, this, kCancelId);
    Bind(wxEVT_CLOSE_WINDOW, &DhProgressDialog::OnClose, this);
    Bind(EVT_EXPORT_DONE, &DhProgressDialog::OnExportDone, this);
}

DhProgressDialog::~DhProgressDialog()
{
    timer_.Stop();
    // A worker that ends later must not queue to a destroyed dialog.
    if (progress_)
        progress_->SetDoneHandler(nullptr);
}

void DhProgressDialog::Attach(const ExportProgressRef& progress, const ExportJobRef& control)
{
    // Attaching again first detaches from the old channel, so the end of an earlier job cannot be
    // taken for the end of the new one.
    if (progress_)
        progress_->SetDoneHandler(nullptr);
    progress_ = progress;
    control_ = control;
    if (progress_)
        progress_->SetDoneHandler(this);
}

void DhProgressDialog::StartOnFirstIdle(std::function<bool()> start, int initial_value)
{
    // The callable is only stored here. Under ShowModal the first idle event comes from the modal
    // loop, so the worker starts when there is already a loop for its done event to end.
    start_ = std::move(start);
    initial_value_ = initial_value;
    Bind(wxEVT_IDLE, &DhProgressDialog::OnFirstIdle, this);
}

void DhProgressDialog::OnFirstIdle(wxIdleEvent& event)
{
    event.Skip();
    // Unbinding makes this a one-shot; idle events keep coming and each would otherwise start
    // another worker.
    Unbind(wxEVT_IDLE, &DhProgressDialog::OnFirstIdle, this);
    if (closing_)
        return;  // the window closed before the worker started: none starts
    if (progress_) {
        progress_->SetProgressText(_("Exporting..."));
        progress_->SetProgressValue(initial_value_);
    }
    timer_.Start(kRefreshMs, wxTIMER_CONTINUOUS);
    // An empty callable counts as a failed start.
    const bool started = start_ && start_();
    // Releases whatever the callable captured, since the dialog may stay open long after the
    // start.
    start_ = nullptr;
    if (!started) {
        // No done event will come from a worker that never started, so the flag is set here; with
        // it the button and the close box end the dialog instead of requesting a cancel.
        finished_ = true;
        timer_.Stop();
        label_->SetLabel(_("The export could not be started."));
        // The empty text keeps the label set above and leaves the list hidden.
        ShowSummary(wxString());
        return;
    }
    Bind(wxEVT_IDLE, &DhProgressDialog::OnStartedIdle, this);
}

void DhProgressDialog::OnStartedIdle(wxIdleEvent& event)
{
    event.Skip();
    Unbind(wxEVT_IDLE, &DhProgressDialog::OnStartedIdle, this);
    if (on_started_)
        on_started_(*this);
}

void DhProgressDialog::RefreshFromProgress()
{
    // In the summary the label holds the headline, which a late refresh would overwrite.
    if (!progress_ || showing_summary_)
        return;
    // Clamped to the gauge's range: a reported 130 shows as 100 and -5 as 0.
    gauge_->SetValue(std::max(0, std::min(100, progress_->GetProgressValue())));
    if (control_ && control_->IsCancelled() && !finished_)
        return;  // keeps "Cancelling..."
    label_->SetLabel(progress_->GetProgressText());
}

void DhProgressDialog::OnTimer(wxTimerEvent&)
{
    RefreshFromProgress();
}

// Does not set finished_ or end the dialog: that is left to OnExportDone, so the cancelled job's
// outcome can still be summarised.
void DhProgressDialog::RequestCancel()
{
    if (finished_ || !control_)
        return;
    control_->RequestCancel();
    // Blocks further clicks while the worker winds down; ShowSummary enables the button again as
    // Close.
    cancel_->Disable();
    label_->SetLabel(_("Cancelling..."));
    // A copy stops within one chunk; the end event then closes the dialog.
    // The wait is bounded so that a device that does not answer never
    // freezes the window.
    control_->WaitFinished(kCancelWaitMs);
}

void DhProgressDialog::EndForClose()
{
    if (closing_)
        return;
    // Set before anything else, because the worker may still report its end later: OnExportDone
    // then returns early, and OnFirstIdle starts no worker if it has not run yet.
    closing_ = true;
    timer_.Stop();
    if (control_ && !finished_)
        control_->RequestCancel();
    // EndModal is valid only inside ShowModal; a dialog shown modelessly is hidden instead.
    if (IsModal())
        EndModal(0);
    else
        Hide();
}

void DhProgressDialog::OnCancelButton(wxCommandEvent&)
{
    if (showing_summary_ || finished_) {
        if (IsModal())
            EndModal(0);
        else
            Hide();
        return;
    }
    RequestCancel();
}

// The event is never skipped, so the default handler does not act on it and the dialog object is
// left to its owner. Closing during a run only requests the cancel; closing after the end leaves
// the modal loop.
void DhProgressDialog::OnClose(wxCloseEvent& event)
{
    if (showing_summary_ || finished_) {
        if (IsModal())
            EndModal(0);
        else
            Hide();
        return;
    }
    RequestCancel();
    if (event.CanVeto())
        event.Veto();
}

wxString DhProgressDialog::SummaryText(const ExportOutcome& outcome)
{
    if (outcome.missed.empty() && outcome.failed == 0 && outcome.skipped == 0)
        return wxString();
    // With 7 exported, 2 failed and 1 skipped, missed is 3 and total is 10, giving "Not exported:
    // 3 of 10 items." The plural follows the total, not the missed count.
    const int missed = outcome.failed + outcome.skipped;
    const int total = outcome.exported + missed;
    wxString text = wxString::Format(wxPLURAL("Not exported: %d of %d item.", "Not exported: %d of %d items.", total),
                                     missed, total);
    for (const ExportMiss& miss : outcome.missed) {
        const wxString title = miss.title.empty() ? _("(untitled)") : miss.title;
        // The bytes are a UTF-8 dash, decoded explicitly so that the result does not depend on the
        // current locale.
        text += "\n" + title + wxString::FromUTF8(" \xe2\x80\x94 ") + ExportFailureText(miss.reason);
    }
    return text;
}

void DhProgressDialog::OnExportDone(wxCommandEvent&)
{
    // After EndForClose the modal loop has already been ended, and ending it a second time would
    // be an error.
    if (finished_ || closing_)
        return;
    finished_ = true;
    timer_.Stop();
    const ExportOutcome outcome = progress_ ? progress_->GetOutcome() : ExportOutcome();
    const wxString summary = SummaryText(outcome);
    if (summary.empty()) {
        if (IsModal())
            EndModal(0);
        else
            Hide();
        return;
    }
    ShowSummary(summary);
}

void DhProgressDialog::ShowSummary(const wxString& text)
{
    showing_summary_ = true;
    gauge_->Hide();
    if (!text.empty()) {
        // The first line becomes the label and the rest fills the list: "Not exported: 1 of 3
        // items." goes above, the title lines below. The + 1 drops the newline between them.
        const int line_end = text.Find('\n');
        label_->SetLabel(line_end == wxNOT_FOUND ? text : text.Left(static_cast<size_t>(line_end)));
        summary_->ChangeValue(line_end == wxNOT_FOUND ? wxString() : text.Mid(static_cast<size_t>(line_end) + 1));
        summary_->Show();
        SetSize(kSummarySize);
    }
    cancel_->SetLabel(_("Close"));
    cancel_->Enable();
    cancel_->SetFocus();
    panel_->Layout();
    Layout();
    CentreOnParent(wxBOTH);
    // Deferred to the event loop, so a callback that closes the dialog runs after this method and
    // its caller have returned.
    if (on_summary_)
        CallAfter([this] { on_summary_(*this); });
}

wxString DhProgressDialog::GetLabelText() const
{
    return label_->GetLabel();
}

int DhProgressDialog::GetGaugeValue() const
{
    return gauge_->GetValue();
}

wxString DhProgressDialog::GetSummaryText() const
{
    if (!showing_summary_)
        return wxString();
    // Joins headline and list again with the newline ShowSummary removed. After a failed start the
    // list is empty and the label alone is returned.
    const wxString body = summary_->GetValue();
    return body.empty() ? label_->GetLabel() : label_->GetLabel() + "\n" + body;
}
