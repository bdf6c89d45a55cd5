// Devices coming and going: the control socket attaches and detaches
// images, libimobiledevice's event subscription sees it, several devices
// are served at once, and a detach ends the device's live connections.
#include "sim_fixture.h"

#include <usbmuxd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace simtest {
namespace {

// An upper bound for a missing event; a wait ends as soon as the event is there, so passing runs
// do not spend this time.
constexpr auto kEventTimeout = std::chrono::seconds(15);

// Collects idevice events for one subscription.
class EventLog {
public:
    // Static because the C API takes a plain function pointer; the log comes back through
    // user_data. The library calls this from its own listener thread, so the list is touched under
    // the mutex.
    static void callback(const idevice_event_t* event, void* user_data) {
        auto* log = static_cast<EventLog*>(user_data);
        std::lock_guard<std::mutex> lock(log->mutex_);
        // The UDID is copied because the event belongs to the library. A null one becomes an empty
        // string, since building a std::string from null is undefined.
        log->events_.push_back({event->event, event->udid ? event->udid : ""});
        log->cv_.notify_all();
    }

    // Waits until an event of this kind for udid has arrived.
    bool wait_for(idevice_event_type type, const std::string& udid) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate is tested before the first wait and scans the whole history, so an event
        // that came before this call counts too. The lock is released while waiting, which lets
        // callback append. On timeout the last test of the predicate is returned, false if nothing
        // matched.
        return cv_.wait_for(lock, kEventTimeout, [&] {
            for (const auto& e : events_) {
                if (e.first == type && e.second == udid) return true;
            }
            return false;
        });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    // Entries are never removed, so a second wait for the same kind and UDID is satisfied by the
    // old event. Detecting a repeated attach would need a count or a new log.
    std::vector<std::pair<idevice_event_type, std::string>> events_;
};

class Events : public SimFixture {
protected:
    // A second image: the sample under another UDID.
    std::string second_image(const char* udid) {
        std::string dir = dir_.path() + "/second";
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and does
        // not compile in a function that returns a string.
        EXPECT_TRUE(copy_image(image_, dir));
        PlistPtr value(plist_new_string(udid));
        // The copy needs its own UDID: attaching an image whose UDID is already present is
        // answered with an error.
        EXPECT_TRUE(set_lockdown_value(dir, "UniqueDeviceID", value.get()));
        return dir;
    }

    std::vector<std::string> device_list() {
        char** list = nullptr;
        int count = 0;
        std::vector<std::string> out;
        // A failed call gives an empty vector, which the caller's size check then reports. The
        // strings are copied before the library's list is freed.
        if (idevice_get_device_list(&list, &count) == IDEVICE_E_SUCCESS) {
            for (int i = 0; i < count; i++) out.push_back(list[i]);
            idevice_device_list_free(list);
        }
        return out;
    }
};

const char kSecondUdid[] = "0123456789abcdef0123456789abcdef01234567";

TEST_F(Events, ControlSocketAttachAndDetachReachTheEventSubscription) {
    start();
    // Set before subscribing, because the listener thread that the subscription starts consults
    // it. It has an effect on Linux builds of libusbmuxd with inotify support.
    libusbmuxd_set_use_inotify(0);
    EventLog log;
    // The library keeps the address of log until the unsubscribe at the end, so log must outlive
    // the subscription. The checks in between are EXPECTs, not ASSERTs, so that a failure still
    // reaches that call.
    ASSERT_EQ(idevice_event_subscribe(&EventLog::callback, &log), IDEVICE_E_SUCCESS);
    EXPECT_TRUE(log.wait_for(IDEVICE_DEVICE_ADD, udid_)) << "devices present at subscription are announced";

    std::string second = second_image(kSecondUdid);
    // The reply to attach names the UDID found in the image, which shows that the changed value
    // was read from the copy.
    EXPECT_EQ(sim_.control("attach " + second), std::string("ok ") + kSecondUdid);
    EXPECT_TRUE(log.wait_for(IDEVICE_DEVICE_ADD, kSecondUdid));
    EXPECT_EQ(sim_.control("list"), "ok " + udid_ + " " + kSecondUdid);

    EXPECT_EQ(sim_.control("detach " + udid_), "ok");
    EXPECT_TRUE(log.wait_for(IDEVICE_DEVICE_REMOVE, udid_));
    EXPECT_EQ(sim_.control("list"), std::string("ok ") + kSecondUdid);
    idevice_event_unsubscribe();
}

TEST_F(Events, ControlCommandsAnswerErrorsOnOneLine) {
    start();
    EXPECT_EQ(sim_.control("detach 0000"), "error no such device: 0000");
    // rfind with position 0 can match only at the start, so this is a prefix test: the reply must
    // begin with "error " while the reason stays open.
    EXPECT_EQ(sim_.control("attach " + dir_.path() + "/missing").rfind("error ", 0), 0u);
    EXPECT_EQ(sim_.control("attach " + image_), "error device already attached: " + udid_);
    EXPECT_EQ(sim_.control("frobnicate").rfind("error unknown command", 0), 0u);
}

TEST_F(Events, TwoDevicesAreServedAtOnce) {
    std::string second = second_image(kSecondUdid);
    // Calls the simulator directly, since two images are passed. The checks below expect the
    // devices in the order given here.
    ASSERT_TRUE(sim_.start({image_, second}));
    auto ids = device_list();
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids[0], udid_);
    EXPECT_EQ(ids[1], kSecondUdid);

