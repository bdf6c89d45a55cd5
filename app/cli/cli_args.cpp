// Parser of qff's command line; see cli_args.h for the grammar.
#include "cli_args.h"

namespace {

// Turns the argument list of qff into a CliOptions or a one-line error, and supplies the help
// texts. ParseCliArguments takes the command from the first argument, sorts the rest into options
// and operands, and only then checks the operand count, the category and the filters, because a
// filter can be judged only once the category is known. Parsing stops at the first error, which is
// returned through Fail. The constant tables of categories and options drive the lookups, and the
// category list in errors and help is built from the same rows the parser searches.
const std::vector<CliCategoryInfo> kCategories = {
    {CliCategory::kMusic, "music", CliRowShape::kMedia, false},
    {CliCategory::kMovies, "movies", CliRowShape::kMedia, false},
    {CliCategory::kTvShows, "tv-shows", CliRowShape::kMedia, false},
    {CliCategory::kPodcasts, "podcasts", CliRowShape::kMedia, false},
    {CliCategory::kAudiobooks, "audiobooks", CliRowShape::kMedia, false},
    {CliCategory::kBooks, "books", CliRowShape::kMedia, true},
    {CliCategory::kRingtones, "ringtones", CliRowShape::kMedia, false},
    {CliCategory::kPlaylists, "playlists", CliRowShape::kMedia, true},
    {CliCategory::kVoiceMemos, "voice-memos", CliRowShape::kMedia, false},
    {CliCategory::kCameraRoll, "camera-roll", CliRowShape::kPicture, false},
    {CliCategory::kPhotos, "photos", CliRowShape::kPicture, false},
    {CliCategory::kContacts, "contacts", CliRowShape::kContact, false},
    {CliCategory::kMessages, "messages", CliRowShape::kMessage, false},
    {CliCategory::kNotes, "notes", CliRowShape::kNote, false},
    {CliCategory::kBookmarks, "bookmarks", CliRowShape::kBookmark, false},
};

// Options that take a value, and the commands that accept each.
enum class Option { kDevice, kJson, kMatch, kGenre, kArtist, kAlbum, kCatalog, kPlaylist, kHelp };

// One row of kOptions; name is both what the typed text is compared with and what error messages
// print.
struct OptionInfo {
    Option option;
    const char* name;  // as typed
    bool takes_value;
};

// A new option that takes a value needs a row here and a case in FilterSlot, since the parser
// dereferences the slot without a null test. Unless CommandTakes gets a case for it too, only
// export accepts it.
const OptionInfo kOptions[] = {
    {Option::kDevice, "-d", true},         {Option::kJson, "--json", false},
    {Option::kMatch, "--match", true},     {Option::kGenre, "--genre", true},
    {Option::kArtist, "--artist", true},   {Option::kAlbum, "--album", true},
    {Option::kCatalog, "--catalog", true}, {Option::kPlaylist, "--playlist", true},
    {Option::kHelp, "--help", false},
};

bool CommandTakes(CliCommand command, Option option) {
    switch (option) {
        case Option::kHelp:
            return true;
        case Option::kJson:
            return command == CliCommand::kDevices || command == CliCommand::kInfo ||
                   command == CliCommand::kList;
        case Option::kDevice:
            return command == CliCommand::kInfo || command == CliCommand::kList ||
                   command == CliCommand::kExport || command == CliCommand::kPair;
        // The filters --match, --genre, --artist, --album, --catalog and --playlist share this
        // rule.
        default:
            return command == CliCommand::kExport;
    }
}

// Names must match exactly: no abbreviations, and a value glued to the short option ("-dABC")
// makes an unknown name.
const OptionInfo* FindOption(const std::string& name) {
    for (const OptionInfo& option : kOptions) {
        if (name == option.name) return &option;
    }
    return nullptr;
}

// Maps an option to the member of options that holds its value; the pointer is valid as long as
// options is. An optional keeps "not given" apart from "given but empty", which the duplicate test
// and CheckFilters rely on. Options without a value give null.
std::optional<std::string>* FilterSlot(CliOptions& options, Option option) {
    switch (option) {
        case Option::kDevice:
            return &options.udid;
        case Option::kMatch:
            return &options.match;
        case Option::kGenre:
            return &options.genre;
        case Option::kArtist:
            return &options.artist;
        case Option::kAlbum:
            return &options.album;
        case Option::kCatalog:
            return &options.catalog;
        case Option::kPlaylist:
            return &options.playlist;
        default:
            return nullptr;
    }
}

// An argument quoted for an error text: between single quotes, with control
// characters written as \n, \t or \xHH, so that the text stays one line and
// an argument cannot send terminal control sequences.
std::string Quoted(const std::string& argument) {
    static const char kHex[] = "0123456789abcdef";
    std::string out = "'";
    for (char c : argument) {
        // Through unsigned char, bytes from 0x80 up compare as large values instead of negative
        // ones, so UTF-8 text passes unchanged.
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (u < 0x20 || u == 0x7f) {
            out += "\\x";
            // The high half of the byte comes first: escape, 0x1b, gives 1 and 11 and is written
            // \x1b.
            out += kHex[u >> 4];
            out += kHex[u & 0x0f];
        } else {
            out += c;
        }
    }
    return out + "'";
}

// Starts from a fresh result, so options read before the error do not reach the caller.
CliParseResult Fail(const std::string& error) {
    CliParseResult result;
    result.error = error;
    return result;
}

// A filter the category has no column for is refused rather than silently
// matching nothing, so that a mistyped script fails loudly.
std::string CheckFilters(const CliOptions& options) {
    const CliCategoryInfo& info = CliCategoryOf(options.category);
    const bool media = info.shape == CliRowShape::kMedia;
    // Tests whether an option was given, not what it holds: --genre "" with contacts is refused
    // too. --match is not tested here, as it is valid for every category.
    if (!media && (options.genre || options.artist || options.album))
        return std::string("--genre, --artist and --album do not apply to ") + info.name;
    // Books have the media shape, so --catalog may be combined with --genre, --artist and --album.
    if (options.catalog && options.category != CliCategory::kBooks)
        return "--catalog applies to books only";
    if (options.playlist && options.category != CliCategory::kPlaylists)
        return "--playlist applies to playlists only";
    return std::string();
}

}  // namespace

