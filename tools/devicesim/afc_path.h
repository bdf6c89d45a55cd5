// Confinement of AFC paths to an image's root/ folder.
//
// Every path a client names is resolved here, one component at a time, and
// the result is a host path whose every directory lies inside root/:
//   - ".." in a client path is refused outright;
//   - symlinks met on the way are followed only when their target is
//     relative and stays inside root/ (a ".." in a link target may climb
//     as long as it does not leave root/); absolute targets are refused;
//   - the last component is followed only when the operation asks for it
//     (open, read directory), never for file info, remove, rename or link;
//   - the parent of the result is checked once more with realpath.
// Failures are AFC status codes (AfcStatus below).
#pragma once

#include <cstdint>
#include <string>

namespace devicesim {

// AFC status codes as a handset sends them (libimobiledevice's afc_error_t).
enum AfcStatus : uint64_t {
    kAfcSuccess = 0,
    kAfcUnknownError = 1,
    kAfcOpHeaderInvalid = 2,
    kAfcNoResources = 3,
    kAfcReadError = 4,
    kAfcWriteError = 5,
    kAfcUnknownPacketType = 6,
    kAfcInvalidArg = 7,
    kAfcObjectNotFound = 8,
    kAfcObjectIsDir = 9,
    kAfcPermDenied = 10,
    kAfcServiceNotConnected = 11,
    kAfcOpTimeout = 12,
    kAfcTooMuchData = 13,
    kAfcEndOfData = 14,
    kAfcOpNotSupported = 15,
    kAfcObjectExists = 16,
    kAfcObjectBusy = 17,
    kAfcNoSpaceLeft = 18,
    kAfcOpWouldBlock = 19,
    kAfcIoError = 20,
    kAfcOpInterrupted = 21,
    kAfcOpInProgress = 22,
    kAfcInternalError = 23,
};

// The status a handset reports for a failed file-system call.
AfcStatus afc_status_from_errno(int err);

// Resolves afc_path (absolute or relative, both from root/) inside root
// (an absolute, symlink-free folder). On success sets *host_path (root
// itself for "/" or "") and returns kAfcSuccess. The last component need
// not exist.
AfcStatus resolve_afc_path(const std::string& root, const std::string& afc_path, bool follow_last,
                           std::string* host_path);

// True when a symlink with this target, placed at host_link (a path
// resolve_afc_path returned), would point inside root.
bool symlink_target_confined(const std::string& root, const std::string& host_link, const std::string& target);

}  // namespace devicesim
