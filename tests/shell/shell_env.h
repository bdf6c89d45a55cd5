#pragma once

#include "transfer_app.h"

class TestTransferApp : public TransferApp {
public:
    TestTransferApp();
    bool OnInit() override;
    void ShowCrashReport(const wxString& message, const wxString& report_dir) override;

    // Where ShowCrashReport writes the report folder, then the message.
    wxString crash_note_path;
};
