// The sample handset: an iPhone 5s on system 7.1.2 with the folder skeleton
// of a real device. Content writers of other areas are called at the end of
// write_sample_image.
#include "sample.h"

#include "device.h"
#include "pairing.h"
#include "plist_util.h"
#include "sample_personal.h"
#include "sample_media.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

namespace devicesim {

// A const at namespace scope is local to its source file by default. The extern declaration in
// sample.h, included above, is what makes this one visible to other files.
const char kSampleUdid[] = "3f1c9a7e52d04b86a0e1c7f4d29b5e6a8c0d1f23";

namespace {

// Creates a path one prefix at a time, parents first: "out/root" makes "out", then "out/root". The
// empty prefix before a leading slash is skipped, and an empty path succeeds without creating
// anything.
bool make_dirs(const std::string& path) {
    std::string prefix;
    size_t i = 0;
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        prefix = path.substr(0, j);
        // After the last component j equals path.size(), so i passes the end and the loop stops.
        i = j + 1;
        if (prefix.empty()) continue;
        // An existing folder counts as success, which lets the sample be written again over an
        // earlier image.
        if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) {
            std::fprintf(stderr, "devicesim: cannot create %s: %s\n", prefix.c_str(), std::strerror(errno));
            return false;
        }
    }
    return true;
}

// The dictionary takes over the new node and replaces an entry of the same key, so the caller
// frees only the dictionary. The two setters below work the same way.
void set_str(plist_t dict, const char* key, const char* value) {
    plist_dict_set_item(dict, key, plist_new_string(value));
}
void set_uint(plist_t dict, const char* key, uint64_t value) { plist_dict_set_item(dict, key, plist_new_uint(value)); }
void set_bool(plist_t dict, const char* key, bool value) { plist_dict_set_item(dict, key, plist_new_bool(value)); }

// Builds the default lockdown values as a new dictionary owned by the caller. General values sit
// at the top level, and those of a named domain sit in a dictionary of their own under "Domains".
plist_t sample_lockdown() {
    plist_t d = plist_new_dict();
    set_str(d, "ActivationState", "Activated");
    set_bool(d, "ActivationStateAcknowledged", true);
    set_str(d, "BasebandVersion", "2.18.02");
    set_str(d, "BluetoothAddress", "a8:88:08:1c:5e:73");
    set_uint(d, "BoardId", 0);
    set_str(d, "BuildVersion", "11D257");
    set_str(d, "CPUArchitecture", "arm64");
    set_uint(d, "ChipID", 0x8960);
    set_str(d, "DeviceClass", "iPhone");
    set_str(d, "DeviceColor", "#3b3b3c");
    set_str(d, "DeviceName", "Eleanor's iPhone");
    set_uint(d, "DieID", 0x0a1b2c3d4e5f6071ull);
    set_str(d, "FirmwareVersion", "iBoot-1940.10.58");
    set_str(d, "HardwareModel", "N51AP");
    set_str(d, "HardwarePlatform", "s5l8960x");
    set_bool(d, "HostAttached", true);
    set_str(d, "InternationalMobileEquipmentIdentity", "358031051234564");
    set_str(d, "MLBSerialNumber", "C07415300ACFQ8V1F");
    set_str(d, "MobileSubscriberCountryCode", "234");
    set_str(d, "MobileSubscriberNetworkCode", "10");
    set_str(d, "ModelNumber", "ME432");
    set_bool(d, "PasswordProtected", false);
    set_str(d, "PhoneNumber", "+44 7700 900123");
    set_str(d, "ProductName", "iPhone OS");
    set_str(d, "ProductType", "iPhone6,1");
    set_str(d, "ProductVersion", "7.1.2");
    set_bool(d, "ProductionSOC", true);
    set_str(d, "ProtocolVersion", "2");
    set_str(d, "RegionInfo", "B/A");
    set_str(d, "SerialNumber", "F2LMX0AAFF9R");
    set_str(d, "SIMStatus", "kCTSIMSupportSIMStatusReady");
    set_bool(d, "TelephonyCapability", true);
    set_str(d, "TimeZone", "Europe/London");
    plist_dict_set_item(d, "TimeZoneOffsetFromUTC", plist_new_real(0.0));
    set_bool(d, "Uses24HourClock", true);
    set_uint(d, "UniqueChipID", 0x000a2c4e6f1b3d59ull);
    set_str(d, "UniqueDeviceID", kSampleUdid);
    set_str(d, "WiFiAddress", "a8:88:08:1c:5e:72");

    std::string key = generate_device_public_key();
    // Left out when key generation fails. write_sample_base then finds no key, unless its caller
    // supplied one, and reports failure at the pair record.
    if (!key.empty()) plist_dict_set_item(d, "DevicePublicKey", plist_new_data(key.data(), key.size()));

    plist_t domains = plist_new_dict();
    plist_t disk = plist_new_dict();
    set_uint(disk, "TotalDiskCapacity", 16000000000ull);
    set_uint(disk, "TotalSystemCapacity", 1610612736ull);
    set_uint(disk, "TotalSystemAvailable", 402653184ull);
    set_uint(disk, "TotalDataCapacity", 14112784384ull);
    // The figures are tied together: 209,715,200 reserved plus 9,611,911,168 available gives this
    // 9,821,626,368. System and data capacity together come to 15,723,397,120, below the total
    // disk capacity. Change them as a group.
    set_uint(disk, "TotalDataAvailable", 9821626368ull);
    set_uint(disk, "AmountDataReserved", 209715200ull);
    set_uint(disk, "AmountDataAvailable", 9611911168ull);
    set_uint(disk, "CameraUsage", 1073741824ull);
    set_uint(disk, "PhotoUsage", 268435456ull);
    set_uint(disk, "MobileApplicationUsage", 2147483648ull);
    set_uint(disk, "NANDInfo", 0);
    plist_dict_set_item(domains, "com.apple.disk_usage", disk);
    plist_t battery = plist_new_dict();
    set_uint(battery, "BatteryCurrentCapacity", 87);
    set_bool(battery, "BatteryIsCharging", false);
    set_bool(battery, "ExternalConnected", true);
    set_bool(battery, "FullyCharged", false);
    plist_dict_set_item(domains, "com.apple.mobile.battery", battery);
    plist_t intl = plist_new_dict();
    set_str(intl, "Language", "en-GB");
    set_str(intl, "Locale", "en_GB");
    plist_dict_set_item(domains, "com.apple.international", intl);
    plist_dict_set_item(d, "Domains", domains);
    return d;
}

