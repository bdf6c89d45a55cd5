// Rows of the picture lists and of the personal-data lists (contacts,
// conversations, notes, Safari bookmarks) for ContentListCtrl. No window
// code: rows are built from the device slot's lists and records.
//
// Ownership: the rows copy every text they show (as UTF-8). `row_data` of a
// personal-data row points to its record, which belongs to the device slot;
// whoever shows the rows keeps the slot (DeviceSlotRef) alive. GUI thread.
#pragma once

#include "content_rows.h"
#include "picture_items.h"

#include "ferrule.h"

#include <vector>

// Text columns of each list after its check and type columns.
enum PictureTextColumn { kPictureTitle = 0, kPictureTime = 1, kPictureSize = 2 };
enum ContactTextColumn { kContactName = 0, kContactPhone = 1, kContactEmail = 2, kContactAddress = 3 };
enum ConversationTextColumn { kConversationName = 0, kConversationPhone = 1 };
enum NoteTextColumn { kNoteTitle = 0, kNoteContent = 1, kNoteContentType = 2 };
enum BookmarkTextColumn { kBookmarkTitle = 0, kBookmarkFolder = 1, kBookmarkUrl = 2 };

// Longest text a note's Content cell shows (characters of UTF-8, cut at a
// character boundary); the whole note is exported.
constexpr size_t kNoteCellLimit = 1024;

// One row per picture, in order: "Title" = its name, "Time" = its time text
// unchanged, "Size" = the size text; the row's path and size are the
// picture's, its kind `category` (12 camera roll, 13 photos).
std::vector<ContentRow> PictureRows(const std::vector<PictureItem>& pictures, int category);

// One row per contact, in the order of `index` (the slot's contacts sorted by
// name): "Name", then the values of its three value nodes in node order
// (phone, email, address). A null contact is skipped.
std::vector<ContentRow> ContactRows(const std::vector<ContactRecord*>& index);

// One row per conversation, following `next`: "Name" = contact_name, "Phone"
// = title (the other party's handle); null texts give empty cells.
std::vector<ContentRow> ConversationRows(const ChatRecord* head);

// One row per note, following `next`: "Title" = subject, "Content" = the body
// as stored (HTML shows as its source) on one line, its line breaks shown as
// spaces, at most kNoteCellLimit characters; "ContentType" = contentType.
std::vector<ContentRow> NoteRows(const NoteRecord* head);

// One row per bookmark of the tree at any depth (CollectBookmarks), in tree
// order: "Title" = name, "Folder" = BookmarkFolderPath, "Url" = url. Folders
// have no row of their own.
std::vector<ContentRow> BookmarkRows(const BookmarkNode* root);
