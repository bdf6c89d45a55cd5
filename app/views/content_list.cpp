// The virtual model of the content rows and the list control around it.
#include "content_list.h"

#include "export_records.h"

#include <wx/intl.h>

#include <algorithm>

namespace {

// Holds the content rows of a list page, decides which of them are visible and checked, and shows
// them in a data view. The model keeps a snapshot of all rows plus a list of indices into it;
// filling, searching and filtering replace that list through ShowRows, which also rebuilds the
// check marks and their totals. The control feeds the model, turns header clicks into check-all or
// uncheck-all, and reports changed checks through a callback. Row numbers are positions in the
// visible list, not in the snapshot.
constexpr int kCheckColumnWidth = 50;
constexpr int kTypeColumnWidth = 50;

}  // namespace

ContentListModel::ContentListModel(int text_columns) : text_columns_(text_columns) {}

void ContentListModel::Fill(std::vector<ContentRow> rows, bool media, const wxBitmap& type_image)
{
    // The snapshot must be in place before ShowRows(), which reads rows through the indices built
    // below.
    snapshot_.Assign(std::move(rows), text_columns_, media);
    type_image_ = type_image;
    std::vector<uint32_t> all(snapshot_.Size());
    for (size_t i = 0; i < all.size(); ++i)
        all[i] = static_cast<uint32_t>(i);
    ShowRows(all);
}

void ContentListModel::Clear()
{
    snapshot_.Clear();
    ShowRows({});
}

// Check marks are stored by visible position, so they start again from each row's own `checked`
// flag whenever the visible set changes. Marks set since then through SetChecked() live only in
// `checked_` and do not carry over.
void ContentListModel::ShowRows(const std::vector<uint32_t>& indices)
{
    visible_ = indices;
    checked_.assign(visible_.size(), 0);
    checked_count_ = 0;
    checked_size_ = 0;
    for (size_t i = 0; i < visible_.size(); ++i) {
        const ContentRow& row = snapshot_.Row(visible_[i]);
        if (row.checked) {
            checked_[i] = 1;
            ++checked_count_;
            checked_size_ += row.size;
        }
    }
    // Comes last because the view may ask for values once it is told the new row count, and the
    // index and check vectors must already agree by then.
    Reset(static_cast<unsigned int>(visible_.size()));
}

void ContentListModel::SetChecked(unsigned int row, bool checked)
{
    // Leaving when the state is unchanged keeps the running totals right: checking a 100 byte row
    // twice must add 1 and 100 only once.
    if (row >= visible_.size() || (checked_[row] != 0) == checked)
        return;
    checked_[row] = checked ? 1 : 0;
    const uint64_t size = RowAt(row).size;
    if (checked) {
        ++checked_count_;
        checked_size_ += size;
    } else {
        --checked_count_;
        checked_size_ -= size;
    }
}

// Acts on visible rows only and recomputes the totals from scratch. It does not notify the view,
// so the caller has to repaint.
void ContentListModel::SetAllChecked(bool checked)
{
    std::fill(checked_.begin(), checked_.end(), checked ? 1 : 0);
    checked_count_ = checked ? static_cast<int>(visible_.size()) : 0;
    checked_size_ = 0;
    if (checked) {
        for (uint32_t index : visible_)
            checked_size_ += snapshot_.Row(index).size;
    }
}

std::vector<unsigned int> ContentListModel::CheckedRows() const
{
    std::vector<unsigned int> rows;
    rows.reserve(static_cast<size_t>(checked_count_));
    for (size_t i = 0; i < checked_.size(); ++i) {
        if (checked_[i] != 0)
            rows.push_back(static_cast<unsigned int>(i));
    }
    return rows;
}

unsigned int ContentListModel::GetColumnCount() const
{
    // Column 0 is the check mark, column 1 the type picture, and text columns start at 2; three
    // text columns therefore make five in all.
    return static_cast<unsigned int>(2 + text_columns_);
}

// These type names must match the ones given to the renderers in the ContentListCtrl constructor.
wxString ContentListModel::GetColumnType(unsigned int column) const
{
    if (column == 0)
        return "bool";
    if (column == 1)
        return "wxBitmap";
    return "string";
}

void ContentListModel::GetValueByRow(wxVariant& value, unsigned int row, unsigned int column) const
{
    if (row >= visible_.size()) {
        value = wxVariant();
        return;
    }
    if (column == 0) {
        value = wxVariant(checked_[row] != 0);
    } else if (column == 1) {
        value << type_image_;
    } else {
        // Model column 2 is text column 0. A column past the last text column yields an empty
        // string.
        const int text = static_cast<int>(column) - 2;
        value = text < text_columns_ ? wxVariant(RowAt(row).Text(text)) : wxVariant(wxString());
    }
}

// Only the check column can be edited; returning false refuses the change.
bool ContentListModel::SetValueByRow(const wxVariant& value, unsigned int row, unsigned int column)
{
    if (column != 0 || row >= visible_.size())
        return false;
    SetChecked(row, value.GetBool());
    return true;
}

