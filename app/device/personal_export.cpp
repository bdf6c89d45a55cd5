// Rows of the four personal-data documents and the template renderer.
#include "personal_export.h"

#include "bookmark_walk.h"

#include "export_engine.h"
#include "html_sanitizer.h"
#include "language.h"
#include "paths.h"
#include "temp_file.h"
#include "text_util.h"

#include <wx/intl.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace {

// Turns the selected records of one kind into HTML table rows, merges them into a template and
// puts the finished document in place. RunPersonalExport drives this on a worker:
// ExportPersonalRecords gets rows from BuildPersonalRows, which validates the selection and picks
// the row builder for the kind, and hands them to RenderTemplate. Cells pass through FormatRow,
// which escapes them unless one is marked as ready markup. The job's records must live until the
// rows are built, because the builders read them directly.
struct KindTexts {
    const char* progress;
    const char* title;
    const char* file_name;
};

// TextsOf indexes this table with the job's kind, so the order of entries must follow the kind
// values. wxTRANSLATE only marks a string for the catalogue; the translation happens later,
// through TranslateOnWorker.
const KindTexts kKindTexts[] = {
    {wxTRANSLATE("Contacts"), wxTRANSLATE("Contacts"), wxTRANSLATE("Contacts")},
    {wxTRANSLATE("Messages"), wxTRANSLATE("Messages"), wxTRANSLATE("Messages")},
    {wxTRANSLATE("Note"), wxTRANSLATE("Note"), wxTRANSLATE("Notes")},
    {wxTRANSLATE("Safari"), wxTRANSLATE("Safari"), wxTRANSLATE("Safari")},
};

const KindTexts* TextsOf(int kind)
{
    // The upper bound is the table's last index and must grow with the table.
    if (kind < 0 || kind > 3)
        return nullptr;
    return &kKindTexts[kind];
}

std::string Tr(const char* text)
{
    return ToUtf8(TranslateOnWorker(text));
}

// Constructing a std::string from a null pointer is undefined, so missing record fields become
// empty cells here.
std::string Text(const char* text)
{
    return text ? text : "";
}

std::string Number(int n)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%d", n);
    return buffer;
}

// Writes one row per contact, then one per value with the first two cells blank; a contact with
// two values takes three rows. The selected indices are used unchecked, so they must already have
// passed the filter in BuildPersonalRows. This holds for the other row builders too.
void ContactRows(const PersonalExportJob& job, std::vector<std::string>& rows)
{
    FormatRow(rows, true,
              {Tr(wxTRANSLATE("ID")), Tr(wxTRANSLATE("Name")), Tr(wxTRANSLATE("Type")), Tr(wxTRANSLATE("Value"))});
    int n = 0;
    for (int row : job.selected_rows) {
        const auto* contact = static_cast<const ContactRecord*>(job.row_data[static_cast<size_t>(row)]);
        // The ID counts exported contacts, not list positions: selecting rows 4 and 7 gives IDs 1
        // and 2.
        FormatRow(rows, false, {Number(++n), Text(contact->name), "-", "-"});
        for (const ContactValue* value = contact->values; value != nullptr; value = value->next)
            FormatRow(rows, false, {"", "", Text(value->kind), Text(value->value)});
    }
}

void MessageRows(const PersonalExportJob& job, std::vector<std::string>& rows)
{
    FormatRow(rows, true,
              {Tr(wxTRANSLATE("ID")), Tr(wxTRANSLATE("Name")), Tr(wxTRANSLATE("Phone Number")),
               Tr(wxTRANSLATE("Message")), Tr(wxTRANSLATE("Date Time")), Tr(wxTRANSLATE("Type")),
               Tr(wxTRANSLATE("Text"))});
    // Translated once here instead of once per message.
    const std::string sent = Tr(wxTRANSLATE("Sent")), received = Tr(wxTRANSLATE("Received"));
    int n = 0;
    for (int row : job.selected_rows) {
        const auto* chat = static_cast<const ChatRecord*>(job.row_data[static_cast<size_t>(row)]);
        // The chat's own row carries the name and title; its message rows leave those cells blank.
        // The arrow goes through escaping and lands in the document as "-&gt;".
        FormatRow(rows, false, {Number(++n), Text(chat->contact_name), Text(chat->title), "->", "-", "-", "-"});
        for (const MessageRecord* message = chat->first_message; message != nullptr; message = message->next)
            FormatRow(rows, false,
                      {"", "", "", "->", Text(message->date), message->is_from_me ? sent : received,
                       Text(message->text)});
    }
}

