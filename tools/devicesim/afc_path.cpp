// AFC path confinement; see afc_path.h for the rules.
#include "afc_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <deque>
#include <vector>

namespace devicesim {

namespace {

// Symlinks followed in one resolution before giving up, as ELOOP would.
constexpr int kMaxLinks = 32;

// Empty pieces and "." are dropped, so "/a//./b/" gives {"a", "b"} and a leading slash has no
// meaning of its own. ".." is kept, because each caller has its own rule for it.
std::vector<std::string> split(const std::string& path) {
    std::vector<std::string> parts;
    size_t i = 0;
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        std::string part = path.substr(i, j - i);
        if (!part.empty() && part != ".") parts.push_back(part);
        i = j + 1;
    }
    return parts;
}

std::string join(const std::string& root, const std::vector<std::string>& parts) {
    std::string out = root;
    for (const auto& p : parts) out += "/" + p;
    return out;
}

// A plain text test, so both paths must already be free of links. The '/' after the prefix keeps
// siblings out: with root /img/root, the path /img/root2/x shares the prefix but has '2' at that
// position.
bool inside(const std::string& root, const std::string& path) {
    return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                            path[root.size()] == '/');
}

std::string parent_of(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// Several errno values share one status, and whatever is not listed becomes kAfcUnknownError.
AfcStatus afc_status_from_errno(int err) {
    switch (err) {
        case 0: return kAfcSuccess;
        case ENOENT:
        case ENOTDIR:
        case ELOOP: return kAfcObjectNotFound;
        case EISDIR: return kAfcObjectIsDir;
        case EACCES:
        case EPERM:
        case EROFS: return kAfcPermDenied;
        case EEXIST: return kAfcObjectExists;
        case EBUSY:
        case ETXTBSY: return kAfcObjectBusy;
        case ENOSPC:
        case EDQUOT:
        case EFBIG: return kAfcNoSpaceLeft;
        case EWOULDBLOCK: return kAfcOpWouldBlock;
        case EIO: return kAfcIoError;
        case EINTR: return kAfcOpInterrupted;
        case EINVAL:
        case EBADF:
        case ENAMETOOLONG: return kAfcInvalidArg;
        case ENOMEM: return kAfcNoResources;
        default: return kAfcUnknownError;
    }
}

AfcStatus resolve_afc_path(const std::string& root, const std::string& afc_path, bool follow_last,
                           std::string* host_path) {
    // System calls get the path through c_str(), which stops at the first NUL, so the name checked
    // and the name used could differ.
    if (afc_path.find('\0') != std::string::npos) return kAfcInvalidArg;
    std::deque<std::string> queue;
    for (auto& part : split(afc_path)) {
        // Even "a/../b", which would stay inside root, is refused, and this happens before the
        // disk is touched.
        if (part == "..") return kAfcPermDenied;
        queue.push_back(part);
    }
    // Components of resolved are real directories inside root (or, for the
    // last one, whatever the operation names).
    std::vector<std::string> resolved;
    int links = 0;
    // For "a/x" where a links to "b/c", the queue goes from [a, x] to [b, c, x] while resolved
    // stays empty, and the result is root/b/c/x.
    while (!queue.empty()) {
        std::string name = queue.front();
        queue.pop_front();
        if (name == "..") {  // only ever from a link target
            if (resolved.empty()) return kAfcPermDenied;
            // Dropping the last name gives the true parent, because a followed link is never
            // stored in resolved.
            resolved.pop_back();
            continue;
        }
        // Taken after the pop, so the final name of a link target also counts as last when nothing
        // follows it.
        bool last = queue.empty();
        std::string candidate = join(root, resolved) + "/" + name;
        struct stat st;
        if (lstat(candidate.c_str(), &st) != 0) {
            // A missing last name is accepted so that the caller can create it; a missing name
            // earlier in the path is an error.
            if (errno == ENOENT && last) {
                resolved.push_back(name);
                break;
            }
            return afc_status_from_errno(errno);
        }
        if (S_ISLNK(st.st_mode) && (!last || follow_last)) {
            // The count covers the whole resolution, so a link to itself ends here on its 33rd
            // visit.
            if (++links > kMaxLinks) return kAfcObjectNotFound;
            // Some file systems report size 0 for a link, hence the PATH_MAX fallback. readlink
            // adds no NUL; n alone gives the length.
            std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
            ssize_t n = readlink(candidate.c_str(), buf.data(), buf.size() - 1);
            if (n <= 0) return kAfcObjectNotFound;
            std::string target(buf.data(), static_cast<size_t>(n));
            if (target[0] == '/') return kAfcPermDenied;
            std::vector<std::string> parts = split(target);
            // Pushed in reverse so that the target's first name ends up in front. The link's own
            // name was not added to resolved, so the target is read relative to the link's folder.
            for (auto it = parts.rbegin(); it != parts.rend(); ++it) queue.push_front(*it);
            continue;
        }
        if (!last && !S_ISDIR(st.st_mode)) return kAfcObjectNotFound;
        resolved.push_back(name);
    }
    std::string result = join(root, resolved);
    // The walk above is the rule; this check guards it against surprises
    // such as a folder swapped for a link while the walk ran.
    char real[PATH_MAX];
    // Only the parent is checked, since the last name may not exist or may be a link left
    // unfollowed. For root itself the parent would lie outside, so root stands in.
    std::string parent = resolved.empty() ? root : parent_of(result);
    if (!realpath(parent.c_str(), real) || !inside(root, real)) return kAfcPermDenied;
    *host_path = result;
    return kAfcSuccess;
}

bool symlink_target_confined(const std::string& root, const std::string& host_link, const std::string& target) {
    if (target.empty() || target[0] == '/') return false;
    if (!inside(root, host_link) || host_link == root) return false;
    // Works on names alone, without touching the disk. For root/a/b/link, dir starts as {a, b}:
    // the target "../../c" leaves {c} and passes, while "../../../c" finds dir empty at the third
    // ".." and fails.
    std::vector<std::string> dir = split(parent_of(host_link).substr(root.size()));
    for (auto& part : split(target)) {
        if (part == "..") {
            if (dir.empty()) return false;
            dir.pop_back();
        } else {
            dir.push_back(part);
        }
    }
    return true;
}

}  // namespace devicesim
