// The record behind a handset's table. Its PodDeviceOps is the first member
// of a larger record that also keeps the table's parse of the music
// database (iTunesCDB with Locations.itdb, as connect() copied them): the
// first list that needs it parses the copy, every later list of the table
// shares that parse, and connect() or close_device() lets it go. One
// detection thus parses the database once for its nine media lists instead
// of once per list.
//
// Lists may run on several threads at once: the parse is made under the
// record's lock and handed out as a shared, read-only value, so a list that
// still reads it keeps it alive after a reconnect has dropped it.
#pragma once

#include "media_database.h"
#include "podlink.h"

#include <memory>

namespace podlink {

// A read-only parse shared by the lists of one table; null when the device
// has no database or it does not parse.
using SharedMediaDatabase = std::shared_ptr<const Itdb_iTunesDB>;

// A new handset table: header fields zero, slots not yet filled. Null when
// memory runs out. Released with free_afc_table() only.
PodDeviceOps* new_afc_table();

// Releases a table made by new_afc_table() (the header's strings and index
// are freed by the caller before). Null is ignored.
void free_afc_table(PodDeviceOps* ops);

// The table's parse of its cached music database, made on the first call
// after connect(). ops must come from new_afc_table().
SharedMediaDatabase table_media_database(const PodDeviceOps* ops);

// Drops the table's parse; the next list parses the copies again. connect()
// calls it before it replaces them.
void forget_table_parse(PodDeviceOps* ops);

}  // namespace podlink
