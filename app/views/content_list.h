// ContentListCtrl: a data-view list of content rows over a virtual model —
// column 0 the check box titled "√", column 1 the rows' type picture, then
// up to six text columns. The model reads the rows straight from the list's
// snapshot, so filling, filtering and searching 20,000 rows costs one pass
// over the rows, never one control call per row.
//
// Snapshot rule: every fill replaces the snapshot; a filter or a search
// rebuilds the visible rows from it, and rebuilt rows carry the check marks
// the snapshot holds (those of fill time), not marks set since.
//
// Check header: a click on the "√" header sets every visible row to the
// negation of the first row's mark. Check changes made by the user (one
// row, or all through the header) are reported once each through the
// checks-changed callback; programmatic changes are not reported.
// GUI thread only.
#pragma once

#include "content_rows.h"

#include <wx/bitmap.h>
#include <wx/dataview.h>

#include <functional>
#include <vector>

// One text column: untranslated title, width, cell alignment, and the
// translation context of a title whose English word means different things
// in different lists (null for none).
struct ContentColumn {
    const char* title;
    int width;
    int alignment;  // wxALIGN_LEFT or wxALIGN_CENTER
    const char* context = nullptr;
};

class ContentListModel : public wxDataViewVirtualListModel {
public:
    explicit ContentListModel(int text_columns);

    // Replaces the snapshot and shows each of its rows in order.
    void Fill(std::vector<ContentRow> rows, bool media, const wxBitmap& type_image);
    // Empties the snapshot and the visible rows.
    void Clear();
    // Shows the snapshot rows at `indices`, in that order, with their
    // snapshot check marks.
    void ShowRows(const std::vector<uint32_t>& indices);

    const ContentSnapshot& Snapshot() const { return snapshot_; }
    unsigned int RowCount() const { return static_cast<unsigned int>(visible_.size()); }
    // The snapshot row shown at visible position `row`.
    const ContentRow& RowAt(unsigned int row) const { return snapshot_.Row(visible_[row]); }
    bool IsChecked(unsigned int row) const { return checked_[row] != 0; }
    // Sets a mark without any notification (use the control to report).
    void SetChecked(unsigned int row, bool checked);
    void SetAllChecked(bool checked);
    int CheckedCount() const { return checked_count_; }
    uint64_t CheckedSize() const { return checked_size_; }
    // Visible positions of the checked rows, in row order.
    std::vector<unsigned int> CheckedRows() const;

    unsigned int GetColumnCount() const override;
    wxString GetColumnType(unsigned int column) const override;
    void GetValueByRow(wxVariant& value, unsigned int row, unsigned int column) const override;
    bool SetValueByRow(const wxVariant& value, unsigned int row, unsigned int column) override;

private:
    int text_columns_;
    ContentSnapshot snapshot_;
    wxBitmap type_image_;
    std::vector<uint32_t> visible_;
    std::vector<char> checked_;
    int checked_count_ = 0;
    uint64_t checked_size_ = 0;
};

class ContentListCtrl : public wxDataViewCtrl {
public:
    // `media`: the list of media rows (search looks at title, genre, artist
    // and album; the summary counts sizes). `columns`: the text columns.
    ContentListCtrl(wxWindow* parent, wxWindowID id, const std::vector<ContentColumn>& columns,
                    bool media);

    // Sets the column titles in the current language ("√" stays).
    void Relabel();

    // Replaces the rows (all shown); `type_image` shows in column 1.
    void Fill(std::vector<ContentRow> rows, const wxBitmap& type_image);
    void Clear();
    // Rebuilds the visible rows from the snapshot.
    void ShowSearch(const wxString& query);
    void ShowFilter(int text_column, const wxString& value);  // kFilterAll shows all

    // The header semantics: every row gets the negation of row 0's mark;
    // reported once through the callback. Nothing happens without rows.
    void ToggleAllFromFirstRow();

    ContentListModel* GetContentModel() const { return model_; }
    unsigned int RowCount() const { return model_->RowCount(); }
    bool IsMedia() const { return media_; }
    // The rows export takes: the checked ones, or every row when none is
    // checked. Pointers into the snapshot, valid until the next fill.
    std::vector<const ContentRow*> RowsToExport() const;

    // Called after every check change the user made (not while the header
    // sets all rows, but once afterwards).
    void SetChecksChangedCallback(std::function<void()> callback) { on_checks_changed_ = std::move(callback); }
    // True while the header sets every row.
    bool IsBulkToggling() const { return bulk_toggle_; }

private:
    void OnHeaderClick(wxDataViewEvent& event);
    void OnValueChanged(wxDataViewEvent& event);

    ContentListModel* model_;  // owned through the control's reference
    std::vector<ContentColumn> columns_;
    std::vector<wxDataViewColumn*> text_columns_;
    wxDataViewColumn* type_column_ = nullptr;
    bool media_;
    bool bulk_toggle_ = false;
    std::function<void()> on_checks_changed_;
};

// Text of the summary for a list's current checks (Part of the status bar
// text): "Select n item(s)" and, for media lists, the total size.
wxString ListSelectionText(const ContentListCtrl& list);
