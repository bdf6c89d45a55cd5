// The AFC connection chain, the sync-lock scope and the small AFC helpers
// every operation of the AFC backend is built on. See afc_backend.h for the
// contracts; this file only talks to libimobiledevice.
#include "afc_backend.h"

#include <poll.h>
#include <usbmuxd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace podlink {

const char kSyncLockPath[] = "/com.apple.itunes.lock_sync";

namespace {

const char kClientLabel[] = "ideviceclient";
const char kAfcService[] = "com.apple.afc";

// Frees a NULL-terminated list from afc_read_directory / afc_get_file_info.
struct AfcListDeleter {
    void operator()(char** list) const { afc_dictionary_free(list); }
};
using AfcList = std::unique_ptr<char*, AfcListDeleter>;

ChainStatus open_device(const char* udid, idevice_t* device)
{
    if (!udid)
        return ChainStatus::DeviceFailed;
    idevice_error_t err = idevice_new(device, udid);
    if (err == IDEVICE_E_SUCCESS && *device)
        return ChainStatus::Ready;
    *device = nullptr;
    if (err != IDEVICE_E_NO_DEVICE)
        return ChainStatus::DeviceFailed;
    // libimobiledevice says "no such device" also when usbmuxd itself
    // cannot be reached; ask usbmuxd directly to tell the two apart.
    return probe_usbmux() == POD_CONNECT_NO_USBMUXD ? ChainStatus::NoUsbmux : ChainStatus::NoDevice;
}

ChainStatus lockdown_status_of(lockdownd_error_t err)
{
    // What libimobiledevice 1.3's handshake reports for the handset's
    // answers: PasswordProtected to Pair (or to StartSession without a
    // Result key), PairingDialogResponsePending and UserDeniedPairing to
    // Pair, InvalidHostID to StartSession / ValidatePair when the device no
    // longer knows the record's HostID, INVALID_CONF for a record without
    // HostID.
    switch (err) {
    case LOCKDOWN_E_SUCCESS:
        return ChainStatus::Ready;
    case LOCKDOWN_E_PASSWORD_PROTECTED:
        return ChainStatus::PasscodeLocked;
    case LOCKDOWN_E_PAIRING_DIALOG_RESPONSE_PENDING:
        return ChainStatus::TrustPending;
    case LOCKDOWN_E_USER_DENIED_PAIRING:
        return ChainStatus::TrustDenied;
    case LOCKDOWN_E_INVALID_HOST_ID:
    case LOCKDOWN_E_INVALID_CONF:
        return ChainStatus::PairingRefused;
    default:
        return ChainStatus::LockdownFailed;
    }
}

ChainStatus open_lockdown(idevice_t device, lockdownd_client_t* client)
{
    lockdownd_error_t err = lockdownd_client_new_with_handshake(device, client, kClientLabel);
    if (err == LOCKDOWN_E_SUCCESS && *client)
        return ChainStatus::Ready;
    *client = nullptr;
    const ChainStatus status = lockdown_status_of(err);
    return status == ChainStatus::Ready ? ChainStatus::LockdownFailed : status;
}

}  // namespace

int connect_result_of(ChainStatus status)
{
    switch (status) {
    case ChainStatus::Ready:
        return POD_CONNECT_READY;
    case ChainStatus::NoDevice:
        return POD_CONNECT_NO_DEVICE;
    case ChainStatus::PasscodeLocked:
        return POD_CONNECT_PASSCODE_LOCKED;
    case ChainStatus::TrustPending:
        return POD_CONNECT_TRUST_PENDING;
    case ChainStatus::TrustDenied:
        return POD_CONNECT_TRUST_DENIED;
    case ChainStatus::NoUsbmux:
        return POD_CONNECT_NO_USBMUXD;
    case ChainStatus::PairingRefused:
        return POD_CONNECT_PAIRING_REFUSED;
    default:
        return POD_CONNECT_FAILED;
    }
}

int probe_usbmux()
{
    usbmuxd_device_info_t* list = nullptr;
    // Negative (an errno value) when the socket is missing or refuses the
    // connection; otherwise the number of devices.
    const int count = usbmuxd_get_device_list(&list);
    if (list)
        usbmuxd_device_list_free(&list);
    return count < 0 ? POD_CONNECT_NO_USBMUXD : POD_CONNECT_READY;
}

