// Media fillers, the snapshot's matching and the filter values.
#include "content_rows.h"

#include "text_util.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_set>

// Turns the device's property lists into self-contained rows and answers which of them a search or
// filter should show. AppendMediaRows walks a media node, AppendItemRow formats one item into
// views and local buffers, and ContentRow::SetTexts copies these into the row, so the node may go
// away afterwards. ContentSnapshot owns the finished rows; Search and FilterEquals share a
// lower-cased copy of the texts, built on demand, and return ascending row indices rather than
// rows. BuildFilterValues supplies the texts a filter can later ask for.
const char kFilterAll[] = "(All)";

namespace {

// The texts of text_util.h's size and duration formatters (same output:
// "%.2fGB" / "%.2fMB" / "%.2fKB" / "0KB", and "h:m:s"), written into a
// caller's buffer: no allocation per row.
std::string_view SizeTextInto(uint64_t bytes, char (&buffer)[48])
{
    // The largest unit the count reaches is used: 1,572,864 bytes give "1.50MB". Only zero prints
    // without decimals; a single byte gives "0.00KB". The returned view points into the caller's
    // buffer and is valid only as long as that is.
    const uint64_t kKB = 1024, kMB = kKB * 1024, kGB = kMB * 1024;
    int length = 0;
    if (bytes >= kGB)
        length = std::snprintf(buffer, sizeof buffer, "%.2fGB", static_cast<double>(bytes) / static_cast<double>(kGB));
    else if (bytes >= kMB)
        length = std::snprintf(buffer, sizeof buffer, "%.2fMB", static_cast<double>(bytes) / static_cast<double>(kMB));
    else if (bytes > 0)
        length = std::snprintf(buffer, sizeof buffer, "%.2fKB", static_cast<double>(bytes) / static_cast<double>(kKB));
    else
        length = std::snprintf(buffer, sizeof buffer, "%dKB", 0);
    return std::string_view(buffer, length > 0 ? static_cast<size_t>(length) : 0);
}

// Whole seconds, without zero padding: 3,725,999 ms give s = 3725, h = 1, m = 125 / 60 = 2 and
// 3725 % 60 = 5, so "1:2:5".
std::string_view DurationTextInto(uint64_t milliseconds, char (&buffer)[64])
{
    const uint64_t s = milliseconds / 1000;
    const uint64_t h = s / 3600;
    const uint64_t m = (s - 3600 * h) / 60;
    const int length = std::snprintf(buffer, sizeof buffer, "%llu:%llu:%llu", static_cast<unsigned long long>(h),
                                     static_cast<unsigned long long>(m), static_cast<unsigned long long>(s % 60));
    return std::string_view(buffer, length > 0 ? static_cast<size_t>(length) : 0);
}

// ASCII text converts directly by its length. One byte from 0x80 up means multi-byte UTF-8 and
// sends the whole text through WxFromUtf8, which needs the std::string copy because a view has no
// terminating NUL.
wxString WxOf(std::string_view text)
{
    if (text.empty())
        return wxString();
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return WxFromUtf8(std::string(text).c_str());
    }
    return wxString::FromAscii(text.data(), text.size());
}

// Accepts null and nodes of other types, so lookups can be nested without checks in between. The
// returned node still belongs to the dictionary and must not be freed.
plist_t DictItem(plist_t dict, const char* key)
{
    if (dict == nullptr || plist_get_node_type(dict) != PLIST_DICT)
        return nullptr;
    return plist_dict_get_item(dict, key);
}

// The UTF-8 of a string node, pointing into the node; empty otherwise.
std::string_view DictUtf8(plist_t dict, const char* key)
{
    plist_t node = DictItem(dict, key);
    if (node == nullptr || plist_get_node_type(node) != PLIST_STRING)
        return std::string_view();
    uint64_t length = 0;
    const char* text = plist_get_string_ptr(node, &length);
    if (text == nullptr)
        return std::string_view();
    // A text stops at its first NUL, as C strings from the device do.
    const std::string_view whole(text, static_cast<size_t>(length));
    return whole.substr(0, whole.find('\0'));
}