const std::vector<CliCategoryInfo>& CliCategories() {
    return kCategories;
}

// Case-sensitive lookup; null when the name is unknown. The pointer leads into the constant table
// and stays valid while the program runs.
const CliCategoryInfo* FindCliCategory(const std::string& name) {
    for (const CliCategoryInfo& info : kCategories) {
        if (name == info.name) return &info;
    }
    return nullptr;
}

const CliCategoryInfo& CliCategoryOf(CliCategory category) {
    for (const CliCategoryInfo& info : kCategories) {
        if (info.category == category) return info;
    }
    // A reference has to be returned even for a value without a row, so the first row, music,
    // stands in. A new category therefore needs its row in kCategories, or it silently takes on
    // the name and shape of music.
    return kCategories.front();
}

std::string CliCategoryNames() {
    std::string names;
    for (const CliCategoryInfo& info : kCategories) {
        if (!names.empty()) names += ' ';
        names += info.name;
    }
    return names;
}

// These names are also what ParseCliArguments compares the first argument with, so changing one
// changes the command the person types, not just the messages.
const char* CliCommandName(CliCommand command) {
    switch (command) {
        case CliCommand::kDevices:
            return "devices";
        case CliCommand::kInfo:
            return "info";
        case CliCommand::kList:
            return "list";
        case CliCommand::kExport:
            return "export";
        case CliCommand::kPair:
            return "pair";
        default:
            return "";
    }
}