namespace {

using SteadyClock = std::chrono::steady_clock;

// One idle connection: the AFC client, the device handle it came from and
// since when it lies in the pool.
struct IdleChain {
    idevice_t device;
    afc_client_t afc;
    SteadyClock::time_point since;
};

std::mutex g_pool_mutex;
std::map<std::string, std::vector<IdleChain>>* g_pool = new std::map<std::string, std::vector<IdleChain>>;
// The open handle of the sync-lock file per connection (unlocked whenever
// no SyncLockScope is alive), so that a warm connection pays only lock and
// unlock. Dropped when the connection is freed; the device closes the
// handle with the connection.
std::map<afc_client_t, uint64_t>* g_lock_handles = new std::map<afc_client_t, uint64_t>;
// Connections on which a request failed in transport (note_afc_result):
// freed instead of pooled.
std::set<afc_client_t>* g_broken = new std::set<afc_client_t>;

// A connection that lay idle this long answers one small request before it
// is reused: the device may have gone (unplugged, restarted) or closed it
// meanwhile. A connection given back moments ago is reused at once; had it
// died in between, its operation fails like one the device left midway.
constexpr auto kProbeAfterIdle = std::chrono::milliseconds(250);

void forget_connection(afc_client_t afc)
{
    std::lock_guard<std::mutex> lock(g_pool_mutex);
    g_lock_handles->erase(afc);
    g_broken->erase(afc);
}

bool is_broken(afc_client_t afc)
{
    std::lock_guard<std::mutex> lock(g_pool_mutex);
    return g_broken->count(afc) != 0;
}

void free_idle(const IdleChain& chain)
{
    forget_connection(chain.afc);
    afc_client_free(chain.afc);
    idevice_free(chain.device);
}

// True when libimobiledevice's result says the request never got a reply
// from the device: the connection is gone or out of step. Any answer of the
// device itself (not found, permission, ...) means it is alive.
bool transport_failure(afc_error_t err)
{
    return err == AFC_E_MUX_ERROR || err == AFC_E_NOT_ENOUGH_DATA || err == AFC_E_OP_HEADER_INVALID ||
           err == AFC_E_UNKNOWN_PACKET_TYPE || err == AFC_E_SERVICE_NOT_CONNECTED || err == AFC_E_NO_MEM;
}

// One small request on an idle connection: true when the device answers.
bool answers(afc_client_t afc)
{
    char** info = nullptr;
    const afc_error_t err = afc_get_file_info(afc, "/", &info);
    if (info)
        afc_dictionary_free(info);
    return !transport_failure(err);
}

}  // namespace

void note_afc_result(afc_client_t afc, afc_error_t err)
{
    if (!afc || !transport_failure(err))
        return;
    std::lock_guard<std::mutex> lock(g_pool_mutex);
    g_broken->insert(afc);
}

AfcChain::AfcChain(const char* udid, bool pooled)
{
    if (udid) {
        udid_ = udid;
        while (pooled) {
            IdleChain idle{nullptr, nullptr, {}};
            {
                std::lock_guard<std::mutex> lock(g_pool_mutex);
                auto it = g_pool->find(udid_);
                if (it == g_pool->end() || it->second.empty())
                    break;
                idle = it->second.back();
                it->second.pop_back();
            }
            if (SteadyClock::now() - idle.since < kProbeAfterIdle || answers(idle.afc)) {
                device_ = idle.device;
                afc_ = idle.afc;
                status_ = ChainStatus::Ready;
                return;
            }
            free_idle(idle);
        }
    }
    status_ = open_device(udid, &device_);
    if (status_ != ChainStatus::Ready)
        return;
    lockdownd_client_t lockdown = nullptr;
    status_ = open_lockdown(device_, &lockdown);
    if (status_ != ChainStatus::Ready)
        return;
    lockdownd_service_descriptor_t service = nullptr;
    if (lockdownd_start_service(lockdown, kAfcService, &service) == LOCKDOWN_E_SUCCESS && service) {
        if (afc_client_new(device_, service, &afc_) != AFC_E_SUCCESS)
            afc_ = nullptr;
    }
    if (service)
        lockdownd_service_descriptor_free(service);
    lockdownd_client_free(lockdown);
    status_ = afc_ ? ChainStatus::Ready : ChainStatus::ServiceFailed;
}

