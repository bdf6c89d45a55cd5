// Temporary files beside their final name.
#include "temp_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

// Creates, places and commits temporary files. mkstemp picks an unused name and writes it into the
// pattern, and the descriptor is closed, so callers reopen by path.
std::string CreateTempFileIn(const std::string& folder, const char* prefix)
{
    std::string pattern = folder + "/." + prefix + "-XXXXXX";
    int fd = ::mkstemp(&pattern[0]);
    if (fd < 0)
        return std::string();
    ::fchmod(fd, 0644);
    ::close(fd);
    return pattern;
}

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    // "/a" gives "/", since cutting at index 0 would leave nothing; "/a/b" gives "/a".
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool CommitTempFile(const std::string& temp, const std::string& target)
{
    if (::rename(temp.c_str(), target.c_str()) == 0)
        return true;
    ::unlink(temp.c_str());
    return false;
}