// The top of a handset's media file system as AFC shows it.
const char* const kSkeleton[] = {
    "Books",
    "DCIM",
    "Downloads",
    "PhotoData",
    "Photos",
    "Purchases",
    "Recordings",
    "iTunes_Control/Artwork",
    "iTunes_Control/Device",
    "iTunes_Control/Ringtones",
    "iTunes_Control/iTunes",
};

}  // namespace

// Works in dependency order: folders first, then the files in them, and the merged lockdown values
// before the pair record that is derived from their public key. It stops at the first failure and
// leaves what was already written in place.
bool write_sample_base(const std::string& dir, plist_t lockdown_values) {
    std::string root = dir + "/root";
    if (!make_dirs(root)) return false;
    for (const char* folder : kSkeleton) {
        if (!make_dirs(root + "/" + folder)) return false;
    }
    // Makes F00 to F49, the 50 numbered folders that the device paths in the media writers point
    // into.
    for (int i = 0; i < 50; i++) {
        char name[64];
        std::snprintf(name, sizeof(name), "/iTunes_Control/Music/F%02d", i);
        if (!make_dirs(root + name)) return false;
    }
    // Opening with trunc is the whole job: it creates the file or empties an old one, and nothing
    // is written to it.
    std::ofstream lock_file(root + "/com.apple.itunes.lock_sync", std::ios::binary | std::ios::trunc);
    if (!lock_file) {
        std::fprintf(stderr, "devicesim: cannot write the sync lock file in %s\n", root.c_str());
        return false;
    }
    lock_file.close();

    Plist lockdown(sample_lockdown());
    if (lockdown_values) {
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(lockdown_values, &it);
        for (;;) {
            // libplist allocates key for the caller, hence the free below, and a null key marks
            // the end of the dictionary.
            char* key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(lockdown_values, it, &key, &value);
            if (!key) break;
            // The value still belongs to lockdown_values, so a copy goes in. Merging is by
            // top-level key only: an entry named "Domains" replaces the whole set of domains, not
            // single values in it.
            plist_dict_set_item(lockdown.get(), key, plist_copy(value));
            free(key);
        }
        free(it);
    }
    if (!write_plist_file(dir + "/lockdown.plist", lockdown.get())) {
        std::fprintf(stderr, "devicesim: cannot write %s/lockdown.plist\n", dir.c_str());
        return false;
    }
    // The host's pair record is made once here, so that starting the
    // simulator on the image needs no key generation.
    plist_t key = plist_dict_get_item(lockdown.get(), "DevicePublicKey");
    char* pem = nullptr;
    uint64_t pem_len = 0;
    if (key) plist_get_data_val(key, &pem, &pem_len);
    // A missing key turns into a null record, so it shares the failure path below with a failed
    // make_pair_record. The length is passed because plist data is not a C string. HostID and
    // SystemBUID get separate UUIDs.
    Plist record(pem ? make_pair_record(std::string(pem, pem_len), random_uuid(), random_uuid()) : nullptr);
    free(pem);
    if (!record || !write_plist_file(dir + "/pair_record.plist", record.get())) {
        std::fprintf(stderr, "devicesim: cannot write %s/pair_record.plist\n", dir.c_str());
        return false;
    }
    // The starting state of the simulated handset: already paired and not locked by a passcode.
    Plist behaviour(plist_new_dict());
    set_bool(behaviour.get(), "Paired", true);
    set_bool(behaviour.get(), "PasscodeLocked", false);
    if (!write_plist_file(dir + "/device.plist", behaviour.get())) {
        std::fprintf(stderr, "devicesim: cannot write %s/device.plist\n", dir.c_str());
        return false;
    }
    return true;
}

// The base comes first because it creates the image folder and root/ for the content that follows.
// A failing writer ends the run, and files written before it remain.
bool write_sample_image(const std::string& dir) {
    if (!write_sample_base(dir, nullptr)) return false;
    const std::string root = dir + "/root";
    // Content of other areas is added here, one writer per area.
    if (!write_sample_personal(dir)) {
        std::fprintf(stderr, "devicesim: cannot write the personal data in %s/personal\n", dir.c_str());
        return false;
    }
    if (!write_sample_media(dir)) {
        std::fprintf(stderr, "devicesim: cannot write the media content in %s\n", root.c_str());
        return false;
    }
    return true;
}

}  // namespace devicesim
