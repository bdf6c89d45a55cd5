// The detection worker: builds new device slots off the table, then swaps
// them in.
#include "detect_thread.h"

#include "app_events.h"
#include "language.h"
#include "paths.h"
#include "text_util.h"

#include <wx/intl.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace {

// Builds new device slots on the calling thread and swaps them into the shared table at the end.
// RunDeviceDetection lists the devices, sends each one through InitDevice, fills the slot's plist
// lists through the device's function table and then lets ReadPersonalData add contacts, messages,
// notes and bookmarks. A shared JobControl is checked between steps, and a cancelled run drops its
// slots. DoDetectDevice wraps one run in a thread and keeps its control in running_detection,
// guarded by running_mutex, where the three functions at the end find it.
constexpr int kStepCount = 16;

// Indexed by step - 1, so the order must follow the SendProgress calls: step 1 after the device
// information, 2 to 12 for the entries of kLists, 13 to 16 in ReadPersonalData. wxTRANSLATE only
// marks the text for the catalogue; the lookup happens when the progress is sent.
const char* const kStepLabels[kStepCount] = {
    wxTRANSLATE("Init Device"), wxTRANSLATE("Music"), wxTRANSLATE("Movies"), wxTRANSLATE("TV Shows"),
    wxTRANSLATE("Podcast"), wxTRANSLATE("Audiobooks"), wxTRANSLATE("Books"), wxTRANSLATE("Ringtones"),
    wxTRANSLATE("Playlists"), wxTRANSLATE("Voice Memos"), wxTRANSLATE("Camera Roll"), wxTRANSLATE("Photos"),
    wxTRANSLATE("Contact"), wxTRANSLATE("Message"), wxTRANSLATE("Note"), wxTRANSLATE("Bookmark"),
};

// `step` counts from 1 to kStepCount; 0 would read in front of the label array.
void SendProgress(wxEvtHandler* handler, const DeviceSlot& slot, int step)
{
    if (handler == nullptr)
        return;
    wxCommandEvent event(EVT_STATUS_UPDATE, 0);
    // Integer division rounds down: step 1 gives 100 / 16 = 6, step 13 gives 1300 / 16 = 81, and
    // step 16 gives exactly 100.
    event.SetInt(step * 100 / kStepCount);
    event.SetString(slot.name + " (" + TranslateOnWorker(kStepLabels[step - 1]) + ")");
    // QueueEvent takes ownership of a heap event, so a clone is queued; the local one ends with
    // this function.
    handler->QueueEvent(event.Clone());
}

// A string member of a plist dictionary (UTF-8), or empty.
std::string DictString(plist_t dict, const char* key)
{
    if (dict == nullptr || plist_get_node_type(dict) != PLIST_DICT)
        return std::string();
    // The item still belongs to the dictionary and must not be freed here.
    plist_t node = plist_dict_get_item(dict, key);
    if (node == nullptr || plist_get_node_type(node) != PLIST_STRING)
        return std::string();
    // plist_get_string_val hands out an allocated copy, which has to be released once its text is
    // in `value`.
    char* text = nullptr;
    plist_get_string_val(node, &text);
    std::string value = text ? text : "";
    PodFreePlistString(text);
    return value;
}

// `entry` selects one function pointer of the table, so the same null checks serve the device
// information and each media list. A missing table or entry gives null, which the slot keeps as an
// absent list. The caller owns the returned plist; stored in a slot, it is freed by the slot's
// destructor.
plist_t CallList(PodDeviceOps* ops, plist_t (*PodDeviceOps::*entry)(PodDeviceOps*))
{
    if (ops == nullptr || ops->*entry == nullptr)
        return nullptr;
    return (ops->*entry)(ops);
}

// Without a control the run cannot be cancelled, so null counts as not cancelled.
bool Cancelled(const JobControlRef& control)
{
    return control && control->IsCancelled();
}

