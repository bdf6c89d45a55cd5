// FilterListCtrl: one of the three filter lists above the media list
// (genres, artists, albums): a single-column, single-selection data-view list
// over a virtual model of texts. The first row is "(All)". GUI thread only.
#pragma once

#include <wx/dataview.h>

#include <vector>

class FilterListModel : public wxDataViewVirtualListModel {
public:
    void SetValues(std::vector<wxString> values);
    const std::vector<wxString>& Values() const { return values_; }

    unsigned int GetColumnCount() const override { return 1; }
    wxString GetColumnType(unsigned int) const override { return "string"; }
    void GetValueByRow(wxVariant& value, unsigned int row, unsigned int column) const override;
    bool SetValueByRow(const wxVariant&, unsigned int, unsigned int) override { return false; }

private:
    std::vector<wxString> values_;
};

class FilterListCtrl : public wxDataViewCtrl {
public:
    // `title`: the untranslated column title ("Genres", "Artists", "Albums").
    FilterListCtrl(wxWindow* parent, wxWindowID id, const char* title);

    void Relabel();
    // Replaces the rows; nothing is selected afterwards.
    void SetValues(std::vector<wxString> values);
    unsigned int RowCount() const { return static_cast<unsigned int>(model_->Values().size()); }
    wxString ValueAt(unsigned int row) const { return model_->Values()[row]; }
    // Text of the selected row; false when none is selected.
    bool GetSelectedValue(wxString* value) const;
    // Selects `row` and sends the selection-changed event as a click would.
    void SelectRowAndNotify(unsigned int row);

private:
    FilterListModel* model_;
    wxDataViewColumn* column_;
    const char* title_;
};
