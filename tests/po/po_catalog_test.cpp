// The catalogue checker on fixtures that show each fault, then the shipped
// catalogues: complete, current with the sources, accepted by msgfmt.
#include "po_catalog.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Feeds small catalogue texts through the parser and the checker, then does the same with the
// catalogues that ship. The fixtures are put together in memory: a header, a template and a
// complete translation that must pass, which the fault cases spoil by one text replacement apiece
// before they look for the expected report. The shipped files are found through the QFF_ macros,
// compared with a fresh template and also given to msgfmt in a child process.
const char kHeader[] =
    "msgid \"\"\n"
    "msgstr \"\"\n"
    "\"Language: de\\n\"\n"
    "\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
    "\"Plural-Forms: nplurals=2; plural=(n != 1);\\n\"\n\n";

const char kTemplate[] =
    "msgid \"\"\n"
    "msgstr \"\"\n"
    "\"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
    "msgid \"Quit\"\n"
    "msgstr \"\"\n\n"
    "#, c-format\n"
    "msgid \"Exporting %d of %d items\"\n"
    "msgstr \"\"\n\n"
    "msgctxt \"menu\"\n"
    "msgid \"Help\"\n"
    "msgstr \"\"\n\n"
    "#, c-format\n"
    "msgid \"%d file\"\n"
    "msgid_plural \"%d files\"\n"
    "msgstr[0] \"\"\n"
    "msgstr[1] \"\"\n";

// Has no header, since Check puts kHeader in front. The fault cases search this text literally, so
// a change of wording here must be made there too. The obsolete entry at the end shows that such
// entries are not reported as stale.
const char kComplete[] =
    "msgid \"Quit\"\n"
    "msgstr \"Beenden\"\n\n"
    "#, c-format\n"
    "msgid \"Exporting %d of %d items\"\n"
    "msgstr \"Exportiere %d von %d Elementen\"\n\n"
    "msgctxt \"menu\"\n"
    "msgid \"Help\"\n"
    "msgstr \"Hilfe\"\n\n"
    "#, c-format\n"
    "msgid \"%d file\"\n"
    "msgid_plural \"%d files\"\n"
    "msgstr[0] \"%d Datei\"\n"
    "msgstr[1] \"%d Dateien\"\n\n"
    "#~ msgid \"Gone\"\n"
    "#~ msgstr \"Weg\"\n";

std::vector<std::string> Check(const std::string& catalog)
{
    return CheckCatalog(ParsePo(kTemplate), ParsePo(kHeader + catalog), "de");
}

std::string Lines(const std::vector<std::string>& problems)
{
    std::string out;
    for (const std::string& p : problems)
        out += "  " + p + "\n";
    return out;
}

bool Mentions(const std::vector<std::string>& problems, const std::string& what)
{
    for (const std::string& p : problems) {
        if (p.find(what) != std::string::npos)
            return true;
    }
    return false;
}

// Replaces the first occurrence and returns the text unchanged when there is none, so a caller has
// to check that the edit took place.
std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// Seven entries are expected: the header, four current ones, the obsolete one and the one appended
// here, whose empty msgid line is filled by continuation lines.
TEST(PoCheckerTest, ParsesContextsPluralsContinuationsAndObsoleteEntries)
{
    const PoFile file = ParsePo(std::string(kHeader) + kComplete +
                                "\nmsgid \"\"\n\"two \"\n\"lines\\n\"\nmsgstr \"\"\n\"zwei \\\"Zeilen\\\"\\n\"\n");
    ASSERT_TRUE(file.errors.empty()) << Lines(file.errors);
    ASSERT_EQ(file.entries.size(), 7u);
    EXPECT_EQ(file.HeaderField("Language"), "de");
    EXPECT_EQ(file.entries[2].id, "Exporting %d of %d items");
    EXPECT_TRUE(file.entries[2].HasFlag("c-format"));
    EXPECT_TRUE(file.entries[3].has_context);
    EXPECT_EQ(file.entries[3].context, "menu");
    EXPECT_EQ(file.entries[3].id, "Help");
    EXPECT_TRUE(file.entries[4].has_plural);
    EXPECT_EQ(file.entries[4].strs, (std::vector<std::string>{"%d Datei", "%d Dateien"}));
    EXPECT_TRUE(file.entries[5].obsolete);
    EXPECT_EQ(file.entries[6].id, "two lines\n");
    EXPECT_EQ(file.entries[6].strs[0], "zwei \"Zeilen\"\n");
}

