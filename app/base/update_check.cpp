// Update document download (libcurl), parsing (wxXmlDocument) and version
// comparison.
#include "update_check.h"
#include "xml_depth.h"

#include "app_events.h"
#include "product.h"
#include "text_util.h"

#include <wx/mstream.h>
#include <wx/thread.h>
#include <wx/xml/xml.h>
#include <wx/log.h>

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace {

// Fetches the update document on a detached thread, extracts the version published for this
// product and posts it to an event handler. StartUpdateCheck creates the thread, whose Entry runs
// DownloadUpdateDocument and then FindPublishedVersion, which returns only text that ParseVersion
// accepts. Cancellation travels through a JobControl that is also handed to RegisterWorker:
// libcurl's progress callback polls it during the transfer, and Entry looks once more before it
// queues the event. CompareVersions is not part of that path.
constexpr size_t kMaxVersionParts = 8;
constexpr unsigned kMaxVersionNumber = 999999;

// What the two libcurl callbacks share. It lives on the stack of DownloadUpdateDocument, which is
// enough because curl_easy_perform blocks until the last callback has returned. Both pointers are
// borrowed.
struct Download {
    std::string* body;
    const JobControl* control;
    bool too_large = false;
};

size_t WriteBody(char* data, size_t size, size_t count, void* user)
{
    auto* download = static_cast<Download*>(user);
    const size_t bytes = size * count;
    // Tested before appending, so body never grows past the limit, even when the server announces
    // no length.
    if (download->body->size() + bytes > kMaxUpdateDocumentBytes) {
        download->too_large = true;
        return 0;  // makes libcurl stop with a write error
    }
    download->body->append(data, bytes);
    return bytes;
}

// A nonzero result makes libcurl abort the transfer. A null control means the download cannot be
// cancelled.
int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto* download = static_cast<Download*>(user);
    return download->control != nullptr && download->control->IsCancelled() ? 1 : 0;
}

void InitCurlOnce()
{
    static std::once_flag once;
    // Several workers may get here at once; call_once makes the later ones wait until the global
    // setup is complete.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A detached wxThread deletes itself when Entry returns, so its creator must not touch it after a
// successful Run().
class UpdateCheckThread : public wxThread {
public:
    // Clone() gives the thread its own copy of the characters, so no string buffer is shared with
    // the caller's thread.
    UpdateCheckThread(wxEvtHandler* target, const wxString& url, const UpdateCheckLimits& limits)
        : wxThread(wxTHREAD_DETACHED), target_(target), url_(url.Clone()), limits_(limits),
          control_(std::make_shared<JobControl>())
    {
        control_->MarkRunning();
        RegisterWorker(control_);
    }
    // Finishing in the destructor covers both endings: after Entry has queued its event, and when
    // StartUpdateCheck deletes a thread that never ran.
    ~UpdateCheckThread() override { control_->Finish(); }

protected:
    ExitCode Entry() override
    {
        std::string body;
        wxString version;
        if (DownloadUpdateDocument(url_, limits_, control_.get(), &body))
            version = FindPublishedVersion(body, GetProductDisplayName());
        // A cancelled check queues nothing, because the target may be about to go. A failed
        // download does queue an event, with an empty version.
        if (!control_->IsCancelled()) {
            wxCommandEvent* result = new wxCommandEvent(EVT_UPDATE_CHECK_RESULT, 0);
            result->SetString(version);
            target_->QueueEvent(result);
        }
        return 0;
    }

private:
    wxEvtHandler* target_;
    wxString url_;
    UpdateCheckLimits limits_;
    JobControlRef control_;
};

}  // namespace

bool ParseVersion(const wxString& text, std::vector<unsigned>* numbers)
{
    std::vector<unsigned> parts;
    unsigned current = 0;
    bool digits = false;
    for (wxUniChar c : text) {
        if (c >= '0' && c <= '9') {
            // The limit is tested after each digit, so the product stays at or below 999999 * 10 +
            // 9 and cannot overflow.
            current = current * 10 + static_cast<unsigned>(c.GetValue() - '0');
            if (current > kMaxVersionNumber)
                return false;
            digits = true;
        } else if (c == '.') {
            if (!digits)
                return false;
            parts.push_back(current);
            current = 0;
            digits = false;
        } else {
            return false;
        }
    }
    // Catches empty text and a trailing dot ("1."); the same flag rejects ".1" and "1..2" in the
    // loop.
    if (!digits)
        return false;
    parts.push_back(current);
    if (parts.size() > kMaxVersionParts)
        return false;
    // Written only on success; on failure the caller's vector keeps its contents.
    if (numbers != nullptr)
        *numbers = parts;
    return true;
}