// Calls `visit` for every element of an array node, in order. Walks with the
// array iterator: indexing a parsed array costs time linear in the index.
template <typename Visit>
void ForEachElement(plist_t array, Visit visit)
{
    if (array == nullptr || plist_get_node_type(array) != PLIST_ARRAY)
        return;
    plist_array_iter iter = nullptr;
    plist_array_new_iter(array, &iter);
    if (iter == nullptr)
        return;
    // The iterator hands out the array's own nodes, which `visit` must not free, and a null
    // element after the last one ends the loop.
    for (;;) {
        plist_t element = nullptr;
        plist_array_next_item(array, iter, &element);
        if (element == nullptr)
            break;
        visit(element);
    }
    std::free(iter);
}

uint32_t ArraySize(plist_t array)
{
    return array != nullptr && plist_get_node_type(array) == PLIST_ARRAY ? plist_array_get_size(array) : 0;
}

// One row of an item dictionary. Books have no time and size cells; voice
// memos show their name (or title) and no genre, artist or album.
void AppendItemRow(int kind, plist_t item, std::string_view group, std::vector<ContentRow>& rows)
{
    ContentRow row;
    row.kind = kind;
    const bool book = kind == kRowBooks || kind == kRowBookCatalog;
    // Cells a kind does not have stay empty. The views point into the item's nodes or the two
    // buffers below, so SetTexts must copy them before this function returns.
    std::string_view texts[kMaxTextColumns];
    if (kind == kRowVoiceMemos) {
        texts[kMediaTitle] = DictUtf8(item, "name");
        if (texts[kMediaTitle].empty())
            texts[kMediaTitle] = DictUtf8(item, "title");
    } else {
        texts[kMediaTitle] = DictUtf8(item, "title");
    }
    char time_buffer[64];
    char size_buffer[48];
    // A book keeps size 0 and blank cells, whereas another item that lacks these keys still shows
    // "0:0:0" and "0KB".
    if (!book) {
        row.size = PlistNumber(DictItem(item, "size"));
        texts[kMediaTime] = DurationTextInto(PlistNumber(DictItem(item, "time")), time_buffer);
        texts[kMediaSize] = SizeTextInto(row.size, size_buffer);
    }
    if (kind != kRowVoiceMemos) {
        texts[kMediaGenre] = DictUtf8(item, "genre");
        texts[kMediaArtist] = DictUtf8(item, "artist");
        texts[kMediaAlbum] = DictUtf8(item, "album");
    }
    row.SetTexts(texts, DictUtf8(item, "path"), group);
    rows.push_back(std::move(row));
}

void AppendItems(int kind, plist_t list, std::string_view group, std::vector<ContentRow>& rows)
{
    ForEachElement(DictItem(list, "item"), [&](plist_t item) { AppendItemRow(kind, item, group, rows); });
}

}  // namespace

// Stores the texts, the path and the group back to back and records where each ends. The texts
// "Intro", "0:1:5" and "1.50MB" give the ends 5, 10 and 16, so text 2 is bytes 10 to 15; an empty
// text repeats the previous end. The views must not point into this row's own buffer, which is
// cleared before they are copied.
void ContentRow::SetTexts(const std::string_view (&texts)[kMaxTextColumns], std::string_view path,
                          std::string_view group)
{
    size_t total = path.size() + group.size();
    for (const std::string_view& text : texts)
        total += text.size();
    data_.clear();
    data_.reserve(total);
    int index = 0;
    for (const std::string_view& text : texts) {
        data_.append(text);
        ends_[index++] = static_cast<uint32_t>(data_.size());
    }
    data_.append(path);
    ends_[index++] = static_cast<uint32_t>(data_.size());
    data_.append(group);
    ends_[index] = static_cast<uint32_t>(data_.size());
}

wxString ContentRow::Text(int column) const
{
    // The upper bound also keeps slices 6 and 7, the path and the group, from being read as
    // columns; TextUtf8 leaves that check to its caller.
    return column >= 0 && column < kMaxTextColumns ? WxOf(Slice(column)) : wxString();
}

wxString ContentRow::Path() const
{
    return WxOf(Slice(kMaxTextColumns));
}

wxString ContentRow::Group() const
{
    return WxOf(Slice(kMaxTextColumns + 1));
}

uint64_t PlistNumber(plist_t node)
{
    if (node == nullptr)
        return 0;
    switch (plist_get_node_type(node)) {
    case PLIST_UINT: {
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        return value;
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        // Converting a double that does not fit uint64_t is undefined, so the value is bounded
        // just below 2^64 (about 1.845e19) first. NaN fails the comparisons and gives 0 as well.
        return value > 0 && value < 1.8e19 ? static_cast<uint64_t>(value) : 0;
    }
    case PLIST_STRING: {
        const char* text = plist_get_string_ptr(node, nullptr);
        return text != nullptr ? std::strtoull(text, nullptr, 10) : 0;
    }
    default:
        return 0;
    }
}