// True when the device behind `ops` still answers a question about its root
// (the table answers with empty values when the device is gone).
bool DeviceAnswers(PodDeviceOps* ops)
{
    if (ops == nullptr || ops->get_file_info == nullptr)
        return false;
    FileInfo root = ops->get_file_info(ops, "/");
    const bool answers = root != nullptr && root[POD_FILE_INFO_TYPE] != nullptr;
    PodFreeFileInfo(root);
    return answers;
}

// The detection in progress, if any (one run at a time).
std::mutex running_mutex;
JobControlRef running_detection;

// Contacts are read first because read_messages is given the contact list. A reader that is
// missing still sends its progress step, so the percentage reaches 100 anyway. After a cancel the
// remaining fields keep their initial values, and the caller discards the slot.
void ReadPersonalData(DeviceSlot& slot, wxEvtHandler* progress, const JobControlRef& control)
{
    FerruleService* service = GetFerruleService();
    const std::string id = ToUtf8(slot.id);

    slot.contact_index.clear();
    int count = 0;
    if (service != nullptr && service->read_contacts != nullptr)
        slot.contacts = service->read_contacts(nullptr, id.c_str(), &count);
    // The index borrows the records of the linked list; slot.contacts stays their owner, so the
    // index must not be used after that list is freed.
    for (ContactRecord* record = slot.contacts; record != nullptr; record = record->next)
        slot.contact_index.push_back(record);
    // Orders by the bytes of the name, not by language rules: "Zoe" comes before "anna" because
    // 'Z' is 90 and 'a' is 97. A null name sorts like an empty one, to the front, and records with
    // equal names stay in list order.
    std::stable_sort(slot.contact_index.begin(), slot.contact_index.end(),
                     [](const ContactRecord* a, const ContactRecord* b) {
                         // strcmp compares as unsigned char.
                         return std::strcmp(a->name ? a->name : "", b->name ? b->name : "") < 0;
                     });
    slot.contact_count = count;
    SendProgress(progress, slot, 13);
    if (Cancelled(control))
        return;

    // `count` is reused for each kind; without the reset a missing message reader would leave the
    // number of contacts as the message count.
    count = 0;
    if (service != nullptr && service->read_messages != nullptr)
        slot.messages = service->read_messages(nullptr, id.c_str(), &count, slot.contacts);
    slot.message_count = count;
    SendProgress(progress, slot, 14);
    if (Cancelled(control))
        return;

    count = 0;
    if (service != nullptr && service->read_notes != nullptr)
        slot.notes = service->read_notes(nullptr, id.c_str(), &count);
    slot.note_count = count;
    SendProgress(progress, slot, 15);
    if (Cancelled(control))
        return;

    count = 0;
    if (service != nullptr && service->read_bookmarks != nullptr)
        slot.bookmarks = service->read_bookmarks(nullptr, id.c_str(), &count);
    slot.bookmark_count = count;
    SendProgress(progress, slot, 16);
}

}  // namespace

// InitDevice recursively deletes the folder named by this identifier, so neither '.' nor '/' may
// pass: ".." or "a/b" would lead to another directory. The empty string is refused because it
// would name the user data folder itself.
bool IsSafeDeviceFolderName(const wxString& id)
{
    if (id.empty())
        return false;
    for (wxUniChar c : id) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '-';
        if (!ok)
            return false;
    }
    return true;
}

// Only joins the two parts; check the identifier with IsSafeDeviceFolderName before creating or
// deleting anything there.
wxString DeviceFolder(const wxString& id)
{
    return GetUserDataFolder() + "/" + id;
}

