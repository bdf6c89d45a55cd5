// Command line of qff: the commands, the category names and the options,
// parsed into one CliOptions value. This file knows nothing of devices or of
// the toolkit (plain std::string in and out), so that the parser can be
// tested and fuzzed on its own.
//
//   qff devices [--json]
//   qff info    [-d UDID] [--json]
//   qff list    CATEGORY [-d UDID] [--json]
//   qff export  CATEGORY DEST [-d UDID] [--match TEXT] [--genre G] [--artist A]
//               [--album B] [--catalog NAME] [--playlist NAME]
//   qff pair    [-d UDID]
//   qff --version | --help | COMMAND --help
//
// Options may come before, between or after the operands; "--NAME=VALUE"
// equals "--NAME VALUE"; "--" ends the options (for a DEST that begins with
// '-'). An option given twice, an option the command does not take, or a
// filter the category has no column for is a usage error.
#pragma once

#include <optional>
#include <string>
#include <vector>

enum class CliCommand {
    kNone,  // no command word (only --help / --version)
    kDevices,
    kInfo,
    kList,
    kExport,
    kPair,  // pairs a device again whose pair record it refused
};

// The categories, in the order of the window's navigation tree.
enum class CliCategory {
    kMusic,
    kMovies,
    kTvShows,
    kPodcasts,
    kAudiobooks,
    kBooks,
    kRingtones,
    kPlaylists,
    kVoiceMemos,
    kCameraRoll,
    kPhotos,
    kContacts,
    kMessages,
    kNotes,
    kBookmarks,
};

// What a category's rows look like, which decides the columns of `list`,
// the filters that apply and which export path handles it.
enum class CliRowShape {
    kMedia,     // title, artist, album, genre, size, duration, path
    kPicture,   // same columns; artist, album, genre and duration stay empty
    kContact,   // name, phones, e-mails, addresses
    kMessage,   // conversation title, message count
    kNote,      // title, date
    kBookmark,  // title, address
};

struct CliCategoryInfo {
    CliCategory category;
    const char* name;  // as typed on the command line
    CliRowShape shape;
    // Rows carry a catalogue (books) or playlist name as first column.
    bool grouped;
};

// Every category, in table order. The returned array is static.
const std::vector<CliCategoryInfo>& CliCategories();
// The entry of `name` (exact, lower case), or null.
const CliCategoryInfo* FindCliCategory(const std::string& name);
// The entry of `category` (never null).
const CliCategoryInfo& CliCategoryOf(CliCategory category);
// "music movies ... bookmarks", blank-separated, for messages.
std::string CliCategoryNames();

struct CliOptions {
    CliCommand command = CliCommand::kNone;
    bool help = false;     // --help (alone, or after a command)
    bool version = false;  // --version
    bool json = false;
    CliCategory category = CliCategory::kMusic;  // list and export
    std::string dest;                            // export
    std::optional<std::string> udid;             // -d
    std::optional<std::string> match;
    std::optional<std::string> genre;
    std::optional<std::string> artist;
    std::optional<std::string> album;
    std::optional<std::string> catalog;
    std::optional<std::string> playlist;
};

struct CliParseResult {
    bool ok = false;
    CliOptions options;
    std::string error;  // one line without the program name when !ok
};

// Parses the arguments after the program name. Never throws; any input
// gives either options or an error text.
CliParseResult ParseCliArguments(const std::vector<std::string>& arguments);

// The help text of one command, or of the program for kNone; ends with a
// line feed.
std::string CliUsage(CliCommand command);

// Name of a command as typed ("devices", ...); "" for kNone.
const char* CliCommandName(CliCommand command);