wxString PlistText(plist_t node)
{
    if (node == nullptr || plist_get_node_type(node) != PLIST_STRING)
        return wxString();
    // Points into the node: no copy to free.
    return WxFromUtf8(plist_get_string_ptr(node, nullptr));
}

wxString MediaTypeImageName(int kind)
{
    switch (kind) {
    case kRowMusic:
        return "image/client/navigation/music.png";
    case kRowMovies:
        return "image/client/navigation/movie.png";
    case kRowTvShows:
        return "image/client/navigation/tv_show.png";
    case kRowPodcasts:
        return "image/client/navigation/podcast.png";
    case kRowAudiobooks:
        return "image/client/navigation/audiobook.png";
    case kRowBooks:
    case kRowBookCatalog:
        return "image/client/navigation/book.png";
    case kRowRingtones:
        return "image/client/navigation/ringtone.png";
    case kRowPlaylists:
    case kRowPlaylist:
        return "image/client/navigation/playlist.png";
    case kRowVoiceMemos:
        return "image/client/navigation/voice_memo.png";
    default:
        return wxString();
    }
}

// A plain list adds its items with an empty group, a single catalog or playlist adds them with its
// name as the group, and an array does the latter for each element. Two playlists of 3 and 2 items
// add 5 rows, the first 3 carrying the first playlist's name. Rows already in the vector stay, so
// the result is a difference.
size_t AppendMediaRows(int kind, plist_t node, std::vector<ContentRow>& rows)
{
    const size_t before = rows.size();
    switch (kind) {
    case kRowMusic:
    case kRowMovies:
    case kRowTvShows:
    case kRowPodcasts:
    case kRowAudiobooks:
    case kRowRingtones:
    case kRowVoiceMemos:
        rows.reserve(before + ArraySize(DictItem(node, "item")));
        AppendItems(kind, node, std::string_view(), rows);
        break;
    case kRowBooks:
        ForEachElement(node, [&](plist_t catalog) { AppendItems(kind, catalog, DictUtf8(catalog, "catalog"), rows); });
        break;
    case kRowBookCatalog:
        AppendItems(kind, node, DictUtf8(node, "catalog"), rows);
        break;
    case kRowPlaylists:
        ForEachElement(node, [&](plist_t playlist) { AppendItems(kind, playlist, DictUtf8(playlist, "name"), rows); });
        break;
    case kRowPlaylist:
        AppendItems(kind, node, DictUtf8(node, "name"), rows);
        break;
    default:
        break;
    }
    return rows.size() - before;
}

size_t ListItemCount(plist_t list)
{
    return ArraySize(DictItem(list, "item"));
}

// Must follow AppendMediaRows case by case: a kind added only there would count as 0 here. Groups
// do not affect the count, so single catalogs and playlists are counted like plain lists.
size_t MediaRowCount(int kind, plist_t node)
{
    size_t count = 0;
    switch (kind) {
    case kRowMusic:
    case kRowMovies:
    case kRowTvShows:
    case kRowPodcasts:
    case kRowAudiobooks:
    case kRowRingtones:
    case kRowVoiceMemos:
    case kRowBookCatalog:
    case kRowPlaylist:
        count = ListItemCount(node);
        break;
    case kRowBooks:
    case kRowPlaylists:
        ForEachElement(node, [&](plist_t element) { count += ListItemCount(element); });
        break;
    default:
        break;
    }
    return count;
}