int CompareVersions(const wxString& running, const wxString& published)
{
    std::vector<unsigned> a, b;
    ParseVersion(running, &a);
    ParseVersion(published, &b);
    const size_t n = std::max(a.size(), b.size());
    // The first difference decides: 1.0.17 against 1.1 gives 0 < 1 at the second number, hence -1.
    for (size_t i = 0; i < n; ++i) {
        const unsigned x = i < a.size() ? a[i] : 0;
        const unsigned y = i < b.size() ? b[i] : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

wxString FindPublishedVersion(const std::string& document, const wxString& product)
{
    if (document.empty() || document.size() > kMaxUpdateDocumentBytes || !XmlDepthWithin(document))
        return wxString();
    wxMemoryInputStream stream(document.data(), document.size());
    wxXmlDocument xml;
    {
        wxLogNull quiet;  // a malformed document is an ordinary failure
        if (!xml.Load(stream, "UTF-8") || xml.GetRoot() == nullptr)
            return wxString();
    }
    wxString found;
    for (wxXmlNode* element = xml.GetRoot()->GetChildren(); element != nullptr; element = element->GetNext()) {
        if (element->GetType() != wxXML_ELEMENT_NODE)
            continue;
        for (wxXmlAttribute* attribute = element->GetAttributes(); attribute != nullptr;
             attribute = attribute->GetNext()) {
            // The version is found by position, not by attribute name: in <p a="X" b="1.2"/>
            // product X yields "1.2". A product name in the last attribute has no successor and is
            // passed over.
            if (attribute->GetNext() != nullptr && attribute->GetValue() == product) {
                found = attribute->GetNext()->GetValue();
                break;
            }
        }
    }
    // Only the last match is checked, so a malformed version there gives an empty result even if
    // an earlier element held a good one.
    if (!ParseVersion(found, nullptr))
        return wxString();
    return found;
}

bool DownloadUpdateDocument(const wxString& url, const UpdateCheckLimits& limits, const JobControl* control,
                            std::string* body)
{
    body->clear();
    const std::string address = ToUtf8(url);
    if (address.empty())
        return false;
    InitCurlOnce();
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl)
        return false;
    Download download{body, control};
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, address.c_str());
    // Only the web: no file://, no other schemes, also not after a redirect.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, limits.connect_timeout_ms);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, limits.total_timeout_ms);
    // Keeps libcurl from using signals for its time-outs, which would be unsafe in a program with
    // several threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // Refuses an oversized document as soon as its length is announced; WriteBody covers the case
    // where it is not.
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxUpdateDocumentBytes));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, WriteBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &download);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, Progress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &download);
    // libcurl calls the progress function only when this is 0; without it a cancellation would go
    // unnoticed.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    const std::string agent = std::string("quillon-ferrule-free/") + kProgramVersion;
    curl_easy_setopt(handle, CURLOPT_USERAGENT, agent.c_str());
    const CURLcode result = curl_easy_perform(handle);
    if (result != CURLE_OK || download.too_large) {
        body->clear();
        return false;
    }
    return true;
}

bool StartUpdateCheck(wxEvtHandler* target, const wxString& url, const UpdateCheckLimits& limits)
{
    auto* thread = new UpdateCheckThread(target, url, limits);
    if (thread->Create() != wxTHREAD_NO_ERROR || thread->Run() != wxTHREAD_NO_ERROR) {
        // A thread that did not start does not delete itself, so it is freed here, which also
        // finishes its registered control.
        delete thread;
        wxCommandEvent* result = new wxCommandEvent(EVT_UPDATE_CHECK_RESULT, 0);
        target->QueueEvent(result);
        return false;
    }
    return true;
}
