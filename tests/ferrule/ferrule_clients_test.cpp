// devicesim's personal-data services checked with libimobiledevice's own
// clients, independently of libferrule: the mobilesync client runs a whole
// sync of each data class, the file_relay client fetches the user-database
// archive, the notification proxy client observes and shuts down.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <libimobiledevice/file_relay.h>
#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/mobilesync.h>
#include <libimobiledevice/notification_proxy.h>

#include <map>
#include <string>
#include <vector>

#include "archive_builder.h"
#include "sim_harness.h"

namespace {

// Runs libimobiledevice's clients against one simulated handset that the whole suite shares. The
// suite setup makes the image, reads its UDID and starts the simulator, leaving the outcome in
// ok_, which SetUp checks before opening a device handle for each test. Sync and Relay carry out a
// full exchange and hand back what arrived, and the tests compare that with the known sample. The
// test of a denied relay attaches a second image to the same simulator and detaches it at the end.
class ClientsAgainstSimulator : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new simtest::TempDir();
        image_ = dir_->path() + "/sample";
        ok_ = simtest::make_sample_image(image_);
        // Leaves sim_ null, which the suite teardown can still delete harmlessly.
        if (!ok_) return;
        udid_ = simtest::lockdown_string(image_, "UniqueDeviceID");
        sim_ = new simtest::Simulator();
        ok_ = sim_->start({image_});
    }
    static void TearDownTestSuite() {
        // The simulator goes first because it serves an image inside the folder that dir_ owns.
        delete sim_;
        sim_ = nullptr;
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        // Carries a failed suite setup into each test, since udid_ and sim_ may not be set in that
        // case.
        ASSERT_TRUE(ok_) << "the simulated handset did not start";
        ASSERT_EQ(idevice_new(&device_, udid_.c_str()), IDEVICE_E_SUCCESS);
    }
    void TearDown() override {
        // The handle is null if SetUp stopped early. A test may also put another handle in
        // device_, which is then freed here.
        if (device_) idevice_free(device_);
    }

    // batch_sizes has one entry per batch in order of arrival, while entity_of merges the records
    // of all batches.
    struct SyncResult {
        std::vector<uint32_t> batch_sizes;
        std::map<std::string, std::string> entity_of;  // record id -> entity name
    };

    // One whole sync of data_class as a computer runs it.
    void Sync(const char* data_class, uint64_t version, SyncResult* out) {
        mobilesync_client_t client = nullptr;
        ASSERT_EQ(mobilesync_client_start_service(device_, &client, "ferrule-test"), MOBILESYNC_E_SUCCESS);
        // The null device anchor says that no earlier sync is known, which is why a slow sync,
        // with all records sent, is expected below.
        mobilesync_anchors_t anchors = mobilesync_anchors_new(nullptr, "2014-01-01 00:00:00 +0000");
        mobilesync_sync_type_t type;
        uint64_t device_version = 0;
        char* error = nullptr;
        EXPECT_EQ(mobilesync_start(client, data_class, anchors, version, &type, &device_version, &error),
                  MOBILESYNC_E_SUCCESS);
        free(error);
        mobilesync_anchors_free(anchors);
        EXPECT_EQ(type, MOBILESYNC_SYNC_TYPE_SLOW);
        EXPECT_EQ(device_version, version);
        EXPECT_EQ(mobilesync_get_all_records_from_device(client), MOBILESYNC_E_SUCCESS);
        uint8_t last = 0;
        // The limit of 20 batches keeps a device that never marks its last one from holding the
        // loop forever; the check of last after the loop then fails.
        for (int i = 0; i < 20 && !last; ++i) {
            plist_t entities = nullptr;
            plist_t actions = nullptr;
            ASSERT_EQ(mobilesync_receive_changes(client, &entities, &last, &actions), MOBILESYNC_E_SUCCESS);
            out->batch_sizes.push_back(plist_dict_get_size(entities));
            plist_dict_iter it = nullptr;
            plist_dict_new_iter(entities, &it);
            for (;;) {
                char* key = nullptr;
                plist_t record = nullptr;
                // The key is a fresh copy that must be freed on each round, but the record still
                // belongs to entities. A null record marks the end of the dictionary.
                plist_dict_next_item(entities, it, &key, &record);
                if (!record) break;
                char* entity = nullptr;
                // If the record has no entity name, entity stays null and an empty string is
                // stored, so the id still shows up in the result.
                plist_get_string_val(plist_dict_get_item(record, "com.apple.syncservices.RecordEntityName"), &entity);
                out->entity_of[key] = entity ? entity : "";
                free(entity);
                free(key);
            }
            free(it);
            plist_free(entities);
            plist_free(actions);
            // Each batch, the last included, is acknowledged before the next step, as the device
            // waits for this before it goes on.
            EXPECT_EQ(mobilesync_acknowledge_changes_from_device(client), MOBILESYNC_E_SUCCESS);
        }
        EXPECT_TRUE(last);
        EXPECT_EQ(mobilesync_ready_to_send_changes_from_computer(client), MOBILESYNC_E_SUCCESS)
            << "the device is ready once it has no more changes";
        EXPECT_EQ(mobilesync_finish(client), MOBILESYNC_E_SUCCESS);
        mobilesync_client_free(client);
    }

    // The whole relay stream for sources; the request's result in *result.
    std::string Relay(const char** sources, file_relay_error_t* result) {
        file_relay_client_t client = nullptr;
        // A fatal ASSERT cannot be used in a function that returns a value, so the null client is
        // handled by hand.
        EXPECT_EQ(file_relay_client_start_service(device_, &client, "ferrule-test"), FILE_RELAY_E_SUCCESS);
        if (!client) return std::string();
        idevice_connection_t connection = nullptr;
        *result = file_relay_request_sources(client, sources, &connection);
        std::string data;
        if (*result == FILE_RELAY_E_SUCCESS) {
            char buf[8192];
            for (;;) {
                uint32_t got = 0;
                idevice_error_t e = idevice_connection_receive_timeout(connection, buf, sizeof buf, &got, 10000);
                // Bytes are kept before the error is looked at, so data delivered together with an
                // error is not lost. An error, a timeout or an empty read ends the stream.
                if (got > 0) data.append(buf, got);
                if (e != IDEVICE_E_SUCCESS || got == 0) break;
            }
        }
        file_relay_client_free(client);
        return data;
    }

    static simtest::TempDir* dir_;
    static simtest::Simulator* sim_;
    static std::string image_, udid_;
    static bool ok_;
    // Opened anew for each test, unlike the static members above, which live as long as the suite.
    idevice_t device_ = nullptr;
};

