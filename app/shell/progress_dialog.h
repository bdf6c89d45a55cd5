// DhProgressDialog: the modal dialog an export runs under. It shows the
// worker's progress text and value, refreshed by a 500 ms timer (however
// often the worker reports), and a Cancel button.
//
// Cancelling (the button or closing the dialog) asks the job's control block
// to stop and waits a short, bounded time; the dialog itself ends only when
// the worker has said it is done (EVT_EXPORT_DONE), so the device is never
// left mid-copy behind a closed dialog. Then, when any item was not
// exported, the dialog turns into a summary — how many, which titles, and
// why in a word — that the person closes; when everything was exported it
// ends at once.
//
// Ownership: the dialog shares the job's progress channel and control block
// (references); the job itself belongs to the worker. GUI thread only.
#pragma once

#include "export_records.h"

#include <wx/dialog.h>
#include <wx/timer.h>

#include <functional>

class wxButton;
class wxGauge;
class wxPanel;
class wxStaticText;
class wxTextCtrl;

class DhProgressDialog : public wxDialog {
public:
    enum Id { kCancelId = 1 };
    static constexpr int kRefreshMs = 500;
    // How long a cancel request waits for the worker before the dialog
    // goes back to its event loop (the end event closes it later).
    static constexpr int kCancelWaitMs = 250;

    DhProgressDialog(wxWindow* parent, const wxString& title, const wxPoint& position = wxDefaultPosition,
                     const wxSize& size = wxSize(462, 137));
    ~DhProgressDialog() override;

    // The job's progress channel and control block. The dialog names itself
    // as the channel's done handler (and clears that when destroyed).
    void Attach(const ExportProgressRef& progress, const ExportJobRef& control);

    // Starts the worker on the dialog's first idle event: `start` runs then,
    // after the text "Exporting..." (and `initial_value`) is set and the
    // timer is started. `start` returns false when no worker could be
    // started; the dialog then says so and ends.
    void StartOnFirstIdle(std::function<bool()> start, int initial_value = 0);

    // The refresh of the timer (also used by tests).
    void RefreshFromProgress();

    // Asks the worker to stop (as the Cancel button and the close box do).
    void RequestCancel();

    // The main window is closing: asks the worker to stop and ends the
    // modal loop at once, without waiting for the worker or showing a
    // summary. Whoever closes the window waits for the workers.
    void EndForClose();

    // Texts shown now.
    wxString GetLabelText() const;
    int GetGaugeValue() const;
    bool IsShowingSummary() const { return showing_summary_; }
    wxString GetSummaryText() const;
    wxButton* GetCancelButton() const { return cancel_; }
    bool IsTimerRunning() const { return timer_.IsRunning(); }

    // Called when the summary is shown (tests read and close it).
    void SetSummaryCallback(std::function<void(DhProgressDialog&)> callback) { on_summary_ = std::move(callback); }
    // Called on the first idle event after the worker started.
    void SetStartedCallback(std::function<void(DhProgressDialog&)> callback) { on_started_ = std::move(callback); }

    // The summary text of an outcome ("" when every item was exported).
    static wxString SummaryText(const ExportOutcome& outcome);

private:
    void OnTimer(wxTimerEvent& event);
    void OnCancelButton(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnExportDone(wxCommandEvent& event);
    void OnFirstIdle(wxIdleEvent& event);
    void OnStartedIdle(wxIdleEvent& event);
    void ShowSummary(const wxString& text);

    wxPanel* panel_ = nullptr;
    wxStaticText* label_ = nullptr;
    wxGauge* gauge_ = nullptr;
    wxButton* cancel_ = nullptr;
    wxTextCtrl* summary_ = nullptr;
    wxTimer timer_;
    ExportProgressRef progress_;
    ExportJobRef control_;
    std::function<bool()> start_;
    int initial_value_ = 0;
    bool finished_ = false;
    bool showing_summary_ = false;
    bool closing_ = false;
    std::function<void(DhProgressDialog&)> on_summary_;
    std::function<void(DhProgressDialog&)> on_started_;
};