// Reads the arguments once, from left to right. On success ok is set and options is filled; on
// failure error holds the text to show.
CliParseResult ParseCliArguments(const std::vector<std::string>& arguments) {
    CliParseResult result;
    CliOptions& options = result.options;
    // Must come first, because arguments[0] is read right after it.
    if (arguments.empty()) return Fail("no command given");

    size_t next = 0;
    const std::string& first = arguments[0];
    // "-h" is understood only in this place; after a command the spelling is --help, from
    // kOptions.
    if (first == "--help" || first == "-h") {
        if (arguments.size() > 1) return Fail("--help takes no arguments");
        options.help = true;
        result.ok = true;
        return result;
    }
    if (first == "--version") {
        if (arguments.size() > 1) return Fail("--version takes no arguments");
        options.version = true;
        result.ok = true;
        return result;
    }
    // kNone is left out of the list: its name is the empty string, which an empty first argument
    // would match.
    for (CliCommand command : {CliCommand::kDevices, CliCommand::kInfo, CliCommand::kList,
                               CliCommand::kExport, CliCommand::kPair}) {
        if (first == CliCommandName(command)) options.command = command;
    }
    if (options.command == CliCommand::kNone) {
        // A leading dash suggests an option typed before the command, as in "qff -d ID list", so
        // the message states the order.
        if (!first.empty() && first[0] == '-')
            return Fail("unknown option " + Quoted(first) + " (a command comes first)");
        return Fail("unknown command " + Quoted(first));
    }
    ++next;

    std::vector<std::string> operands;
    bool options_ended = false;
    for (; next < arguments.size(); ++next) {
        const std::string& argument = arguments[next];
        // An empty argument counts as an operand, so an empty DEST gets its own message below;
        // testing empty() first also guards argument[0]. After "--" everything is an operand:
        // "export music -- -out" exports to the folder "-out". Operands and options may be mixed
        // in any order.
        if (options_ended || argument.empty() || argument[0] != '-' || argument == "-") {
            operands.push_back(argument);
            continue;
        }
        if (argument == "--") {
            options_ended = true;
            continue;
        }
        std::string name = argument;
        std::optional<std::string> inline_value;
        const size_t equals = argument.find('=');
        // Only long options take "=value", cut at the first '=': "--match=a=b" gives the value
        // "a=b". "--match=" gives an empty value, which is not the same as a missing one.
        if (argument.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            name = argument.substr(0, equals);
            inline_value = argument.substr(equals + 1);
        }
        const OptionInfo* info = FindOption(name);
        if (info == nullptr) return Fail("unknown option " + Quoted(name));
        if (!CommandTakes(options.command, info->option))
            return Fail(std::string(CliCommandName(options.command)) + " does not take " +
                        info->name);
        // Returning here skips the operand count, so "qff list --help" needs no CATEGORY. An error
        // further left has already ended the parse.
        if (info->option == Option::kHelp) {
            // "COMMAND --help" wins over whatever else is on the line.
            options.help = true;
            result.ok = true;
            return result;
        }
        if (info->option == Option::kJson) {
            if (inline_value) return Fail("--json takes no value");
            if (options.json) return Fail("--json given twice");
            options.json = true;
            continue;
        }
        std::string value;
        if (inline_value) {
            value = *inline_value;
        } else {
            if (next + 1 >= arguments.size())
                return Fail(std::string(info->name) + " needs a value");
            // The next argument is taken whatever it looks like, so "--match -x" searches for
            // "-x". Advancing next keeps the loop from reading the value again as an argument.
            value = arguments[++next];
        }
        // Never null here: --help and --json, the options without a slot, have been dealt with
        // above.
        std::optional<std::string>* slot = FilterSlot(options, info->option);
        // Goes by presence, so a second --match is refused even when the first value was empty.
        if (slot->has_value()) return Fail(std::string(info->name) + " given twice");
        // Only the device identifier must not be empty; an empty filter value is stored as given.
        if (info->option == Option::kDevice && value.empty())
            return Fail("-d needs a device identifier");
        *slot = value;
    }

    // Number of operands the command requires, no more and no fewer: CATEGORY for list, CATEGORY
    // and DEST for export, none for the others.
    size_t wanted = 0;
    switch (options.command) {
        case CliCommand::kList:
            wanted = 1;
            break;
        case CliCommand::kExport:
            wanted = 2;
            break;
        default:
            break;
    }
    if (operands.size() < wanted) {
        if (operands.empty())
            return Fail(std::string(CliCommandName(options.command)) +
                        " needs a CATEGORY (one of: " + CliCategoryNames() + ")");
        // Having one operand and still too few is possible only when two are wanted, so the text
        // can name export outright.
        return Fail("export needs a destination folder DEST");
    }
    // Names the first surplus operand: for "list music x y" wanted is 1 and the message shows 'x'.
    if (operands.size() > wanted) return Fail("unexpected argument " + Quoted(operands[wanted]));
    if (wanted >= 1) {
        const CliCategoryInfo* info = FindCliCategory(operands[0]);
        if (info == nullptr)
            return Fail("unknown category " + Quoted(operands[0]) + " (one of: " + CliCategoryNames() +
                        ")");
        options.category = info->category;
    }
    // The category has been checked by now, so with both operands wrong the person hears about the
    // category first.
    if (wanted == 2) {
        if (operands[1].empty()) return Fail("the destination folder DEST is empty");
        options.dest = operands[1];
    }
    // Runs for every command. Without filters it passes whatever the category holds, and
    // CommandTakes has already refused filters for commands other than export.
    const std::string filter_error = CheckFilters(options);
    if (!filter_error.empty()) return Fail(filter_error);
    result.ok = true;
    return result;
}

