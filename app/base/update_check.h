// The update check: downloads the maker's small update document, finds the
// version published for this product and compares it with the running one.
//
// The download runs on a worker thread (libcurl over HTTPS, bounded connect
// and total time-outs, at most 1 MiB accepted); the result always arrives
// on the GUI thread as EVT_UPDATE_CHECK_RESULT (id 0, string = the
// published version, empty when none was found or the download failed).
// An empty address fails at once, without any network access.
#pragma once

#include "job_control.h"

#include <wx/event.h>
#include <wx/string.h>

#include <string>
#include <vector>

// Dotted numeric version ("1.0.17") as its numbers; false for anything else
// (empty parts, letters, more than 8 parts or a part above 999999).
bool ParseVersion(const wxString& text, std::vector<unsigned>* numbers);

// Negative when `published` is newer than `running`, zero when equal,
// positive when older. Numbers compare one by one, a missing number counts
// as 0 (1.1 equals 1.1.0). Both must parse (callers check first).
int CompareVersions(const wxString& running, const wxString& published);

// The version published for `product` in an update document: under the
// root, in each child element, the value of the attribute that follows the
// first attribute whose value equals `product` exactly; the last matching
// element wins. Empty when the document does not parse, is larger than
// kMaxUpdateDocumentBytes or nested deeper than kMaxXmlDepth (xml_depth.h),
// names no such version, or the version is not a dotted numeric one.
wxString FindPublishedVersion(const std::string& document, const wxString& product);

constexpr size_t kMaxUpdateDocumentBytes = 1 << 20;

struct UpdateCheckLimits {
    long connect_timeout_ms = 10000;
    long total_timeout_ms = 30000;
};

// Downloads `url` (http or https only) into `body`. False on any failure:
// bad address, refused or unreachable, time-out, an HTTP error status, a
// body over kMaxUpdateDocumentBytes, or `control` cancelled.
bool DownloadUpdateDocument(const wxString& url, const UpdateCheckLimits& limits, const JobControl* control,
                            std::string* body);

// Starts the check on a detached worker that queues EVT_UPDATE_CHECK_RESULT
// to `target` when done. `target` (not owned) must stay alive until the
// worker ends: the worker is registered, so StopAllWorkers() ends it (the
// download is abandoned within a fraction of a second) before the window
// that receives the result goes. False when the thread could not start (the
// result is then queued at once, empty). GUI thread.
bool StartUpdateCheck(wxEvtHandler* target, const wxString& url, const UpdateCheckLimits& limits = {});