simtest::TempDir* ClientsAgainstSimulator::dir_ = nullptr;
simtest::Simulator* ClientsAgainstSimulator::sim_ = nullptr;
std::string ClientsAgainstSimulator::image_;
std::string ClientsAgainstSimulator::udid_;
bool ClientsAgainstSimulator::ok_ = false;

TEST_F(ClientsAgainstSimulator, MobilesyncSendsContactsInFourBatches) {
    SyncResult r;
    Sync("com.apple.Contacts", 106, &r);
    // Fatal because the next line reads the first element, which an empty result would not have.
    ASSERT_EQ(r.batch_sizes.size(), 4u) << "people, then sub-records over three batches";
    EXPECT_EQ(r.batch_sizes[0], 8u);
    // Looking up an id that never arrived yields an empty string, so a missing record shows as a
    // plain mismatch.
    EXPECT_EQ(r.entity_of["1"], "com.apple.contacts.Contact");
    EXPECT_EQ(r.entity_of["p1"], "com.apple.contacts.Phone Number");
    EXPECT_EQ(r.entity_of["a6"], "com.apple.contacts.Street Address");
}

TEST_F(ClientsAgainstSimulator, MobilesyncSendsNotesAndBookmarksInOneBatch) {
    SyncResult notes;
    Sync("com.apple.Notes", 102, &notes);
    // The braces make a vector with one element of value 3, not three elements: one batch holding
    // three notes.
    EXPECT_EQ(notes.batch_sizes, std::vector<uint32_t>{3});
    SyncResult bookmarks;
    Sync("com.apple.Bookmarks", 102, &bookmarks);
    EXPECT_EQ(bookmarks.batch_sizes, std::vector<uint32_t>{8});
    EXPECT_EQ(bookmarks.entity_of["b1"], "com.apple.bookmarks.Folder");
}

TEST_F(ClientsAgainstSimulator, MobilesyncRefusesAnUnknownDataClass) {
    mobilesync_client_t client = nullptr;
    ASSERT_EQ(mobilesync_client_start_service(device_, &client, "ferrule-test"), MOBILESYNC_E_SUCCESS);
    mobilesync_anchors_t anchors = mobilesync_anchors_new(nullptr, "now");
    char* error = nullptr;
    // A refused sync was never opened, so the test frees the client without the finish call that
    // Sync makes.
    EXPECT_EQ(mobilesync_start(client, "com.apple.Calendars", anchors, 107, nullptr, nullptr, &error),
              MOBILESYNC_E_SYNC_REFUSED);
    free(error);
    mobilesync_anchors_free(anchors);
    mobilesync_client_free(client);
}

