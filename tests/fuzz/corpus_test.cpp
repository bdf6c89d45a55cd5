// Feeds the kept fuzz inputs and the seed corpora through the fuzz entries.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_entries.h"

namespace {

namespace fs = std::filesystem;

// Replays stored input files through the fuzz functions as ordinary tests. Each name in this table
// is also the name of a folder under the corpus root and the seed root, and it becomes the test's
// suffix. A fuzz function reports broken rules through a handler that collects them in a global
// list, which the test empties before each file and turns into failures after it. A separate test
// walks the folders the other way and looks each one up in the table.
const qff_fuzz::FuzzEntry kEntries[] = {
    {"plist_value", qff_fuzz::FuzzPlistValue},
    {"device_link", qff_fuzz::FuzzDeviceLink},
    {"relay_archive", qff_fuzz::FuzzRelayArchive},
    {"messages_database", qff_fuzz::FuzzMessagesDatabase},
    {"device_plist", qff_fuzz::FuzzDevicePlist},
    {"music_database", qff_fuzz::FuzzMusicDatabase},
    {"music_locations", qff_fuzz::FuzzMusicLocations},
    {"photo_database", qff_fuzz::FuzzPhotoDatabase},
    {"book_catalogue", qff_fuzz::FuzzBookCatalogue},
    {"voice_memo_manifest", qff_fuzz::FuzzVoiceMemoManifest},
    {"recordings_database", qff_fuzz::FuzzRecordingsDatabase},
    {"store_purchases", qff_fuzz::FuzzStorePurchases},
    {"face_file", qff_fuzz::FuzzFaceFile},
    {"option_cfg", qff_fuzz::FuzzOptionCfg},
    {"update_document", qff_fuzz::FuzzUpdateDocument},
    {"html_sanitizer", qff_fuzz::FuzzHtmlSanitizer},
    {"qff_args", qff_fuzz::FuzzQffArgs},
};

// Global because the handler is a plain function without a context argument.
std::vector<std::string> g_failures;

// Only collects, so the test can report the reasons while its trace still names the input file.
void RecordFailure(const char* target, const std::string& reason)
{
    g_failures.push_back(std::string(target) + ": " + reason);
}

// Takes regular files directly in the folder, leaving out subfolders and names starting with a
// dot. A missing folder gives an empty list. Sorting matters because directory order is
// unspecified and runs should be repeatable.
std::vector<fs::path> FilesBelow(const fs::path& folder)
{
    std::vector<fs::path> files;
    std::error_code error;
    if (!fs::is_directory(folder, error))
        return files;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().filename().string()[0] != '.')
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

class FuzzCorpus : public ::testing::TestWithParam<qff_fuzz::FuzzEntry> {
protected:
    // The handler is installed only while a test runs and taken out afterwards.
    void SetUp() override { qff_fuzz::SetFailHandler(RecordFailure); }
    void TearDown() override { qff_fuzz::SetFailHandler(nullptr); }
};

TEST_P(FuzzCorpus, EveryKeptInputAndSeedRunsClean)
{
    const qff_fuzz::FuzzEntry& entry = GetParam();
    std::vector<fs::path> files = FilesBelow(fs::path(QFF_CORPUS_DIR) / entry.name);
    const std::vector<fs::path> seeds = FilesBelow(fs::path(QFF_SEED_DIR) / entry.name);
    // Kept inputs may be absent, but a target without seeds fails, as it would otherwise pass
    // without running anything.
    ASSERT_FALSE(seeds.empty()) << "no seeds for " << entry.name;
    files.insert(files.end(), seeds.begin(), seeds.end());
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.string());
        std::ifstream in(file, std::ios::binary);
        ASSERT_TRUE(in) << "cannot read " << file;
        // The extra brackets keep this from being read as a function declaration.
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Without this, reasons from one file would be reported again for the next.
        g_failures.clear();
        EXPECT_EQ(entry.run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
        for (const std::string& failure : g_failures)
            ADD_FAILURE() << failure;
    }
}

// Every folder of kept inputs belongs to a target (a misspelt folder would
// silently test nothing).
TEST(FuzzCorpusFolders, EveryFolderNamesATarget)
{
    for (const fs::path& root : {fs::path(QFF_CORPUS_DIR), fs::path(QFF_SEED_DIR)}) {
        std::error_code error;
        // A root that does not exist is passed over, since there is nothing in it to check.
        if (!fs::is_directory(root, error))
            continue;
        for (const auto& folder : fs::directory_iterator(root)) {
            if (!folder.is_directory())
                continue;
            bool known = false;
            for (const auto& entry : kEntries)
                known = known || folder.path().filename() == entry.name;
            EXPECT_TRUE(known) << folder.path() << " names no fuzz target";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzCorpus, ::testing::ValuesIn(kEntries),
                         [](const ::testing::TestParamInfo<qff_fuzz::FuzzEntry>& info) {
                             // GoogleTest accepts only letters, digits and underscores here, so
                             // table names must keep to them and be unique.
                             return std::string(info.param.name);
                         });

}  // namespace