int InitDevice(DeviceSlot& slot, wxString& status_text, bool pair_again)
{
    // A "path" slot gets no work folder and no connect call; it counts as ready at once.
    if (slot.type == "path") {
        slot.connect_result = POD_CONNECT_READY;
        return POD_CONNECT_READY;
    }

    // This value stands when the identifier is refused or the table or its connect entry is
    // missing.
    int result = POD_CONNECT_FAILED;
    PodDeviceOps* ops = slot.Ops();
    if (IsSafeDeviceFolderName(slot.id) && ops != nullptr && ops->connect != nullptr) {
        // The identifier was checked above, so this folder lies directly
        // inside the user data folder; remove_all does not follow links.
        const wxString folder = DeviceFolder(slot.id);
        // With an error_code, remove_all reports problems without throwing; a folder that does not
        // exist yet is no error.
        std::error_code ec;
        std::filesystem::remove_all(std::filesystem::u8path(ToUtf8(folder)), ec);
        // Private: the caches hold copies of the person's databases.
        ::mkdir(folder.utf8_str(), 0700);
        ::mkdir((folder + "/database").utf8_str(), 0700);
        std::printf("......Init dir: %s\n", static_cast<const char*>(folder.utf8_str()));
        std::fflush(stdout);
        // Starting from ready lets the connect below run when no pairing was asked for. After a
        // pairing attempt its result takes this place, so a failed one skips the connect and is
        // itself reported.
        result = POD_CONNECT_READY;
        if (pair_again)
            result = ops->pair_again != nullptr ? ops->pair_again(ops) : POD_CONNECT_FAILED;
        if (result == POD_CONNECT_READY)
            result = ops->connect(ops, ToUtf8(folder).c_str());
    }
    // Codes not named here become POD_CONNECT_FAILED, so the slot and the finished event carry
    // only results that ConnectFailureText can tell apart or treat as the general failure.
    switch (result) {
    case POD_CONNECT_READY:
    case POD_CONNECT_NO_DEVICE:
    case POD_CONNECT_PASSCODE_LOCKED:
    case POD_CONNECT_TRUST_PENDING:
    case POD_CONNECT_TRUST_DENIED:
    case POD_CONNECT_NO_USBMUXD:
    case POD_CONNECT_PAIRING_REFUSED:
        break;
    default:
        result = POD_CONNECT_FAILED;
        break;
    }
    slot.connect_result = result;
    if (result == POD_CONNECT_READY)
        return POD_CONNECT_READY;
    // The text is shared by all devices of a run, so the message of the first failure is kept and
    // later ones do not replace it.
    if (status_text.empty())
        status_text = ConnectFailureText(result);
    slot.opened = false;
    return result;
}

wxString ConnectFailureText(int result)
{
    switch (result) {
    case POD_CONNECT_READY:
        return wxString();
    case POD_CONNECT_NO_DEVICE:
        return TranslateOnWorker("No device detected, try to connect it.");
    case POD_CONNECT_PASSCODE_LOCKED:
        return TranslateOnWorker("Device is protected by passcode,unlock it first.");
    case POD_CONNECT_TRUST_PENDING:
        return TranslateOnWorker("Unlock the phone and tap \"Trust\" on its screen, then press Refresh.");
    case POD_CONNECT_TRUST_DENIED:
        return TranslateOnWorker(
            "The phone does not trust this computer: unplug it, plug it in again, tap \"Trust\" and press Refresh.");
    case POD_CONNECT_NO_USBMUXD:
        return TranslateOnWorker(
            "Connect the phone by USB; if it still does not appear, install and start usbmuxd, then press Refresh.");
    case POD_CONNECT_PAIRING_REFUSED:
        return TranslateOnWorker(
            "The phone no longer accepts this computer's pairing: pair it again and tap \"Trust\" on the phone.");
    default:
        return TranslateOnWorker("Device connect failed.");
    }
}

wxString PairAgainQuestion()
{
    return TranslateOnWorker(
        "The phone no longer accepts this computer's pairing. Pair again now? Then tap \"Trust\" on the phone.");
}

