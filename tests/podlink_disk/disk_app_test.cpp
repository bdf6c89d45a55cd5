// A mounted iPod in the program's device model: detection lists it after
// the simulated handset and reads its lists, and the export engine copies
// its music into files named after the titles, byte for byte, without
// writing anything to the iPod.
#include "app_test_support.h"
#include "disk_test_support.h"

#include "detect_thread.h"
#include "export_engine.h"
#include "export_records.h"

#include <filesystem>

namespace {

namespace fs = std::filesystem;

TEST(DiskModeInTheProgram, DetectionListsTheIpodAfterTheHandsetAndExportsItsMusic)
{
    if (apptest::Sim() == nullptr)
        GTEST_SKIP() << "devicesim did not start with the sample device";
    simtest::TempDir base, out;
    const std::string ipod = base.path() + "/Eleanor iPod";
    const disktest::IpodLayout layout = disktest::sample_ipod();
    ASSERT_TRUE(disktest::write_ipod(ipod, layout));
    const std::string before = disktest::tree_fingerprint(ipod);

    disktest::MountTable table(false);  // the simulator's handset stays visible
    table.set({ipod});
    apptest::EventRecorder recorder;
    apptest::Detect(recorder);
    const std::vector<DeviceSlotRef> slots = GetDeviceSlots();
    ASSERT_EQ(slots.size(), 2u);
    EXPECT_EQ(slots[0]->type, "uuid");
    const DeviceSlotRef drive = slots[1];
    EXPECT_EQ(drive->type, "path");
    EXPECT_EQ(drive->id, wxString::FromUTF8(ipod.c_str()));
    EXPECT_EQ(drive->name, wxString::FromUTF8("Eleanor's iPod"));
    EXPECT_EQ(MediaListCount(drive->music), 6);
    EXPECT_EQ(MediaListCount(drive->movies), 1);
    EXPECT_EQ(MediaListCount(drive->podcasts), 2);
    ASSERT_NE(drive->playlists, nullptr);
    EXPECT_EQ(plist_array_get_size(drive->playlists), 3u);
    EXPECT_EQ(drive->photos, nullptr);
    EXPECT_EQ(drive->voice_memos, nullptr);

    ExportCatalogInfo* job = MakeMediaListJob(kMusicExportCategory, drive->music);
    ASSERT_NE(job, nullptr);
    job->target_folder = wxString::FromUTF8(out.path().c_str());
    job->device = drive;
    job->control = std::make_shared<ExportJob>();
    job->progress_dialog = std::make_shared<ExportProgress>();
    RunDeviceExport(job);
    const ExportOutcome outcome = job->progress_dialog->GetOutcome();
    delete job;

    // "Escape" names a file outside the iPod: refused, so it fails.
    EXPECT_EQ(outcome.exported, 5);
    EXPECT_EQ(outcome.failed, 1);
    ASSERT_EQ(outcome.failed_titles.size(), 1u);
    EXPECT_EQ(outcome.failed_titles[0], "Escape");
    const std::string unicode_title = layout.tracks[12].title;
    EXPECT_EQ(apptest::ListFolder(out.path()),
              (std::vector<std::string>{"Clip of the Day.m4v", "Harbor Song.mp3", "Loud Book.M4B",
                                        "Night Drive.m4a", unicode_title + ".mp3"}));
    EXPECT_EQ(apptest::ReadFile(out.path() + "/Harbor Song.mp3"), disktest::track_content(0, 200000));
    EXPECT_EQ(apptest::ReadFile(out.path() + "/Night Drive.m4a"), disktest::track_content(1, 65535));
    EXPECT_EQ(apptest::ReadFile(out.path() + "/Clip of the Day.m4v"), disktest::track_content(2, 70000));
    EXPECT_EQ(apptest::ReadFile(out.path() + "/Loud Book.M4B"), disktest::track_content(8, 7000));
    EXPECT_EQ(apptest::ReadFile(out.path() + "/" + unicode_title + ".mp3"), disktest::track_content(12, 1500));
    EXPECT_FALSE(fs::exists(base.path() + "/outside"));
    EXPECT_EQ(disktest::tree_fingerprint(ipod), before);

    ReleaseAllSlots();
}

}  // namespace