AfcChain::~AfcChain()
{
    if (afc_ && device_ && reusable_ && !is_broken(afc_)) {
        std::lock_guard<std::mutex> lock(g_pool_mutex);
        std::vector<IdleChain>& idle = (*g_pool)[udid_];
        if (idle.size() < kMaxIdleChains) {
            idle.push_back(IdleChain{device_, afc_, SteadyClock::now()});
            return;
        }
    }
    if (afc_) {
        forget_connection(afc_);
        afc_client_free(afc_);
    }
    if (device_)
        idevice_free(device_);
}

bool AfcChain::broken() const
{
    return afc_ && is_broken(afc_);
}

void drain_chain_pool(const char* udid)
{
    if (!udid)
        return;
    std::vector<IdleChain> idle;
    {
        std::lock_guard<std::mutex> lock(g_pool_mutex);
        auto it = g_pool->find(udid);
        if (it == g_pool->end())
            return;
        idle.swap(it->second);
        g_pool->erase(it);
    }
    for (const IdleChain& chain : idle)
        free_idle(chain);
}

LockdownSession::LockdownSession(const char* udid)
{
    status_ = open_device(udid, &device_);
    if (status_ == ChainStatus::Ready)
        status_ = open_lockdown(device_, &client_);
}

LockdownSession::~LockdownSession()
{
    if (client_)
        lockdownd_client_free(client_);
    if (device_)
        idevice_free(device_);
}

int pair_again(PodDeviceOps* ops)
{
    if (!ops || !ops->value)
        return POD_CONNECT_FAILED;
    // Pooled connections were opened under the old pairing.
    drain_chain_pool(ops->value);
    idevice_t device = nullptr;
    const ChainStatus opened = open_device(ops->value, &device);
    if (opened != ChainStatus::Ready)
        return connect_result_of(opened);
    lockdownd_client_t client = nullptr;
    if (lockdownd_client_new(device, &client, kClientLabel) != LOCKDOWN_E_SUCCESS || !client) {
        idevice_free(device);
        return POD_CONNECT_FAILED;
    }
    // Records are kept under the identifier libimobiledevice uses for the
    // device (a 24-character serial gets a '-' after character 8).
    char* record_id = nullptr;
    idevice_get_udid(device, &record_id);
    // The device refused this record, so it can never open a session again;
    // without it lockdownd_pair makes and saves a new one. A record that is
    // already gone is fine.
    usbmuxd_delete_pair_record(record_id ? record_id : ops->value);
    std::free(record_id);
    const lockdownd_error_t err = lockdownd_pair(client, nullptr);
    lockdownd_client_free(client);
    idevice_free(device);
    const ChainStatus status = lockdown_status_of(err);
    return connect_result_of(status);
}

SyncLockScope::SyncLockScope(afc_client_t afc, LockMode mode, const PodDeviceOps* ops) : afc_(afc)
{
    if (!afc_)
        return;
    if (ops && holds_sync_lock(ops)) {
        opened_ = true;
        return;
    }
    {
        std::lock_guard<std::mutex> lock(g_pool_mutex);
        auto it = g_lock_handles->find(afc_);
        if (it != g_lock_handles->end())
            handle_ = it->second;
    }
    if (handle_ == 0) {
        const afc_error_t err = afc_file_open(afc_, kSyncLockPath, AFC_FOPEN_RW, &handle_);
        note_afc_result(afc_, err);
        if (err != AFC_E_SUCCESS) {
            handle_ = 0;
            return;
        }
        if (handle_ != 0) {
            std::lock_guard<std::mutex> lock(g_pool_mutex);
            (*g_lock_handles)[afc_] = handle_;
        }
    }
    opened_ = true;
    if (handle_ != 0)
        note_afc_result(afc_, afc_file_lock(afc_, handle_, mode == LockMode::Exclusive ? AFC_LOCK_EX : AFC_LOCK_SH));
}

SyncLockScope::~SyncLockScope()
{
    // The handle stays open with the connection for the next scope.
    if (handle_ != 0)
        note_afc_result(afc_, afc_file_lock(afc_, handle_, AFC_LOCK_UN));
}

namespace {

// The lock of one table's run of transfers. The scope is declared after the
// chain, so it unlocks before the connection goes back.
struct HeldSyncLock {
    int holds = 0;
    std::unique_ptr<AfcChain> chain;
    std::unique_ptr<SyncLockScope> lock;
};

std::mutex g_hold_mutex;
std::map<const PodDeviceOps*, HeldSyncLock>* g_holds = new std::map<const PodDeviceOps*, HeldSyncLock>;

}  // namespace