// Help for one command, or the general summary for any other value such as kNone. The option lists
// are written out by hand, so a change to kOptions or CommandTakes must be repeated here.
std::string CliUsage(CliCommand command) {
    // Built from the table, so a new category appears in the help without editing the texts.
    const std::string categories = "CATEGORY is one of:\n  " + CliCategoryNames() + "\n";
    switch (command) {
        case CliCommand::kDevices:
            return "Usage: qff devices [--json]\n"
                   "Lists the connected devices, one per line: UDID, name, type, system version\n"
                   "(tab-separated).\n"
                   "  --json   one JSON array of {udid, name, type, version}\n";
        case CliCommand::kInfo:
            return "Usage: qff info [-d UDID] [--json]\n"
                   "Shows one device: name, type, version, serial number, capacity, available,\n"
                   "the storage split (audio, video, photos, others, free) and, for a phone, the\n"
                   "media source (MediaLibrary or iTunesCDB), as key: value lines.\n"
                   "  -d UDID  the device to read (default: the first one detected)\n"
                   "  --json   one JSON object; byte counts as integers\n";
        // The pieces between the line breaks are adjacent literals joined by the compiler; the
        // category list is appended when the function runs.
        case CliCommand::kList:
            return "Usage: qff list CATEGORY [-d UDID] [--json]\n"
                   "Lists the items of a category, one per line, tab-separated. Media and "
                   "pictures:\n"
                   "title, artist, album, genre, size in bytes, duration in seconds, device path\n"
                   "(books and playlists start with the catalogue or playlist name); contacts:\n"
                   "name, phones, e-mails, addresses; messages: conversation, message count;\n"
                   "notes: title, date; bookmarks: title, address.\n"
                   "  -d UDID  the device to read (default: the first one detected)\n"
                   "  --json   one JSON array of objects\n" +
                   categories;
        // The exit statuses appear again in the general summary below; keep the two lists in step.
        case CliCommand::kExport:
            return "Usage: qff export CATEGORY DEST [-d UDID] [--match TEXT] [--genre G] [--artist "
                   "A]\n"
                   "                  [--album B] [--catalog NAME] [--playlist NAME]\n"
                   "Copies every item of a category (or those that match) into the folder DEST,\n"
                   "created when missing. Files are named after their titles; a name that is\n"
                   "taken gets \"(1)\", \"(2)\", ...: an existing file is never overwritten. "
                   "Books\n"
                   "kept as folders become EPUB files; contacts, messages, notes and bookmarks\n"
                   "become one HTML document each.\n"
                   "  -d UDID          the device (required when several are connected)\n"
                   "  --match TEXT     only items whose title, artist or album contains TEXT\n"
                   "                   (any letter case; personal data: any column)\n"
                   "  --genre G, --artist A, --album B\n"
                   "                   only items whose genre / artist / album is exactly that\n"
                   "                   (any letter case)\n"
                   "  --catalog NAME   books of one catalogue only (UserBook, PurchaseBook)\n"
                   "  --playlist NAME  tracks of one playlist only\n"
                   "Exit status: 0 all exported, 1 some items failed, 2 usage error, 3 no device\n"
                   "or the device could not be read, 130 interrupted.\n" +
                   categories;
        case CliCommand::kPair:
            return "Usage: qff pair [-d UDID]\n"
                   "Pairs this computer with a device again when the device no longer accepts\n"
                   "its pairing (it was reset, or told to forget its computers): removes the\n"
                   "refused pair record and asks the device to pair, which shows \"Trust This\n"
                   "Computer?\" on its screen. Unlock the device and tap \"Trust\"; when the\n"
                   "question was still open, run qff again once you have answered it.\n"
                   "  -d UDID  the device (default: the one whose pairing was refused, or the\n"
                   "           only one connected)\n"
                   "Exit status: 0 paired, 3 no device, or the device did not pair (waiting for\n"
                   "\"Trust\", refused, locked).\n";
        // Repeats each command's syntax in short form, so a changed option has to be updated both
        // here and in that command's own text.
        default:
            return "Usage: qff COMMAND [ARGUMENTS]\n"
                   "Reads an Apple device connected by USB and copies its content to a folder.\n"
                   "\n"
                   "Commands:\n"
                   "  qff devices [--json]\n"
                   "  qff info    [-d UDID] [--json]\n"
                   "  qff list    CATEGORY [-d UDID] [--json]\n"
                   "  qff export  CATEGORY DEST [-d UDID] [--match TEXT] [--genre G] [--artist A]\n"
                   "              [--album B] [--catalog NAME] [--playlist NAME]\n"
                   "  qff pair    [-d UDID]\n"
                   "  qff --version | --help | COMMAND --help\n"
                   "\n" +
                   categories +
                   "\nData goes to standard output, messages to standard error.\n"
                   "Exit status: 0 success, 1 some items failed, 2 usage error, 3 no device or "
                   "the\n"
                   "device could not be read, 130 interrupted.\n";
    }
}