bool RunDeviceDetection(wxEvtHandler* progress, const JobControlRef& control,
                        const std::vector<std::string>& pair_again)
{
    std::printf("Entry DoDetectDevice::Entry()\n");
    std::fflush(stdout);
    {
        // Both counters move on before any device is opened, so a run that is cancelled later has
        // raised them too. Taking the lock makes the increment wait for whoever holds it.
        wxMutexLocker lock(camera_roll_generation_lock);
        ++camera_roll_generation;
    }
    {
        wxMutexLocker lock(photo_generation_lock);
        ++photo_generation;
    }

    wxString status_text;
    int status_result = POD_CONNECT_READY;
    std::vector<DeviceSlotRef> slots;
    PodDeviceService* service = GetPodService();
    plist_t list = nullptr;
    if (service != nullptr && service->list_devices != nullptr)
        list = service->list_devices();
    uint32_t listed = 0;
    if (list != nullptr && plist_get_node_type(list) == PLIST_ARRAY)
        listed = plist_array_get_size(list);
    // Anything but an array counts as empty. The cap matches the one in PublishDeviceSlots, so no
    // device is opened and read only to be cut off there.
    const int count = static_cast<int>(std::min<uint32_t>(listed, kMaxDeviceSlots));

    for (int i = 0; i < count && !Cancelled(control); ++i) {
        auto slot = std::make_shared<DeviceSlot>();
        // Added before the connect, so a device that fails keeps its place in the table, with the
        // reason in connect_result.
        slots.push_back(slot);
        plist_t entry = plist_array_get_item(list, static_cast<uint32_t>(i));
        const std::string type = DictString(entry, "type");
        const std::string value = DictString(entry, "value");
        std::printf("id_str: %s\ntype_str: %s\n", value.c_str(), type.c_str());
        std::fflush(stdout);
        slot->id = WxFromUtf8(value.c_str());
        slot->type = WxFromUtf8(type.c_str());
        // `service` needs no null check here: without it the list is null, the count is 0 and the
        // loop does not run.
        slot->ops = service->open_device ? service->open_device(value.c_str(), type.c_str()) : nullptr;
        slot->opened = true;

        // Compared as the raw UTF-8 value from the list, so `pair_again` must hold the identifiers
        // in exactly that form.
        const bool pair = std::find(pair_again.begin(), pair_again.end(), value) != pair_again.end();
        const int result = InitDevice(*slot, status_text, pair);
        if (result != POD_CONNECT_READY) {
            // Goes with status_text: the code of the first failed connect is kept while the loop
            // goes on to the other devices.
            if (status_result == POD_CONNECT_READY)
                status_result = result;
            continue;
        }

        PodDeviceOps* ops = slot->Ops();
        slot->info = CallList(ops, &PodDeviceOps::get_device_info);
        const std::string name = DictString(slot->info, "DeviceName");
        // Must be set before the first SendProgress, which puts the name into the progress text.
        slot->name = name.empty() ? TranslateOnWorker("Unknown Device") : WxFromUtf8(name.c_str());
        SendProgress(progress, *slot, 1);

        // Pairs the slot field that receives a list with the table entry that delivers it.
        struct ListStep {
            plist_t DeviceSlot::*field;
            plist_t (*PodDeviceOps::*entry)(PodDeviceOps*);
        };
        // The order decides the step numbers: music is step 2 and photos step 12. Moving or adding
        // a row means changing kStepLabels, kStepCount and the fixed numbers in ReadPersonalData
        // as well.
        static const ListStep kLists[] = {
            {&DeviceSlot::music, &PodDeviceOps::list_music},
            {&DeviceSlot::movies, &PodDeviceOps::list_movies},
            {&DeviceSlot::tv_shows, &PodDeviceOps::list_tv_shows},
            {&DeviceSlot::podcasts, &PodDeviceOps::list_podcasts},
            {&DeviceSlot::audiobooks, &PodDeviceOps::list_audiobooks},
            {&DeviceSlot::books, &PodDeviceOps::list_books},
            {&DeviceSlot::ringtones, &PodDeviceOps::list_ringtones},
            {&DeviceSlot::playlists, &PodDeviceOps::list_playlists},
            {&DeviceSlot::voice_memos, &PodDeviceOps::list_voice_memos},
            {&DeviceSlot::camera_roll, &PodDeviceOps::list_camera_roll},
            {&DeviceSlot::photos, &PodDeviceOps::list_photos},
        };
        int step = 2;
        for (const ListStep& list_step : kLists) {
            // The check comes before each call, so a cancel takes effect only when the list being
            // read has returned.
            if (Cancelled(control))
                break;
            (*slot).*(list_step.field) = CallList(ops, list_step.entry);
            SendProgress(progress, *slot, step++);
        }
        if (!Cancelled(control))
            ReadPersonalData(*slot, progress, control);
        // A device unplugged while it was read leaves lists that look
        // complete and are not: it is reported as gone instead of shown.
        if (!Cancelled(control) && slot->type == "uuid" && !DeviceAnswers(ops)) {
            slot->opened = false;
            slot->connect_result = POD_CONNECT_NO_DEVICE;
            if (status_text.empty())
                status_text = ConnectFailureText(POD_CONNECT_NO_DEVICE);
        }
    }
    // Frees the entries along with the array; their values were copied into strings and slots
    // above.
    if (list != nullptr)
        plist_free(list);
    // Nothing listed: tell a missing usbmuxd apart from an empty USB bus.
    if (count == 0 && !Cancelled(control) && service != nullptr && service->probe_usbmux != nullptr &&
        service->probe_usbmux() == POD_CONNECT_NO_USBMUXD)
        status_result = POD_CONNECT_NO_USBMUXD;

    // Asked once and remembered, so a cancel that arrives from here on cannot publish the slots
    // without also queuing the finished event.
    const bool completed = !Cancelled(control);
    if (completed) {
        // Published before the event is queued, so that its receiver already finds the new table.
        PublishDeviceSlots(std::move(slots));
        wxThreadEvent* finished = new wxThreadEvent(wxEVT_THREAD, ID_DETECT_FINISHED);
        finished->SetString(status_text);
        finished->SetInt(status_result);
        QueueToWorkerEventTarget(finished);
    }
    // A cancelled run's slots are released here, never published.
    slots.clear();

    std::printf("Leave DoDetectDevice::Entry()\n");
    std::fflush(stdout);
    return completed;
}