    DevicePtr first = open_device();
    idevice_t raw = nullptr;
    ASSERT_EQ(idevice_new(&raw, kSecondUdid), IDEVICE_E_SUCCESS);
    DevicePtr other(raw);
    // The AFC clients are declared after their devices and so are destroyed before them, in
    // reverse order of declaration.
    AfcPtr a = open_afc(first.get());
    AfcPtr b = open_afc(other.get());
    ASSERT_TRUE(a && b);
    put_file(a.get(), "/Downloads/who", "first");
    // Both writes come before either read. If the devices shared storage, the first read would
    // return "second".
    put_file(b.get(), "/Downloads/who", "second");
    EXPECT_EQ(get_file(a.get(), "/Downloads/who"), "first");
    EXPECT_EQ(get_file(b.get(), "/Downloads/who"), "second");

    // Locks belong to one device: the same path on the other is free.
    uint64_t ha = 0, hb = 0;
    ASSERT_EQ(afc_file_open(a.get(), "/com.apple.itunes.lock_sync", AFC_FOPEN_RW, &ha), AFC_E_SUCCESS);
    ASSERT_EQ(afc_file_open(b.get(), "/com.apple.itunes.lock_sync", AFC_FOPEN_RW, &hb), AFC_E_SUCCESS);
    EXPECT_EQ(afc_file_lock(a.get(), ha, AFC_LOCK_EX), AFC_E_SUCCESS);
    EXPECT_EQ(afc_file_lock(b.get(), hb, AFC_LOCK_EX), AFC_E_SUCCESS);
}

TEST_F(Events, DetachEndsLiveServiceConnections) {
    start();
    DevicePtr dev = open_device();
    AfcPtr afc = open_afc(dev.get());
    ASSERT_TRUE(afc);
    char** list = nullptr;
    // A listing that works before the detach shows the connection was good, so the failure
    // afterwards can be put down to the detach.
    ASSERT_EQ(afc_read_directory(afc.get(), "/", &list), AFC_E_SUCCESS);
    afc_dictionary_free(list);

    ASSERT_EQ(sim_.control("detach " + udid_), "ok");
    // Cleared because the old list has been freed; otherwise the conditional free below could
    // release it twice.
    list = nullptr;
    EXPECT_NE(afc_read_directory(afc.get(), "/", &list), AFC_E_SUCCESS);
    if (list) afc_dictionary_free(list);
    idevice_t gone = nullptr;
    EXPECT_EQ(idevice_new(&gone, udid_.c_str()), IDEVICE_E_NO_DEVICE);

    // Attached again, the device serves new connections.
    ASSERT_EQ(sim_.control("attach " + image_), "ok " + udid_);
    DevicePtr again = open_device();
    AfcPtr fresh = open_afc(again.get());
    ASSERT_TRUE(fresh);
    list = nullptr;
    EXPECT_EQ(afc_read_directory(fresh.get(), "/", &list), AFC_E_SUCCESS);
    if (list) afc_dictionary_free(list);
}

TEST_F(Events, ManyClientsAreServedConcurrently) {
    start();
    constexpr int kClients = 8;
    std::vector<std::thread> threads;
    // Ints rather than bools: vector<bool> packs its elements into shared words, so threads
    // writing neighbouring slots would race.
    std::vector<int> ok(kClients, 0);
    for (int t = 0; t < kClients; t++) {
        // t is captured by value because the loop goes on changing it; the rest is shared by
        // reference. An early return leaves ok[t] at 0, which the main thread reports as that
        // client's failure.
        threads.emplace_back([&, t] {
            idevice_t raw = nullptr;
            if (idevice_new(&raw, udid_.c_str()) != IDEVICE_E_SUCCESS) return;
            DevicePtr dev(raw);
            afc_client_t afc = nullptr;
            if (afc_client_start_service(dev.get(), &afc, "devicesim-test") != AFC_E_SUCCESS) return;
            AfcPtr client(afc);
            std::string path = "/Downloads/client" + std::to_string(t);
            // Length and letter differ by client: client 0 writes 100000 times 'a', client 7
            // writes 100007 times 'h'. Data mixed up between connections therefore fails the
            // comparison.
            std::string content(100000 + t, static_cast<char>('a' + t));
            uint64_t h = 0;
            if (afc_file_open(afc, path.c_str(), AFC_FOPEN_WR, &h) != AFC_E_SUCCESS) return;
            uint32_t written = 0;
            if (afc_file_write(afc, h, content.data(), static_cast<uint32_t>(content.size()), &written) !=
                AFC_E_SUCCESS) {
                return;
            }
            // The write left the position at the end of the file. AFC_FOPEN_WR also permits
            // reading, so the same handle can read the data back from the start.
            afc_file_seek(afc, h, 0, SEEK_SET);
            std::string back(content.size(), '\0');
            uint32_t got = 0, total = 0;
            // One read may return less than asked, so the loop continues at the offset reached. An
            // error or a read of zero bytes ends it early, and total then falls short of the
            // content size.
            while (total < back.size() &&
                   afc_file_read(afc, h, &back[total], static_cast<uint32_t>(back.size() - total), &got) ==
                       AFC_E_SUCCESS &&
                   got > 0) {
                total += got;
            }
            afc_file_close(afc, h);
            ok[t] = total == content.size() && back == content;
        });
    }
    // Joining first makes the results visible to this thread and keeps the captured locals alive
    // while the clients use them.
    for (auto& th : threads) th.join();
    for (int t = 0; t < kClients; t++) EXPECT_TRUE(ok[t]) << "client " << t;
}

TEST_F(Events, StopRemovesTheSockets) {
    start();
    // The paths are kept from before the stop, to look for the same files afterwards.
    std::string socket = sim_.socket_path();
    std::string control = sim_.control_path();
    EXPECT_EQ(access(socket.c_str(), F_OK), 0);
    sim_.stop();
    EXPECT_NE(access(socket.c_str(), F_OK), 0);
    EXPECT_NE(access(control.c_str(), F_OK), 0);
}

}  // namespace
}  // namespace simtest
