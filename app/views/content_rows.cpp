// Media fillers, the snapshot's matching and the filter values.
#include "content_rows.h"

#include "text_util.h"

#include <cstdlib>
#include <unordered_set>

const char kFilterAll[] = "(All)";

namespace {

plist_t DictItem(plist_t dict, const char* key)
{
    if (dict == nullptr || plist_get_node_type(dict) != PLIST_DICT)
        return nullptr;
    return plist_dict_get_item(dict, key);
}

wxString DictText(plist_t dict, const char* key)
{
    return PlistText(DictItem(dict, key));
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
    for (;;) {
        plist_t element = nullptr;
        plist_array_next_item(array, iter, &element);
        if (element == nullptr)
            break;
        visit(element);
    }
    std::free(iter);
}

// One row of an item dictionary. Books have no time and size cells; voice
// memos show their name (or title) and no genre, artist or album.
void AppendItemRow(int kind, plist_t item, const wxString& group, std::vector<ContentRow>& rows)
{
    ContentRow row;
    row.kind = kind;
    row.path = DictText(item, "path");
    row.group = group;
    const bool book = kind == kRowBooks || kind == kRowBookCatalog;
    if (kind == kRowVoiceMemos) {
        row.texts[kMediaTitle] = DictText(item, "name");
        if (row.texts[kMediaTitle].empty())
            row.texts[kMediaTitle] = DictText(item, "title");
    } else {
        row.texts[kMediaTitle] = DictText(item, "title");
    }
    if (!book) {
        row.size = PlistNumber(DictItem(item, "size"));
        row.texts[kMediaTime] = DurationText(PlistNumber(DictItem(item, "time")));
        row.texts[kMediaSize] = SizeText(row.size);
    }
    if (kind != kRowVoiceMemos) {
        row.texts[kMediaGenre] = DictText(item, "genre");
        row.texts[kMediaArtist] = DictText(item, "artist");
        row.texts[kMediaAlbum] = DictText(item, "album");
    }
    rows.push_back(std::move(row));
}

void AppendItems(int kind, plist_t list, const wxString& group, std::vector<ContentRow>& rows)
{
    ForEachElement(DictItem(list, "item"), [&](plist_t item) {
        AppendItemRow(kind, item, group, rows);
    });
}

}  // namespace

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
        return value > 0 ? static_cast<uint64_t>(value) : 0;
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
        AppendItems(kind, node, wxString(), rows);
        break;
    case kRowBooks:
        ForEachElement(node, [&](plist_t catalog) {
            AppendItems(kind, catalog, DictText(catalog, "catalog"), rows);
        });
        break;
    case kRowBookCatalog:
        AppendItems(kind, node, DictText(node, "catalog"), rows);
        break;
    case kRowPlaylists:
        ForEachElement(node, [&](plist_t playlist) {
            AppendItems(kind, playlist, DictText(playlist, "name"), rows);
        });
        break;
    case kRowPlaylist:
        AppendItems(kind, node, DictText(node, "name"), rows);
        break;
    default:
        break;
    }
    return rows.size() - before;
}

void ContentSnapshot::Assign(std::vector<ContentRow> rows, int text_columns, bool media)
{
    rows_ = std::move(rows);
    text_columns_ = text_columns < 0 ? 0 : (text_columns > kMaxTextColumns ? kMaxTextColumns : text_columns);
    media_ = media;
    lowered_.clear();
}

void ContentSnapshot::Clear()
{
    rows_.clear();
    lowered_.clear();
}

void ContentSnapshot::EnsureLowered() const
{
    const size_t wanted = rows_.size() * static_cast<size_t>(text_columns_);
    if (lowered_.size() == wanted)
        return;
    lowered_.clear();
    lowered_.reserve(wanted);
    for (const ContentRow& row : rows_) {
        for (int column = 0; column < text_columns_; ++column)
            lowered_.push_back(row.texts[column].Lower());
    }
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
    const wxString needle = query.Lower();
    static const int kMediaSearched[] = {kMediaTitle, kMediaGenre, kMediaArtist, kMediaAlbum};
    for (size_t i = 0; i < rows_.size(); ++i) {
        bool match = false;
        if (media_) {
            for (int column : kMediaSearched) {
                if (column < text_columns_ && Lowered(i, column).find(needle) != wxString::npos) {
                    match = true;
                    break;
                }
            }
        } else {
            for (int column = 0; column < text_columns_ && !match; ++column)
                match = Lowered(i, column).find(needle) != wxString::npos;
        }
        if (match)
            found.push_back(static_cast<uint32_t>(i));
    }
    return found;
}

std::vector<uint32_t> ContentSnapshot::FilterEquals(int text_column, const wxString& value) const
{
    std::vector<uint32_t> found;
    if (text_column < 0 || text_column >= text_columns_)
        return found;
    EnsureLowered();
    const wxString wanted = value.Lower();
    for (size_t i = 0; i < rows_.size(); ++i) {
        if (Lowered(i, text_column) == wanted)
            found.push_back(static_cast<uint32_t>(i));
    }
    return found;
}

std::vector<wxString> BuildFilterValues(const std::vector<ContentRow>& rows, int text_column)
{
    std::vector<wxString> values;
    values.emplace_back(kFilterAll);
    if (text_column < 0 || text_column >= kMaxTextColumns)
        return values;
    // A text equal to the "(All)" row is dropped like any duplicate.
    std::unordered_set<std::wstring> seen{std::wstring(L"(All)")};
    for (const ContentRow& row : rows) {
        const wxString& text = row.texts[text_column];
        if (seen.insert(text.ToStdWstring()).second)
            values.push_back(text);
    }
    return values;
}