// A detached wxThread deletes itself when it ends, so the object must be created with new and not
// be touched once Run() has succeeded.
DoDetectDevice::DoDetectDevice(wxEvtHandler* progress_handler, std::vector<std::string> pair_again)
    : wxThread(wxTHREAD_DETACHED),
      progress_handler_(progress_handler),
      pair_again_(std::move(pair_again)),
      control_(std::make_shared<JobControl>())
{
    // Running from creation on, so that a second creator sees it before the
    // thread has started.
    control_->MarkRunning();
    RegisterWorker(control_);
    std::lock_guard<std::mutex> lock(running_mutex);
    running_detection = control_;
}

DoDetectDevice::~DoDetectDevice()
{
    // Reached also when Create() or Run() failed and the creator deletes
    // the thread object: nobody may wait for this run any longer.
    {
        std::lock_guard<std::mutex> lock(running_mutex);
        // The comparison keeps this destructor from clearing the entry of a newer run that has
        // taken its place.
        if (running_detection == control_)
            running_detection.reset();
    }
    // After a normal run Entry has already called this, so Finish must tolerate a second call.
    control_->Finish();
}

wxThread::ExitCode DoDetectDevice::Entry()
{
    // The result is not needed here: a completed run has announced itself with ID_DETECT_FINISHED.
    RunDeviceDetection(progress_handler_, control_, pair_again_);
    {
        std::lock_guard<std::mutex> lock(running_mutex);
        if (running_detection == control_)
            running_detection.reset();
    }
    control_->Finish();
    return 0;
}

bool IsDetectionRunning()
{
    std::lock_guard<std::mutex> lock(running_mutex);
    return running_detection && running_detection->IsRunning();
}

void RequestDetectionStop()
{
    // The copied reference keeps the control alive even if the thread ends and deletes itself
    // meanwhile.
    JobControlRef running;
    {
        std::lock_guard<std::mutex> lock(running_mutex);
        running = running_detection;
    }
    if (running)
        running->RequestCancel();
}

bool WaitDetectionIdle(int timeout_ms)
{
    // The wait must happen without running_mutex: the worker takes that mutex before it calls
    // Finish, so holding it here would stall the run until the timeout. Only the run found at this
    // moment is waited for, not one started later.
    JobControlRef running;
    {
        std::lock_guard<std::mutex> lock(running_mutex);
        running = running_detection;
    }
    return !running || running->WaitFinished(timeout_ms);
}