bool holds_sync_lock(const PodDeviceOps* ops)
{
    std::lock_guard<std::mutex> lock(g_hold_mutex);
    auto it = g_holds->find(ops);
    return it != g_holds->end() && it->second.holds > 0;
}

void drop_sync_lock_holds(const PodDeviceOps* ops)
{
    HeldSyncLock held;
    {
        std::lock_guard<std::mutex> lock(g_hold_mutex);
        auto it = g_holds->find(ops);
        if (it == g_holds->end())
            return;
        held = std::move(it->second);
        g_holds->erase(it);
    }
    // Unlocked and given back here, outside the mutex (device round trips).
}

namespace afc {

int hold_sync_lock(PodDeviceOps* ops)
{
    if (!ops)
        return 0;
    {
        std::lock_guard<std::mutex> lock(g_hold_mutex);
        auto it = g_holds->find(ops);
        if (it != g_holds->end() && it->second.holds > 0) {
            ++it->second.holds;
            return 1;
        }
    }
    // Connected and locked outside the mutex: transfers of other tables ask
    // holds_sync_lock() meanwhile.
    HeldSyncLock fresh;
    fresh.chain = std::make_unique<AfcChain>(ops->value);
    if (!fresh.chain->ok())
        return 0;
    fresh.lock = std::make_unique<SyncLockScope>(fresh.chain->afc(), LockMode::Exclusive);
    if (!fresh.lock->opened())
        return 0;
    fresh.holds = 1;
    {
        std::lock_guard<std::mutex> lock(g_hold_mutex);
        HeldSyncLock& entry = (*g_holds)[ops];
        if (entry.holds > 0)
            ++entry.holds;  // another thread took it first: ours goes back below
        else
            entry = std::move(fresh);
    }
    return 1;
}

void release_sync_lock(PodDeviceOps* ops)
{
    HeldSyncLock last;
    {
        std::lock_guard<std::mutex> lock(g_hold_mutex);
        auto it = g_holds->find(ops);
        if (it == g_holds->end() || it->second.holds <= 0)
            return;
        if (--it->second.holds > 0)
            return;
        last = std::move(it->second);
        g_holds->erase(it);
    }
}

}  // namespace afc

