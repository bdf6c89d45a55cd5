// The modern sample handset: an iPhone 14 Pro on system 17.5.1. Its base is
// the classic sample's (sample.cpp) with the identity of a current phone;
// the personal data is the classic sample's; the music, videos, podcasts,
// audiobooks and ringtones are a media library (sample_media_library.cpp);
// the camera roll is a current phone's (sample_modern_photos.cpp).
// Writers of further areas are called at the end of
// write_modern_sample_image.
#include "sample_modern.h"

#include "plist_util.h"
#include "sample.h"
#include "sample_media_library.h"
#include "sample_modern_photos.h"
#include "sample_personal.h"

#include <cstdio>

namespace devicesim {

const char kModernSampleUdid[] = "00008120-001C2D3A0E98801E";

namespace {

// Lockdown values that differ from the classic sample.
plist_t modern_identity() {
    plist_t d = plist_new_dict();
    auto str = [d](const char* key, const char* value) { plist_dict_set_item(d, key, plist_new_string(value)); };
    auto num = [d](const char* key, uint64_t value) { plist_dict_set_item(d, key, plist_new_uint(value)); };
    str("BasebandVersion", "2.50.03");
    str("BluetoothAddress", "f8:4d:89:6a:10:c3");
    str("BuildVersion", "21F90");
    str("CPUArchitecture", "arm64e");
    num("ChipID", 0x8120);
    str("DeviceColor", "1");
    str("DeviceName", "Eleanor's iPhone 14 Pro");
    str("FirmwareVersion", "iBoot-10151.122.1");
    str("HardwareModel", "D73AP");
    str("HardwarePlatform", "t8120");
    str("InternationalMobileEquipmentIdentity", "356789112345675");
    str("MLBSerialNumber", "F3Y2461019TQ1V6AB");
    str("ModelNumber", "MQ0G3");
    str("ProductType", "iPhone15,2");
    str("ProductVersion", "17.5.1");
    str("SerialNumber", "G7QXK2L9PM");
    num("UniqueChipID", 0x001C2D3A0E98801EULL);
    str("UniqueDeviceID", kModernSampleUdid);
    str("WiFiAddress", "f8:4d:89:6a:10:c2");

    plist_t domains = plist_new_dict();
    plist_t disk = plist_new_dict();
    plist_dict_set_item(disk, "TotalDiskCapacity", plist_new_uint(128000000000ULL));
    plist_dict_set_item(disk, "TotalSystemCapacity", plist_new_uint(12884901888ULL));
    plist_dict_set_item(disk, "TotalSystemAvailable", plist_new_uint(2147483648ULL));
    plist_dict_set_item(disk, "TotalDataCapacity", plist_new_uint(115115098112ULL));
    plist_dict_set_item(disk, "TotalDataAvailable", plist_new_uint(61203283968ULL));
    plist_dict_set_item(disk, "AmountDataReserved", plist_new_uint(1073741824ULL));
    plist_dict_set_item(disk, "AmountDataAvailable", plist_new_uint(60129542144ULL));
    plist_dict_set_item(disk, "CameraUsage", plist_new_uint(8589934592ULL));
    plist_dict_set_item(disk, "PhotoUsage", plist_new_uint(1073741824ULL));
    plist_dict_set_item(disk, "MobileApplicationUsage", plist_new_uint(21474836480ULL));
    plist_dict_set_item(disk, "NANDInfo", plist_new_uint(0));
    plist_dict_set_item(domains, "com.apple.disk_usage", disk);
    plist_t battery = plist_new_dict();
    plist_dict_set_item(battery, "BatteryCurrentCapacity", plist_new_uint(64));
    plist_dict_set_item(battery, "BatteryIsCharging", plist_new_bool(1));
    plist_dict_set_item(battery, "ExternalConnected", plist_new_bool(1));
    plist_dict_set_item(battery, "FullyCharged", plist_new_bool(0));
    plist_dict_set_item(domains, "com.apple.mobile.battery", battery);
    plist_t intl = plist_new_dict();
    plist_dict_set_item(intl, "Language", plist_new_string("en-GB"));
    plist_dict_set_item(intl, "Locale", plist_new_string("en_GB"));
    plist_dict_set_item(domains, "com.apple.international", intl);
    plist_dict_set_item(d, "Domains", domains);
    return d;
}

}  // namespace

bool write_modern_sample_image(const std::string& dir) {
    Plist identity(modern_identity());
    if (!write_sample_base(dir, identity.get())) return false;
    const std::string root = dir + "/root";
    // Content of other areas is added here, one writer per area.
    if (!write_sample_personal(dir)) {
        std::fprintf(stderr, "devicesim: cannot write the personal data in %s/personal\n", dir.c_str());
        return false;
    }
    if (!write_modern_media(dir)) {
        std::fprintf(stderr, "devicesim: cannot write the media library in %s\n", root.c_str());
        return false;
    }
    if (!WriteModernPhotos(root)) {
        std::fprintf(stderr, "devicesim: cannot write the camera roll in %s\n", root.c_str());
        return false;
    }
    return true;
}

}  // namespace devicesim
