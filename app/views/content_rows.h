// The rows of the content lists, built once per fill from the device's
// lists, and the snapshot that filters and searches rebuild the visible rows
// from. No window code: rows are plain values, so they can be built, kept
// and matched without a list control.
//
// Ownership: a ContentSnapshot owns its rows (copies of the texts, sizes and
// paths), so nothing here points into the device's property lists once a
// fill has returned. `row_data` of a personal-data row is a record of the
// device slot, not owned; the view that shows the row keeps the slot alive.
// Thread rules: built and read on the GUI thread.
#pragma once

#include <plist/plist.h>

#include <wx/string.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Text columns a list may have after its check and type columns.
constexpr int kMaxTextColumns = 6;

// Row kinds of the media list (the navigation kinds of the categories the
// rows come from).
enum MediaRowKind {
    kRowMusic = 1,
    kRowMovies = 2,
    kRowTvShows = 3,
    kRowPodcasts = 4,
    kRowAudiobooks = 5,
    kRowBooks = 6,
    kRowBookCatalog = 7,
    kRowRingtones = 8,
    kRowPlaylists = 9,
    kRowPlaylist = 10,
    kRowVoiceMemos = 11,
};

// Text columns of a media row, after check and type: title, time, size,
// genre, artist, album.
enum MediaTextColumn {
    kMediaTitle = 0,
    kMediaTime = 1,
    kMediaSize = 2,
    kMediaGenre = 3,
    kMediaArtist = 4,
    kMediaAlbum = 5,
};

// One row. Its texts, path and group are kept as UTF-8 in one buffer (one
// allocation per row: a fill of 20,000 rows spends its time allocating
// otherwise) and converted to wxString only when shown.
class ContentRow {
public:
    // Replaces the texts (UTF-8; columns beyond the list's are empty).
    void SetTexts(const std::string_view (&texts)[kMaxTextColumns], std::string_view path,
                  std::string_view group);

    std::string_view TextUtf8(int column) const { return Slice(column); }
    wxString Text(int column) const;
    std::string_view PathUtf8() const { return Slice(kMaxTextColumns); }
    wxString Path() const;
    wxString Group() const;

    bool checked = false;  // the check mark the row had when it was filled
    int kind = 0;          // MediaRowKind, 0 for personal-data rows
    uint64_t size = 0;     // bytes; 0 for books
    const void* row_data = nullptr;  // personal-data record (not owned)

private:
    std::string_view Slice(int index) const
    {
        const uint32_t begin = index == 0 ? 0 : ends_[index - 1];
        return std::string_view(data_).substr(begin, ends_[index] - begin);
    }

    std::string data_;
    // End offset in data_ of texts 0-5, the path (6) and the group (7).
    uint32_t ends_[kMaxTextColumns + 2] = {};
};

// Theme picture of the rows of a media kind (1-11); empty for other kinds.
wxString MediaTypeImageName(int kind);

// Appends one row per item of `node` for media kind `kind` (1-11), in the
// list's order: a MediaList for kinds 1-5, 8 and 11, an array of book
// catalogs (6) or playlists (9), one catalog (7) or playlist (10)
// dictionary. A missing key gives an empty text or a zero; nothing is
// skipped. A null or malformed node adds nothing. Returns the rows added.
size_t AppendMediaRows(int kind, plist_t node, std::vector<ContentRow>& rows);
// The number of rows AppendMediaRows adds for the same arguments, counted
// without building them: what the media page lists for that tree item.
size_t MediaRowCount(int kind, plist_t node);
// The number of elements of a MediaList's "item" array (0 for a null or
// malformed list): the rows or pictures a page lists for it.
size_t ListItemCount(plist_t list);

// A plist integer (unsigned, signed, real) or a decimal string as unsigned
// 64 bits; 0 for anything else or null.
uint64_t PlistNumber(plist_t node);
// The UTF-8 text of a string node, or empty.
wxString PlistText(plist_t node);

// The rows of the list filled last, and what filters and searches match
// against. Lower-cased copies of the searchable texts are made on the first
// search or filter and kept until the snapshot is replaced.
class ContentSnapshot {
public:
    // `text_columns`: how many of a row's texts the list shows (2-6).
    // `media`: search looks at title, genre, artist and album only;
    // otherwise it looks at every shown text.
    void Assign(std::vector<ContentRow> rows, int text_columns, bool media);
    void Clear();

    size_t Size() const { return rows_.size(); }
    const ContentRow& Row(size_t index) const { return rows_[index]; }
    const std::vector<ContentRow>& Rows() const { return rows_; }
    int TextColumns() const { return text_columns_; }
    bool IsMedia() const { return media_; }

    // Indices of the rows whose searchable texts, lower-cased, contain the
    // lower-cased `query`; every row for an empty query.
    std::vector<uint32_t> Search(const wxString& query) const;
    // Indices of the rows whose media column `text_column` (kMediaGenre,
    // kMediaArtist or kMediaAlbum), lower-cased, equals `value` lower-cased.
    std::vector<uint32_t> FilterEquals(int text_column, const wxString& value) const;

private:
    void EnsureLowered() const;
    std::string_view Lowered(size_t row, int text_column) const;

    std::vector<ContentRow> rows_;
    int text_columns_ = 0;
    bool media_ = false;
    // Per row: the shown texts lower-cased (UTF-8), each followed by '\0';
    // built on the first search or filter.
    mutable std::vector<std::string> lowered_;
    mutable std::vector<std::array<uint32_t, kMaxTextColumns>> lowered_ends_;
};

// Lower case of a UTF-8 text: ASCII letters directly, other text through
// the toolkit's conversion.
std::string LowerUtf8(std::string_view text);

// The filter list of a media column: "(All)" first, then each distinct text
// of that column (exact comparison, empty text included) in first-seen order.
std::vector<wxString> BuildFilterValues(const std::vector<ContentRow>& rows, int text_column);

// The text of the filter row that shows every row.
extern const char kFilterAll[];