ContentListCtrl::ContentListCtrl(wxWindow* parent, wxWindowID id, const std::vector<ContentColumn>& columns,
                                 bool media)
    : model_(new ContentListModel(static_cast<int>(columns.size()))), columns_(columns), media_(media)
{
    Create(parent, id, wxDefaultPosition, wxDefaultSize, wxDV_MULTIPLE | wxDV_ROW_LINES);
    AssociateModel(model_);
    model_->DecRef();  // the control holds the only reference

    auto* toggle = new wxDataViewToggleRenderer("bool", wxDATAVIEW_CELL_ACTIVATABLE, wxALIGN_CENTER);
    AppendColumn(new wxDataViewColumn(wxString::FromUTF8("\xe2\x88\x9a"), toggle, 0, kCheckColumnWidth,
                                      wxALIGN_CENTER, wxDATAVIEW_COL_RESIZABLE));
    auto* picture = new wxDataViewBitmapRenderer("wxBitmap", wxDATAVIEW_CELL_INERT, wxALIGN_CENTER);
    type_column_ = new wxDataViewColumn(wxString(), picture, 1, kTypeColumnWidth, wxALIGN_CENTER,
                                        wxDATAVIEW_COL_RESIZABLE);
    AppendColumn(type_column_);
    for (size_t i = 0; i < columns_.size(); ++i) {
        auto* text = new wxDataViewTextRenderer("string", wxDATAVIEW_CELL_INERT, columns_[i].alignment);
        // Headers are centred whatever the cells' alignment.
        auto* column = new wxDataViewColumn(wxString(), text, static_cast<unsigned int>(2 + i),
                                            columns_[i].width, wxALIGN_CENTER, wxDATAVIEW_COL_RESIZABLE);
        AppendColumn(column);
        text_columns_.push_back(column);
    }
    Relabel();
    Bind(wxEVT_DATAVIEW_COLUMN_HEADER_CLICK, &ContentListCtrl::OnHeaderClick, this);
    Bind(wxEVT_DATAVIEW_ITEM_VALUE_CHANGED, &ContentListCtrl::OnValueChanged, this);
}

// Titles are translated afresh from the untranslated texts in `columns_`, so this can run again
// after a language change. A null context is passed as an empty one.
void ContentListCtrl::Relabel()
{
    type_column_->SetTitle(_("Type"));
    for (size_t i = 0; i < text_columns_.size(); ++i)
        text_columns_[i]->SetTitle(wxGetTranslation(columns_[i].title, wxString(),
                                                    columns_[i].context ? columns_[i].context : ""));
}

void ContentListCtrl::Fill(std::vector<ContentRow> rows, const wxBitmap& type_image)
{
    // The selection goes first, because selected positions would refer to different rows once the
    // model is refilled.
    UnselectAll();
    model_->Fill(std::move(rows), media_, type_image);
}

void ContentListCtrl::Clear()
{
    UnselectAll();
    model_->Clear();
}

void ContentListCtrl::ShowSearch(const wxString& query)
{
    UnselectAll();
    // Searches the snapshot rather than the visible rows, so a search replaces an earlier filter
    // instead of narrowing it.
    model_->ShowRows(model_->Snapshot().Search(query));
}

void ContentListCtrl::ShowFilter(int text_column, const wxString& value)
{
    UnselectAll();
    // The "all" choice is expressed as a search with an empty query.
    if (value == kFilterAll)
        model_->ShowRows(model_->Snapshot().Search(wxString()));
    else
        model_->ShowRows(model_->Snapshot().FilterEquals(text_column, value));
}

// The first visible row decides for the rest: if it is checked, all are cleared; if not, all are
// checked, even those that already were. An empty list does nothing but repaint.
void ContentListCtrl::ToggleAllFromFirstRow()
{
    // While this is set, OnValueChanged() stays quiet, so the callback runs once for the whole
    // toggle and not per row.
    bulk_toggle_ = true;
    if (model_->RowCount() > 0) {
        model_->SetAllChecked(!model_->IsChecked(0));
        if (on_checks_changed_)
            on_checks_changed_();
    }
    bulk_toggle_ = false;
    Refresh();
}

// With nothing checked, all visible rows are exported, in display order. The pointers refer to
// rows owned by the model, so they must be used before Fill() or Clear() replaces them.
std::vector<const ContentRow*> ContentListCtrl::RowsToExport() const
{
    std::vector<const ContentRow*> rows;
    std::vector<unsigned int> positions = model_->CheckedRows();
    if (positions.empty()) {
        positions.resize(model_->RowCount());
        for (unsigned int i = 0; i < positions.size(); ++i)
            positions[i] = i;
    }
    rows.reserve(positions.size());
    for (unsigned int position : positions)
        rows.push_back(&model_->RowAt(position));
    return rows;
}

void ContentListCtrl::OnHeaderClick(wxDataViewEvent& event)
{
    // Only the check column acts; there is no sorting.
    if (event.GetColumn() == 0)
        ToggleAllFromFirstRow();
}

void ContentListCtrl::OnValueChanged(wxDataViewEvent& event)
{
    event.Skip();
    // Bulk changes are reported by ToggleAllFromFirstRow() itself.
    if (event.GetColumn() != 0 || bulk_toggle_)
        return;
    if (on_checks_changed_)
        on_checks_changed_();
}

wxString ListSelectionText(const ContentListCtrl& list)
{
    const ContentListModel* model = list.GetContentModel();
    // Sizes are passed on for media lists only; other lists hand over 0 with their count.
    return SelectionText(model->CheckedCount(), list.IsMedia() ? model->CheckedSize() : 0);
}