void NoteRows(const PersonalExportJob& job, std::vector<std::string>& rows)
{
    FormatRow(rows, true,
              {Tr(wxTRANSLATE("ID")), Tr(wxTRANSLATE("Title")), Tr(wxTRANSLATE("Content")),
               Tr(wxTRANSLATE("ContentType"))});
    int n = 0;
    for (int row : job.selected_rows) {
        const auto* note = static_cast<const NoteRecord*>(job.row_data[static_cast<size_t>(row)]);
        // The final argument 2 is the zero-based position of the content cell, which
        // NoteContentHtml has already turned into markup; escaping it again would show its tags as
        // text. It must move along if the columns are reordered.
        FormatRow(rows, false,
                  {Number(++n), Text(note->subject), NoteContentHtml(note->content, note->contentType),
                   Text(note->contentType)},
                  2);
    }
}

void BookmarkRows(const PersonalExportJob& job, std::vector<std::string>& rows)
{
    FormatRow(rows, true, {Tr(wxTRANSLATE("Title")), Tr(wxTRANSLATE("Folder")), Tr(wxTRANSLATE("Url"))});
    for (int row : job.selected_rows) {
        const auto* bookmark = static_cast<const BookmarkNode*>(job.row_data[static_cast<size_t>(row)]);
        FormatRow(rows, false, {Text(bookmark->name), BookmarkFolderPath(bookmark), Text(bookmark->url)});
    }
}

// write may accept fewer bytes than asked, so the loop continues from `done`: if 4096 of 10000
// bytes go out, the next call offers the remaining 5904. A negative result ends it with false and
// may leave part of the data in the file.
bool WriteAll(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

void FormatRow(std::vector<std::string>& rows, bool header, const std::vector<std::string>& cells, int markup_cell)
{
    const char* open = header ? "<th>" : "<td>";
    const char* close = header ? "</th>" : "</td>";
    std::string row = "<tr>";
    for (size_t i = 0; i < cells.size(); ++i) {
        row += open;
        // The index is cast to int so that it compares properly with -1, which matches no cell and
        // leaves the whole row escaped.
        row += static_cast<int>(i) == markup_cell ? cells[i] : EscapeHtml(cells[i]);
        row += close;
    }
    row += "</tr>";
    rows.push_back(std::move(row));
}

std::string NoteContentHtml(const char* content, const char* content_type)
{
    const std::string body = Text(content);
    return IsHtmlContentType(content_type) ? SanitizeHtml(body) : PlainTextToHtml(body);
}

bool RenderTemplate(const wxString& title, const wxString& template_path, const wxString& output_path,
                    const std::vector<std::string>& rows)
{
    std::ifstream in(ToUtf8(template_path), std::ios::binary);
    if (!in)
        return false;
    // The whole template is read before any output file is created, so a read failure leaves
    // nothing to remove.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return false;

    std::string document;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        document += line;
        document += '\n';
        // The title test comes first, so a line holding both markers receives the title but no
        // rows. Both searches are case-sensitive and look at one template line at a time.
        if (line.find("<title") != std::string::npos) {
            document += ToUtf8(title);
            document += '\n';
        } else if (line.find("<table") != std::string::npos) {
            for (const std::string& row : rows) {
                document += row;
                document += '\n';
            }
        }
        // A last line without a line break is still copied, and gains one: "a\nb" becomes
        // "a\nb\n". If the template ends with a break, `start` reaches the end and no extra empty
        // line is added.
        if (end == std::string::npos)
            break;
        start = end + 1;
    }

    const std::string output = ToUtf8(output_path);
    // The temporary file goes in the output's own folder because rename cannot move a file between
    // file systems.
    const std::string temp = CreateTempFileIn(FolderOf(output), "qff-document");
    if (temp.empty())
        return false;
    // CreateTempFileIn returns only a path and has closed its descriptor, so the file is opened
    // again for writing.
    int fd = ::open(temp.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        ::unlink(temp.c_str());
        return false;
    }
    const bool written = WriteAll(fd, document);
    // close runs even after a failed write, so the descriptor does not leak. Its result counts
    // because some file systems report a write error only at this point.
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        ::unlink(temp.c_str());
        return false;
    }
    // CommitTempFile removes the temporary file itself when the rename fails, so there is no
    // unlink here.
    if (!CommitTempFile(temp, output))
        return false;
    return true;
}