std::optional<uint64_t> FileInfoRecord::size_value() const
{
    if (!size || size->empty() || size->size() > 20)
        return std::nullopt;
    uint64_t value = 0;
    for (char c : *size) {
        if (c < '0' || c > '9')
            return std::nullopt;
        uint64_t digit = static_cast<uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::string cut_nanoseconds(const std::string& text)
{
    return text.size() > 9 ? text.substr(0, text.size() - 9) : text;
}

FileInfoRecord query_file_info(afc_client_t afc, const std::string& path)
{
    FileInfoRecord record;
    if (!afc)
        return record;
    char** raw = nullptr;
    const afc_error_t err = afc_get_file_info(afc, path.c_str(), &raw);
    note_afc_result(afc, err);
    if (err != AFC_E_SUCCESS || !raw) {
        if (raw)
            afc_dictionary_free(raw);
        return record;
    }
    AfcList list(raw);
    record.answered = true;
    for (char** p = raw; p[0] && p[1]; p += 2) {
        const char* key = p[0];
        std::string value = p[1];
        if (std::strcmp(key, "st_ifmt") == 0)
            record.type = value;
        else if (std::strcmp(key, "st_size") == 0)
            record.size = value;
        else if (std::strcmp(key, "st_mtime") == 0)
            record.mtime = cut_nanoseconds(value);
        else if (std::strcmp(key, "st_blocks") == 0)
            record.blocks = value;
        else if (std::strcmp(key, "st_birthtime") == 0)
            record.birthtime = cut_nanoseconds(value);
    }
    return record;
}

char* dup_cstr(const char* text)
{
    if (!text)
        return nullptr;
    size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(n));
    if (!copy)
        std::abort();
    std::memcpy(copy, text, n);
    return copy;
}

namespace {
char* dup_optional(const std::optional<std::string>& value)
{
    return value ? dup_cstr(*value) : nullptr;
}
}  // namespace

FileInfo to_file_info(const FileInfoRecord& record)
{
    FileInfo info = static_cast<FileInfo>(std::calloc(POD_FILE_INFO_SLOTS, sizeof(char*)));
    if (!info)
        std::abort();
    info[POD_FILE_INFO_TYPE] = dup_optional(record.type);
    info[POD_FILE_INFO_SIZE] = dup_optional(record.size);
    info[POD_FILE_INFO_MTIME] = dup_optional(record.mtime);
    info[POD_FILE_INFO_BLOCKS] = dup_optional(record.blocks);
    info[POD_FILE_INFO_BIRTHTIME] = dup_optional(record.birthtime);
    return info;
}

bool list_directory(afc_client_t afc, const std::string& path, std::vector<std::string>& entries)
{
    entries.clear();
    if (!afc)
        return false;
    char** raw = nullptr;
    const afc_error_t err = afc_read_directory(afc, path.c_str(), &raw);
    note_afc_result(afc, err);
    if (err != AFC_E_SUCCESS || !raw) {
        if (raw)
            afc_dictionary_free(raw);
        return false;
    }
    AfcList list(raw);
    for (char** p = raw; *p; ++p)
        entries.emplace_back(*p);
    return true;
}

bool read_device_file(afc_client_t afc, const std::string& path, std::string& out,
                      uint64_t max_bytes)
{
    out.clear();
    if (!afc)
        return false;
    uint64_t handle = 0;
    const afc_error_t opened = afc_file_open(afc, path.c_str(), AFC_FOPEN_RDONLY, &handle);
    note_afc_result(afc, opened);
    if (opened != AFC_E_SUCCESS || handle == 0)
        return false;
    const uint32_t kBlock = 256 * 1024;
    std::unique_ptr<char[]> buffer(new char[kBlock]);
    bool ok = true;
    for (;;) {
        uint32_t got = 0;
        const afc_error_t err = afc_file_read(afc, handle, buffer.get(), kBlock, &got);
        note_afc_result(afc, err);
        if (err != AFC_E_SUCCESS) {
            ok = false;
            break;
        }
        if (got == 0)
            break;
        if (out.size() + got > max_bytes) {
            ok = false;
            break;
        }
        out.append(buffer.get(), got);
    }
    afc_file_close(afc, handle);
    if (!ok)
        out.clear();
    return ok;
}

std::string join_path(const std::string& folder, const std::string& name)
{
    // A folder that already ends in '/' gets no second separator.
    bool inner_slash = false;
    for (size_t i = 0; i + 1 < folder.size(); ++i) {
        if (folder[i] == '/') {
            inner_slash = true;
            break;
        }
    }
    if (inner_slash && folder.back() != '/')
        return folder + "/" + name;
    return folder + name;
}

std::string base_name(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<std::pair<uint64_t, std::string>> database_group(const PodDeviceOps* ops,
                                                             const char* group)
{
    std::vector<std::pair<uint64_t, std::string>> pairs;
    if (!ops || !ops->database_index || plist_get_node_type(ops->database_index) != PLIST_DICT)
        return pairs;
    plist_t dict = plist_dict_get_item(ops->database_index, group);
    if (!dict || plist_get_node_type(dict) != PLIST_DICT)
        return pairs;
    // The pairs were inserted as "Type-n" then "Path-n"; walk them in that
    // order and pair each type with the path that follows it.
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(dict, &it);
    if (!it)
        return pairs;
    std::optional<uint64_t> pending_type;
    for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(dict, it, &key, &value);
        if (!key)
            break;
        std::string name = key;
        std::free(key);
        if (name.compare(0, 5, "Type-") == 0 && plist_get_node_type(value) == PLIST_UINT) {
            uint64_t n = 0;
            plist_get_uint_val(value, &n);
            pending_type = n;
        } else if (name.compare(0, 5, "Path-") == 0 && pending_type &&
                   plist_get_node_type(value) == PLIST_STRING) {
            char* path = nullptr;
            plist_get_string_val(value, &path);
            if (path) {
                pairs.emplace_back(*pending_type, path);
                std::free(path);
            }
            pending_type.reset();
        }
    }
    std::free(it);
    return pairs;
}

std::string cache_copy_path(const PodDeviceOps* ops, const std::string& device_path)
{
    std::string folder = ops && ops->cache_folder ? ops->cache_folder : "";
    return folder + "/" + base_name(device_path);
}

}  // namespace podlink
