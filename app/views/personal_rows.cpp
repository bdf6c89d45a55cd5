// Rows of the picture and personal-data lists.
#include "personal_rows.h"

#include "bookmark_walk.h"
#include "text_util.h"

#include <string>
#include <string_view>

namespace {

std::string_view Utf8(const char* text)
{
    return text != nullptr ? std::string_view(text) : std::string_view();
}

ContentRow MakeRow(std::initializer_list<std::string_view> texts, const void* record)
{
    std::string_view cells[kMaxTextColumns];
    size_t column = 0;
    for (std::string_view text : texts) {
        if (column < kMaxTextColumns)
            cells[column++] = text;
    }
    ContentRow row;
    row.SetTexts(cells, std::string_view(), std::string_view());
    row.row_data = record;
    return row;
}

// The note body as one line for its cell: every line break a space, cut at
// the limit without splitting a UTF-8 sequence.
std::string NoteCell(const char* content)
{
    std::string cell;
    if (content == nullptr)
        return cell;
    size_t characters = 0;
    for (const char* p = content; *p != '\0'; ++p) {
        const unsigned char byte = static_cast<unsigned char>(*p);
        const bool starts_character = (byte & 0xC0) != 0x80;
        if (starts_character && ++characters > kNoteCellLimit)
            break;
        cell.push_back(byte == '\n' || byte == '\r' || byte == '\t' ? ' ' : static_cast<char>(byte));
    }
    return cell;
}

}  // namespace

std::vector<ContentRow> PictureRows(const std::vector<PictureItem>& pictures, int category)
{
    std::vector<ContentRow> rows;
    rows.reserve(pictures.size());
    for (const PictureItem& picture : pictures) {
        const std::string title = ToUtf8(picture.name);
        const std::string time = ToUtf8(picture.time);
        const std::string size = ToUtf8(SizeText(picture.size));
        const std::string path = ToUtf8(picture.path);
        const std::string_view cells[kMaxTextColumns] = {title, time, size};
        ContentRow row;
        row.SetTexts(cells, path, std::string_view());
        row.kind = category;
        row.size = picture.size;
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<ContentRow> ContactRows(const std::vector<ContactRecord*>& index)
{
    std::vector<ContentRow> rows;
    rows.reserve(index.size());
    for (const ContactRecord* contact : index) {
        if (contact == nullptr)
            continue;
        std::string_view cells[kMaxTextColumns];
        cells[kContactName] = Utf8(contact->name);
        int column = kContactPhone;
        for (const ContactValue* value = contact->values; value != nullptr && column <= kContactAddress;
             value = value->next)
            cells[column++] = Utf8(value->value);
        ContentRow row;
        row.SetTexts(cells, std::string_view(), std::string_view());
        row.row_data = contact;
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<ContentRow> ConversationRows(const ChatRecord* head)
{
    std::vector<ContentRow> rows;
    for (const ChatRecord* chat = head; chat != nullptr; chat = chat->next)
        rows.push_back(MakeRow({Utf8(chat->contact_name), Utf8(chat->title)}, chat));
    return rows;
}

std::vector<ContentRow> NoteRows(const NoteRecord* head)
{
    std::vector<ContentRow> rows;
    for (const NoteRecord* note = head; note != nullptr; note = note->next) {
        const std::string content = NoteCell(note->content);
        rows.push_back(MakeRow({Utf8(note->subject), content, Utf8(note->contentType)}, note));
    }
    return rows;
}

std::vector<ContentRow> BookmarkRows(const BookmarkNode* root)
{
    std::vector<ContentRow> rows;
    for (const BookmarkNode* bookmark : CollectBookmarks(root)) {
        const std::string folder = BookmarkFolderPath(bookmark);
        rows.push_back(MakeRow({Utf8(bookmark->name), folder, Utf8(bookmark->url)}, bookmark));
    }
    return rows;
}