std::vector<std::string> BuildPersonalRows(const PersonalExportJob& job)
{
    std::vector<std::string> rows;
    // The row builders take a whole job, so the filtered selection goes into a copy and the
    // caller's job stays unchanged.
    PersonalExportJob checked = job;
    // Indices come from the page's own rows; drop any that do not fit.
    checked.selected_rows.clear();
    for (int row : job.selected_rows) {
        // The sign is tested before the cast, since a negative index would become a huge size_t.
        // Null records are dropped too, because the builders dereference every pointer they get.
        if (row >= 0 && static_cast<size_t>(row) < job.row_data.size() && job.row_data[static_cast<size_t>(row)])
            checked.selected_rows.push_back(row);
    }
    switch (job.kind) {
    case PERSONAL_CONTACTS: ContactRows(checked, rows); break;
    case PERSONAL_MESSAGES: MessageRows(checked, rows); break;
    case PERSONAL_NOTES: NoteRows(checked, rows); break;
    case PERSONAL_BOOKMARKS: BookmarkRows(checked, rows); break;
    default: break;
    }
    return rows;
}

// Returns an empty string for an unknown kind. The file name is translated, so the path depends on
// the current language.
wxString PersonalDocumentPath(const PersonalExportJob& job)
{
    const KindTexts* texts = TextsOf(job.kind);
    if (texts == nullptr)
        return wxString();
    return job.target_folder + "/" + TranslateOnWorker(texts->file_name) + ".html";
}

bool ExportPersonalRecords(const PersonalExportJob& job, const wxString& template_path)
{
    const KindTexts* texts = TextsOf(job.kind);
    // Checked before the empty selection, so an unknown kind fails even when nothing is selected.
    if (texts == nullptr)
        return false;
    if (job.selected_rows.empty())
        return true;
    return RenderTemplate(TranslateOnWorker(texts->title), template_path, PersonalDocumentPath(job),
                          BuildPersonalRows(job));
}

void RunPersonalExport(PersonalExportJob* job)
{
    // Both references are copied out of the job because they are still needed after it is deleted.
    // With a null job both stay null and the function does nothing.
    ExportProgressRef progress = job ? job->progress_dialog : nullptr;
    ExportJobRef control = job ? job->control : nullptr;
    if (job != nullptr) {
        const KindTexts* texts = TextsOf(job->kind);
        if (progress && texts != nullptr) {
            progress->SetProgressValue(50);
            progress->SetProgressText(TranslateOnWorker(texts->progress));
        }
        const bool ok = ExportPersonalRecords(*job, GetTemplatePath());
        if (progress) {
            // All records share one document, so the whole selection counts as either exported or
            // failed.
            ExportOutcome outcome;
            if (ok)
                outcome.exported = static_cast<int>(job->selected_rows.size());
            else
                outcome.failed = static_cast<int>(job->selected_rows.size());
            progress->SetOutcome(outcome);
        }
        // The job, and with it the device's records, goes first.
        delete job;
    }
    // Completion is announced only after the job is gone, so whoever reacts to it no longer finds
    // this worker holding the records.
    if (progress)
        progress->QueueExportDone();
    if (control)
        control->Finish();
}

// A detached wxThread deletes itself when it ends, so the object must be created with new and not
// touched once it runs. The argument is only passed on; freeing it is up to the function.
TaskThread::TaskThread(TaskFunction function, void* argument)
    : wxThread(wxTHREAD_DETACHED), function_(function), argument_(argument)
{
}

wxThread::ExitCode TaskThread::Entry()
{
    if (function_ != nullptr)
        function_(argument_);
    return 0;
}
