// The filter lists' model and control.
#include "filter_list.h"

#include <wx/intl.h>

namespace {
constexpr int kFilterColumnWidth = 150;
}

void FilterListModel::SetValues(std::vector<wxString> values)
{
    values_ = std::move(values);
    // Reset comes after the new texts are stored, because it makes the control read the rows
    // again.
    Reset(static_cast<unsigned int>(values_.size()));
}

void FilterListModel::GetValueByRow(wxVariant& value, unsigned int row, unsigned int) const
{
    // A row past the end reads as empty text: with 3 values, row 3 gives "".
    value = row < values_.size() ? wxVariant(values_[row]) : wxVariant(wxString());
}

FilterListCtrl::FilterListCtrl(wxWindow* parent, wxWindowID id, const char* title)
    : model_(new FilterListModel), title_(title)
{
    Create(parent, id, wxDefaultPosition, wxDefaultSize, wxDV_SINGLE | wxDV_ROW_LINES);
    AssociateModel(model_);
    // The model starts with one reference and AssociateModel adds the control's own; dropping the
    // first leaves the control as owner, so model_ must not be deleted here.
    model_->DecRef();
    auto* renderer = new wxDataViewTextRenderer("string", wxDATAVIEW_CELL_INERT, wxALIGN_LEFT);
    column_ = new wxDataViewColumn(wxString(), renderer, 0, kFilterColumnWidth, wxALIGN_LEFT,
                                   wxDATAVIEW_COL_RESIZABLE);
    AppendColumn(column_);
    Relabel();
}

void FilterListCtrl::Relabel()
{
    column_->SetTitle(wxGetTranslation(title_));
}

void FilterListCtrl::SetValues(std::vector<wxString> values)
{
    // Clears the selection while its item still refers to the old rows.
    UnselectAll();
    model_->SetValues(std::move(values));
}

bool FilterListCtrl::GetSelectedValue(wxString* value) const
{
    const wxDataViewItem item = GetSelection();
    if (!item.IsOk())
        return false;
    const unsigned int row = model_->GetRow(item);
    // On failure `*value` stays untouched.
    if (row >= model_->Values().size())
        return false;
    *value = model_->Values()[row];
    return true;
}

void FilterListCtrl::SelectRowAndNotify(unsigned int row)
{
    if (row >= RowCount())
        return;
    const wxDataViewItem item = model_->GetItem(row);
    Select(item);
    EnsureVisible(item);
    // Select() sends no event when called from code, so one is built here; its handlers run before
    // this method returns.
    wxDataViewEvent event(wxEVT_DATAVIEW_SELECTION_CHANGED, this, item);
    ProcessWindowEvent(event);
}