TEST(PoCheckerTest, MalformedLinesAreReportedNotSkipped)
{
    const PoFile file = ParsePo("msgid \"a\"\nmsgstr \"b\n\"dangling\nmsgid \"c\"\n");
    EXPECT_GE(file.errors.size(), 2u) << Lines(file.errors);
}

TEST(PoCheckerTest, CompleteCatalogueHasNoProblems)
{
    EXPECT_TRUE(Check(kComplete).empty()) << Lines(Check(kComplete));
}

// One fault: from is replaced by to in kComplete, and reported must occur in some problem line.
// name becomes part of the test's name, so it must be unique and hold no blanks.
struct FaultCase {
    const char* name;
    const char* from;
    const char* to;
    const char* reported;
};

class PoCheckerFaultTest : public testing::TestWithParam<FaultCase> {};

TEST_P(PoCheckerFaultTest, FaultIsReported)
{
    const FaultCase& c = GetParam();
    const std::string catalog = Replaced(kComplete, c.from, c.to);
    ASSERT_NE(catalog, kComplete) << "the fixture edit did not apply";
    EXPECT_TRUE(Mentions(Check(catalog), c.reported)) << Lines(Check(catalog));
}

// A fault may cause several reports, and the case names one of them. ContextLost leaves "Help"
// under a key without context, so the entry with context "menu" is missing and the plain one is
// stale. PlaceholderTypeChanged gives the list d s against d d.
INSTANTIATE_TEST_SUITE_P(
    Faults, PoCheckerFaultTest,
    testing::Values(
        FaultCase{"MissingString", "msgid \"Quit\"\nmsgstr \"Beenden\"\n", "", "missing: \"Quit\""},
        FaultCase{"EmptyTranslation", "msgstr \"Beenden\"", "msgstr \"\"", "empty: \"Quit\""},
        FaultCase{"EmptyPluralForm", "msgstr[1] \"%d Dateien\"", "msgstr[1] \"\"", "empty: \"%d file\""},
        FaultCase{"FuzzyEntry", "msgid \"Quit\"", "#, fuzzy\nmsgid \"Quit\"", "fuzzy: \"Quit\""},
        FaultCase{"FuzzyFormatEntry", "#, c-format\nmsgid \"Exporting", "#, fuzzy, c-format\nmsgid \"Exporting",
                  "fuzzy: \"Exporting"},
        FaultCase{"PlaceholderDropped", "Exportiere %d von %d Elementen", "Exportiere %d Elemente",
                  "placeholders differ"},
        FaultCase{"PlaceholderTypeChanged", "Exportiere %d von %d Elementen", "Exportiere %d von %s Elementen",
                  "placeholders differ"},
        FaultCase{"PlaceholderInvented", "msgstr \"Beenden\"", "msgstr \"Beenden %s\"", "placeholders differ"},
        FaultCase{"PlaceholderBroken", "Exportiere %d von %d", "Exportiere %d von %y", "malformed placeholder"},
        FaultCase{"ContextLost", "msgctxt \"menu\"\n", "", "missing: \"Help\" in context \"menu\""},
        FaultCase{"StaleEntry", "#~ msgid \"Gone\"\n#~ msgstr \"Weg\"", "msgid \"Gone\"\nmsgstr \"Weg\"",
                  "stale (not in the template): \"Gone\""}),
    [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST(PoCheckerTest, HeaderMustNameTheLanguageAndUtf8)
{
    const std::string header = Replaced(Replaced(kHeader, "Language: de", "Language: fr"), "UTF-8", "ISO-8859-1");
    const auto problems = CheckCatalog(ParsePo(kTemplate), ParsePo(header + kComplete), "de");
    EXPECT_TRUE(Mentions(problems, "Language is \"fr\"")) << Lines(problems);
    EXPECT_TRUE(Mentions(problems, "charset")) << Lines(problems);
}

TEST(PoCheckerTest, FormatArgumentsFollowPrintf)
{
    // The expected lists hold normalised tokens: %i is listed as d and %x as u. An invalid text
    // still lists the arguments that were understood, as "%1$d and %d" does with one d.
    struct Case {
        const char* text;
        std::vector<std::string> arguments;
        bool valid;
    } cases[] = {
        {"no placeholders", {}, true},
        {"100%% sure", {}, true},
        {"%d of %d, %s", {"d", "d", "s"}, true},
        {"%.2fGB %5lu %-3i %x", {"f", "lu", "d", "u"}, true},
        {"%*d", {"*", "d"}, true},
        {"%2$s then %1$d", {"d", "s"}, true},
        {"%2$s only", {"s"}, false},
        {"up 50%", {}, false},
        {"50% off", {"u"}, true},  // "% o" is a conversion with the blank flag
        {"%1$d and %d", {"d"}, false},
    };
    for (const Case& c : cases) {
        bool valid = true;
        EXPECT_EQ(FormatArguments(c.text, &valid), c.arguments) << c.text;
        EXPECT_EQ(valid, c.valid) << c.text;
    }
}

// The source "%s has %d" gives s, d. In the translation %2$d goes to position 2 and %1$s to
// position 1, so its list is s, d as well.
TEST(PoCheckerTest, ReorderedPositionalPlaceholdersMatch)
{
    const char source[] = "msgid \"\"\nmsgstr \"\"\n\n#, c-format\nmsgid \"%s has %d\"\nmsgstr \"\"\n";
    const std::string translated =
        std::string(kHeader) + "#, c-format\nmsgid \"%s has %d\"\nmsgstr \"%2$d hat %1$s\"\n";
    const auto problems = CheckCatalog(ParsePo(source), ParsePo(translated), "de");
    EXPECT_TRUE(problems.empty()) << Lines(problems);
}

std::vector<std::string> Languages()
{
    std::vector<std::string> out;
    // Items are taken between commas without trimming, and each serves as file name, header
    // language and test name, so the list must hold no blanks.
    std::istringstream list(QFF_CATALOG_LANGUAGES);
    std::string language;
    while (std::getline(list, language, ','))
        out.push_back(language);
    return out;
}

TEST(ShippedTemplateTest, MatchesTheStringsOfTheSources)
{
    const PoFile fresh = ReadPoFile(QFF_FRESH_POT);
    const PoFile shipped = ReadPoFile(std::string(QFF_PO_DIR) + "/language.pot");
    ASSERT_TRUE(fresh.errors.empty()) << Lines(fresh.errors);
    ASSERT_TRUE(shipped.errors.empty()) << Lines(shipped.errors);
    // The header alone is one entry, so more than one means that at least one message was
    // extracted; two templates without messages would otherwise agree.
    ASSERT_GT(fresh.entries.size(), 1u);
    const auto [only_sources, only_shipped] = CompareTemplates(fresh, shipped);
    EXPECT_TRUE(only_sources.empty() && only_shipped.empty())
        << "po/language.pot is out of date; refresh it with `cmake --build build --target pot`\n"
        << "in the sources only:\n"
        << Lines(only_sources) << "in po/language.pot only:\n"
        << Lines(only_shipped);
}

class ShippedCatalogTest : public testing::TestWithParam<std::string> {};

// Checks against the fresh template, so a new source text shows up here even if language.pot was
// not refreshed.
TEST_P(ShippedCatalogTest, TranslatesEveryStringOfTheSources)
{
    const PoFile fresh = ReadPoFile(QFF_FRESH_POT);
    const PoFile catalog = ReadPoFile(std::string(QFF_PO_DIR) + "/" + GetParam() + ".po");
    const auto problems = CheckCatalog(fresh, catalog, GetParam());
    EXPECT_TRUE(problems.empty()) << "po/" << GetParam() << ".po:\n" << Lines(problems);
}

TEST_P(ShippedCatalogTest, PassesMsgfmtChecks)
{
    // 2>&1 is needed because popen hands over standard output alone, while msgfmt writes its
    // messages to standard error. The compiled catalogue is discarded.
    const std::string command = std::string("'") + QFF_MSGFMT + "' --check-format --check-header --check-domain -o /dev/null '" +
                                QFF_PO_DIR + "/" + GetParam() + ".po' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[512];
    size_t n;
    // Reads to the end before pclose, which waits for the child; a child blocked on a full pipe
    // would not finish.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    const int status = ::pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    // Warnings can leave the exit status at 0, so the output must be empty too.
    EXPECT_EQ(output, "") << "msgfmt warns";
}

INSTANTIATE_TEST_SUITE_P(Catalogs, ShippedCatalogTest, testing::ValuesIn(Languages()),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
