// Personal-data HTML export: contacts, messages, notes and Safari bookmarks
// are written as one HTML document per kind, built from the template file
// "template.html" of the installation. The title goes after the template
// line holding "<title", the table rows after every line holding "<table".
//
// Cell texts are HTML-escaped, except a note's content: an HTML note keeps
// its formatting but passes through SanitizeHtml first, any other note is
// plain text, escaped with its line breaks kept (NoteContentHtml).
#pragma once

#include "export_records.h"

#include <wx/string.h>
#include <wx/thread.h>

#include <string>
#include <vector>

// Appends one row "<tr><th>..</th>..</tr>" (header) or with <td> cells; no
// line break of ours inside (an escaped cell keeps the breaks of its text).
// Cells are UTF-8 text and are escaped, except the cell at `markup_cell` (-1
// for none): that one is markup already made safe (NoteContentHtml) and is
// written unchanged.
void FormatRow(std::vector<std::string>& rows, bool header, const std::vector<std::string>& cells,
               int markup_cell = -1);

// The markup of a note's body (`content`, UTF-8, null for none) for the
// document: sanitised (SanitizeHtml) when `content_type` names HTML
// (IsHtmlContentType), otherwise the text itself, escaped, with its line
// breaks as "<br>" (PlainTextToHtml). Either way the result holds no line
// break, so the note's row stays on one line of the document.
std::string NoteContentHtml(const char* content, const char* content_type);

// Writes the document for `rows` at `output_path` from the template at
// `template_path`: every template line is copied with a line break; after a
// line containing "<title" the title follows on its own line; otherwise,
// after a line containing "<table", every row follows, one per line. The
// document is written beside the output and renamed onto it when complete,
// so an older document is replaced only by a finished one. Returns false
// (and leaves the output as it was) when the template cannot be read or the
// document cannot be written.
bool RenderTemplate(const wxString& title, const wxString& template_path, const wxString& output_path,
                    const std::vector<std::string>& rows);

// The rows of a job (header row first) as the document will hold them.
std::vector<std::string> BuildPersonalRows(const PersonalExportJob& job);

// Path of the job's document: target folder + "/" + translated name + ".html".
wxString PersonalDocumentPath(const PersonalExportJob& job);

// Builds and renders the job's document from `template_path`. Writes nothing
// (and returns true) when the job has no selected rows. Returns false when
// the document could not be written.
bool ExportPersonalRecords(const PersonalExportJob& job, const wxString& template_path);

// The worker body: sets the dialog's progress (50, the kind's text), writes
// the document from the installation's template, deletes the job, then
// finishes like every export worker: EVT_EXPORT_DONE queued to the progress
// channel's done handler, the job's control block marked finished. Takes
// ownership of `job`.
void RunPersonalExport(PersonalExportJob* job);

// A detached thread that calls one function with one argument.
class TaskThread : public wxThread {
public:
    typedef void (*TaskFunction)(void* argument);
    TaskThread(TaskFunction function, void* argument);

protected:
    ExitCode Entry() override;

private:
    TaskFunction function_;
    void* argument_;
};
