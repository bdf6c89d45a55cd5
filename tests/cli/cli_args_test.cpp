// qff's command line: what parses, into what, and what is refused.
#include "cli_args.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// Splits at white space, with no quoting except that the word '' stands for an empty argument:
// "info -d ''" gives three words, the last one empty. An empty line gives no words, and an
// argument containing a space has to be passed as a list instead.
std::vector<std::string> Split(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    std::string word;
    while (in >> word) words.push_back(word == "''" ? std::string() : word);
    return words;
}

struct Refused {
    const char* line;
    // Searched for anywhere in the message, so the text around it can change without touching the
    // table.
    const char* error_part;  // a piece of the expected message
};

// Turns each table row into a test of its own, so one failing line does not hide the others.
class RefusedArguments : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusedArguments, AreUsageErrorsWithAMessage) {
    const CliParseResult result = ParseCliArguments(Split(GetParam().line));
    EXPECT_FALSE(result.ok) << GetParam().line;
    EXPECT_NE(result.error.find(GetParam().error_part), std::string::npos)
        << GetParam().line << " gave: " << result.error;
}

// Some rows fix the order of the checks: "--json=1" on export is refused because export lacks the
// option, while "--json=yes" on list is refused for its value. A missing value and an empty one
// after -d have different messages, and "list Music" shows that category names are case-sensitive.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedArguments,
    ::testing::Values(
        Refused{"", "no command"}, Refused{"copy music /tmp", "unknown command 'copy'"},
        Refused{"--frobnicate", "unknown option"}, Refused{"list", "needs a CATEGORY"},
        Refused{"list songs", "unknown category 'songs'"},
        Refused{"list Music", "unknown category"}, Refused{"export music", "needs a destination"},
        Refused{"export", "needs a CATEGORY"},
        Refused{"export music /tmp extra", "unexpected argument 'extra'"},
        Refused{"devices extra", "unexpected argument"}, Refused{"info -d", "-d needs a value"},
        Refused{"info -d ''", "-d needs a device identifier"},
        Refused{"info -d a -d b", "-d given twice"},
        Refused{"devices -d abc", "devices does not take -d"},
        Refused{"export music /tmp --json", "export does not take --json"},
        Refused{"list music --match x", "list does not take --match"},
        Refused{"export contacts /tmp --genre Rock", "do not apply to contacts"},
        Refused{"export camera-roll /tmp --artist A", "do not apply to camera-roll"},
        Refused{"export music /tmp --catalog UserBook", "--catalog applies to books only"},
        Refused{"export books /tmp --playlist P", "--playlist applies to playlists only"},
        Refused{"export music /tmp --match a --match b", "--match given twice"},
        Refused{"export music /tmp --json=1", "export does not take --json"},
        Refused{"list music --json=yes", "--json takes no value"},
        Refused{"list music --unknown", "unknown option '--unknown'"},
        Refused{"--version extra", "--version takes no arguments"},
        Refused{"pair music", "unexpected argument 'music'"},
        Refused{"pair --json", "pair does not take --json"},
        Refused{"pair -d", "-d needs a value"}));

TEST(CliArgs, PairTakesAnOptionalDevice) {
    CliParseResult result = ParseCliArguments({"pair"});
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.options.command, CliCommand::kPair);
    // Without -d the identifier is unset, not empty, so the two cases stay apart.
    EXPECT_FALSE(result.options.udid);
    result = ParseCliArguments({"pair", "-d", "3f1c9a7e52d04b86a0e1c7f4d29b5e6a8c0d1f23"});
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.options.udid.value_or(""), "3f1c9a7e52d04b86a0e1c7f4d29b5e6a8c0d1f23");
    EXPECT_NE(CliUsage(CliCommand::kNone).find("qff pair    [-d UDID]"), std::string::npos);
}

// An argument quoted in an error keeps the error on one line and carries no
// control character to the terminal.
TEST(CliArgs, QuotedArgumentsInErrorsAreOneLineWithoutControlCharacters) {
    // One case for each place where an argument is quoted back: the command, the category, a
    // surplus argument and an option.
    const std::vector<std::vector<std::string>> cases = {
        {"co\npy"}, {"list", "so\x1b[2Jngs"}, {"export", "music", "/tmp", "ex\ttra"}, {"list", "--a\rb"}};
    // Matched to `cases` by position. Newline and tab get their short escapes, other control
    // characters two hex digits: a carriage return becomes \x0d.
    const char* expected[] = {"'co\\npy'", "'so\\x1b[2Jngs'", "'ex\\ttra'", "'--a\\x0db'"};
    for (size_t i = 0; i < cases.size(); ++i) {
        const CliParseResult result = ParseCliArguments(cases[i]);
        ASSERT_FALSE(result.ok);
        EXPECT_NE(result.error.find(expected[i]), std::string::npos) << result.error;
        // Without the cast, a byte of 0x80 or above would be negative where char is signed, and
        // would wrongly count as below 0x20.
        for (char c : result.error)
            EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << result.error;
    }
}