TEST_F(ClientsAgainstSimulator, FileRelayStreamsTheUserDatabases) {
    const char* sources[] = {"UserDatabases", nullptr};
    file_relay_error_t result;
    std::string data = Relay(sources, &result);
    ASSERT_EQ(result, FILE_RELAY_E_SUCCESS);
    ASSERT_GT(data.size(), 2u);
    // These two bytes are the gzip signature; the size check above makes sure both exist.
    EXPECT_EQ(static_cast<unsigned char>(data[0]), 0x1f);
    EXPECT_EQ(static_cast<unsigned char>(data[1]), 0x8b);

    struct archive* a = archive_read_new();
    // Only gzip and cpio are enabled, so a stream in another format would give no entries.
    archive_read_support_filter_gzip(a);
    archive_read_support_format_cpio(a);
    ASSERT_EQ(archive_read_open_memory(a, data.data(), data.size()), ARCHIVE_OK);
    std::map<std::string, la_int64_t> files;
    struct archive_entry* e = nullptr;
    // Only regular files are recorded, and their sizes come from the entry headers; the contents
    // are not compared.
    while (archive_read_next_header(a, &e) == ARCHIVE_OK)
        if (archive_entry_filetype(e) == AE_IFREG) files[archive_entry_pathname(e)] = archive_entry_size(e);
    archive_read_free(a);
    // Checked before the lookup below, which would otherwise add the missing path with size 0.
    ASSERT_EQ(files.count("var/mobile/Library/SMS/sms.db"), 1u);
    EXPECT_EQ(files["var/mobile/Library/SMS/sms.db"],
              static_cast<la_int64_t>(
                  ferrule_test::ReadFile(image_ + "/personal/UserDatabases/var/mobile/Library/SMS/sms.db").size()));
}

TEST_F(ClientsAgainstSimulator, FileRelayRejectsUnknownSources) {
    // One valid name beside an unknown one shows that a single bad source refuses the whole
    // request.
    const char* sources[] = {"UserDatabases", "Bogus", nullptr};
    file_relay_error_t result;
    Relay(sources, &result);
    EXPECT_EQ(result, FILE_RELAY_E_INVALID_SOURCE);
}

TEST_F(ClientsAgainstSimulator, FileRelayDeniedLikeNewerSystems) {
    // Works on a copy so that the denial switch does not reach the image the other tests use.
    std::string image = dir_->path() + "/denied";
    ASSERT_EQ(std::system(("cp -a '" + image_ + "' '" + image + "'").c_str()), 0);
    // The copy needs its own UDID, since the simulator already serves the original and idevice_new
    // picks a device by it.
    const std::string udid = "c0000000000000000000000000000000000000c1";
    plist_t s = plist_new_string(udid.c_str());
    ASSERT_TRUE(simtest::set_lockdown_value(image, "UniqueDeviceID", s));
    plist_free(s);
    plist_t b = plist_new_dict();
    plist_dict_set_item(b, "FileRelayDenied", plist_new_bool(1));
    ASSERT_TRUE(simtest::write_behaviour(image, b));
    plist_free(b);
    // Matches only the start of the answer, so text after "ok" is accepted; the detach below must
    // answer exactly "ok".
    ASSERT_EQ(sim_->control("attach " + image).rfind("ok", 0), 0u);
    idevice_t denied = nullptr;
    ASSERT_EQ(idevice_new(&denied, udid.c_str()), IDEVICE_E_SUCCESS);
    // The old handle is freed only once the new one is open, so device_ stays valid for TearDown
    // if the opening fails.
    idevice_free(device_);
    device_ = denied;
    const char* sources[] = {"UserDatabases", nullptr};
    file_relay_error_t result;
    Relay(sources, &result);
    EXPECT_EQ(result, FILE_RELAY_E_PERMISSION_DENIED);
    // Leaves the shared simulator with its first device only, as the other tests expect.
    EXPECT_EQ(sim_->control("detach " + udid), "ok");
}

TEST_F(ClientsAgainstSimulator, NotificationProxyObservesAndShutsDown) {
    np_client_t np = nullptr;
    ASSERT_EQ(np_client_start_service(device_, &np, "ferrule-test"), NP_E_SUCCESS);
    // Only the registration is tested; no notification is posted or awaited.
    EXPECT_EQ(np_observe_notification(np, "com.apple.itunes-client.syncCancelRequest"), NP_E_SUCCESS);
    EXPECT_EQ(np_client_free(np), NP_E_SUCCESS) << "Shutdown is answered with ProxyDeath";
}

}  // namespace