std::string LowerUtf8(std::string_view text)
{
    std::string lowered(text);
    for (char& c : lowered) {
        // Letters beyond ASCII span several bytes, so the first such byte drops the partly lowered
        // copy and converts the whole original text. The result can differ in length from the
        // input.
        if (static_cast<unsigned char>(c) >= 0x80) {
            const wxString wide = WxOf(text).Lower();
            return ToUtf8(wide);
        }
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lowered;
}

void ContentSnapshot::Assign(std::vector<ContentRow> rows, int text_columns, bool media)
{
    rows_ = std::move(rows);
    text_columns_ = text_columns < 0 ? 0 : (text_columns > kMaxTextColumns ? kMaxTextColumns : text_columns);
    media_ = media;
    // EnsureLowered judges the cache by its row count alone. Without this reset, 200 new rows that
    // replace 200 old ones would be matched against the old texts.
    lowered_.clear();
    lowered_ends_.clear();
}

void ContentSnapshot::Clear()
{
    rows_.clear();
    lowered_.clear();
    lowered_ends_.clear();
}

// Builds the mutable cache once per snapshot, whichever of search or filter comes first. The texts
// "Abc" and "Rock" are stored as "abc", NUL, "rock", NUL with the ends 3 and 8.
void ContentSnapshot::EnsureLowered() const
{
    if (lowered_.size() == rows_.size())
        return;
    lowered_.clear();
    lowered_ends_.clear();
    lowered_.reserve(rows_.size());
    lowered_ends_.reserve(rows_.size());
    for (const ContentRow& row : rows_) {
        std::string joined;
        std::array<uint32_t, kMaxTextColumns> ends{};
        for (int column = 0; column < text_columns_; ++column) {
            joined += LowerUtf8(row.TextUtf8(column));
            ends[column] = static_cast<uint32_t>(joined.size());
            // The separator keeps a match from running across two texts.
            joined += '\0';
        }
        lowered_.push_back(std::move(joined));
        lowered_ends_.push_back(ends);
    }
}

// Needs EnsureLowered first and a column below text_columns_, since later columns have no end
// recorded. Adding 1 skips the separator: with the ends 3 and 8, column 1 starts at 4 and is 4
// bytes long.
std::string_view ContentSnapshot::Lowered(size_t row, int text_column) const
{
    const uint32_t begin = text_column == 0 ? 0 : lowered_ends_[row][text_column - 1] + 1;
    return std::string_view(lowered_[row]).substr(begin, lowered_ends_[row][text_column] - begin);
}

std::vector<uint32_t> ContentSnapshot::Search(const wxString& query) const
{
    std::vector<uint32_t> found;
    found.reserve(rows_.size());
    if (query.empty()) {
        for (size_t i = 0; i < rows_.size(); ++i)
            found.push_back(static_cast<uint32_t>(i));
        return found;
    }
    EnsureLowered();
    const std::string needle = LowerUtf8(ToUtf8(query));
    static const int kMediaSearched[] = {kMediaTitle, kMediaGenre, kMediaArtist, kMediaAlbum};
    for (size_t i = 0; i < rows_.size(); ++i) {
        bool match = false;
        if (media_) {
            for (int column : kMediaSearched) {
                // The column test keeps Lowered within the texts the list shows. With three text
                // columns it leaves just the title to search, because genre, artist and album are
                // columns 3 to 5.
                if (column < text_columns_ && Lowered(i, column).find(needle) != std::string_view::npos) {
                    match = true;
                    break;
                }
            }
        } else {
            for (int column = 0; column < text_columns_ && !match; ++column)
                match = Lowered(i, column).find(needle) != std::string_view::npos;
        }
        if (match)
            found.push_back(static_cast<uint32_t>(i));
    }
    return found;
}

// Compares whole texts: "Rock" finds "rock" but not "Rock Pop", and an empty value finds the rows
// without a text. kFilterAll has no special meaning here, so the caller has to handle it; a column
// out of range finds nothing.
std::vector<uint32_t> ContentSnapshot::FilterEquals(int text_column, const wxString& value) const
{
    std::vector<uint32_t> found;
    if (text_column < 0 || text_column >= text_columns_)
        return found;
    EnsureLowered();
    const std::string wanted = LowerUtf8(ToUtf8(value));
    for (size_t i = 0; i < rows_.size(); ++i) {
        if (Lowered(i, text_column) == wanted)
            found.push_back(static_cast<uint32_t>(i));
    }
    return found;
}

// The set keeps views into `rows`, so a repeated text is never converted. Rock, Pop, Rock and an
// empty text give "(All)", Rock, Pop and an empty entry. Texts differing only in case get separate
// entries, although FilterEquals finds the same rows for either.
std::vector<wxString> BuildFilterValues(const std::vector<ContentRow>& rows, int text_column)
{
    std::vector<wxString> values;
    values.emplace_back(kFilterAll);
    if (text_column < 0 || text_column >= kMaxTextColumns)
        return values;
    // A text equal to the "(All)" row is dropped like any duplicate.
    std::unordered_set<std::string_view> seen{std::string_view(kFilterAll)};
    for (const ContentRow& row : rows) {
        const std::string_view text = row.TextUtf8(text_column);
        if (seen.insert(text).second)
            values.push_back(WxOf(text));
    }
    return values;
}