TEST(CliArgs, ExportTakesEveryFilterInAnyOrder) {
    // Options stand before, between and after the two plain words, which must still be read as
    // category and destination. Both ways of giving a value appear, "--match sea" and
    // "--genre=Rock". The category is books because --catalog is refused for others.
    const CliParseResult result = ParseCliArguments(
        {"export", "--match", "sea", "books", "-d", "UDID1", "/tmp/out", "--genre=Rock", "--artist",
         "A", "--album", "B", "--catalog", "UserBook"});
    ASSERT_TRUE(result.ok) << result.error;
    const CliOptions& o = result.options;
    EXPECT_EQ(o.command, CliCommand::kExport);
    EXPECT_EQ(o.category, CliCategory::kBooks);
    EXPECT_EQ(o.dest, "/tmp/out");
    EXPECT_EQ(o.udid.value_or(""), "UDID1");
    EXPECT_EQ(o.match.value_or(""), "sea");
    EXPECT_EQ(o.genre.value_or(""), "Rock");
    EXPECT_EQ(o.artist.value_or(""), "A");
    EXPECT_EQ(o.album.value_or(""), "B");
    EXPECT_EQ(o.catalog.value_or(""), "UserBook");
    // --playlist was not given and must stay unset; on a books export it would be refused.
    EXPECT_FALSE(o.playlist.has_value());
    EXPECT_FALSE(o.json);
}

TEST(CliArgs, DoubleDashLetsADestinationBeginWithADash) {
    // After the double dash "-out" is a plain word and becomes the destination; before it, a
    // leading dash marks an option.
    const CliParseResult result = ParseCliArguments({"export", "music", "--", "-out"});
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.options.dest, "-out");
}

TEST(CliArgs, AnEmptyMatchIsKeptAndMatchesEverything) {
    const CliParseResult result = ParseCliArguments({"export", "notes", "/tmp", "--match="});
    ASSERT_TRUE(result.ok) << result.error;
    // The fallback "unset" tells an empty value that was given from a missing one. An empty
    // --match is legal, unlike an empty -d.
    EXPECT_EQ(result.options.match.value_or("unset"), "");
}

TEST(CliArgs, HelpAndVersion) {
    for (const char* help : {"--help", "-h"}) {
        CliParseResult result = ParseCliArguments({help});
        ASSERT_TRUE(result.ok);
        EXPECT_TRUE(result.options.help);
        // With no command before it, help is the general one; kNone is also what CliUsage takes
        // for the general text.
        EXPECT_EQ(result.options.command, CliCommand::kNone);
    }
    CliParseResult version = ParseCliArguments({"--version"});
    ASSERT_TRUE(version.ok);
    EXPECT_TRUE(version.options.version);

    // A command's --help wins over whatever is wrong on the rest of the line.
    CliParseResult command_help = ParseCliArguments({"export", "nonsense", "--help"});
    // "nonsense" is no category and the destination is missing, yet parsing succeeds. The command
    // is kept, so that its own help can be shown.
    ASSERT_TRUE(command_help.ok) << command_help.error;
    EXPECT_TRUE(command_help.options.help);
    EXPECT_EQ(command_help.options.command, CliCommand::kExport);
}

TEST(CliArgs, ListAndInfoAndDevicesTakeJson) {
    // The flag is accepted before or after the other words. In "list --json music" it must not
    // take "music" as its value, or the category would be missing.
    for (const auto& line :
         {Split("devices --json"), Split("info --json -d X"), Split("list --json music")}) {
        const CliParseResult result = ParseCliArguments(line);
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_TRUE(result.options.json);
    }
}

TEST(CliArgs, EveryCategoryNameParsesToItsEntry) {
    const std::string names = CliCategoryNames();
    // Compared as a whole, order and single spaces included, so a new or moved category has to be
    // entered here too.
    EXPECT_EQ(names,
              "music movies tv-shows podcasts audiobooks books ringtones playlists voice-memos "
              "camera-roll "
              "photos contacts messages notes bookmarks");
    for (const CliCategoryInfo& info : CliCategories()) {
        const CliParseResult result = ParseCliArguments({"list", info.name});
        ASSERT_TRUE(result.ok) << info.name;
        EXPECT_EQ(result.options.category, info.category);
        // Compares addresses, not contents: the lookup must return the very entry of the table
        // that CliCategories() hands out, not a copy.
        EXPECT_EQ(&CliCategoryOf(info.category), &info);
    }
}

TEST(CliArgs, UsageTextsNameTheirCommand) {
    EXPECT_NE(CliUsage(CliCommand::kNone).find("qff export  CATEGORY DEST"), std::string::npos);
    for (CliCommand command :
         {CliCommand::kDevices, CliCommand::kInfo, CliCommand::kList, CliCommand::kExport,
          CliCommand::kPair}) {
        const std::string usage = CliUsage(command);
        // rfind with position 0 can match only at the start, so this checks that the text begins
        // with the usage line of its command.
        EXPECT_EQ(usage.rfind(std::string("Usage: qff ") + CliCommandName(command), 0), 0u)
            << usage;
        EXPECT_EQ(usage.back(), '\n');
    }
}

}  // namespace
