/* A preload library that makes one folder behave like a full disk, for
 * tests on machines where no small file system can be mounted: writes to
 * files below $QFF_FULL_FOLDER succeed until $QFF_FULL_BYTES bytes were
 * written there in all, then fail with ENOSPC (a write that does not fit
 * writes what fits); statvfs of that folder reports what is left. Removing a
 * file gives nothing back. With $QFF_FULL_ERRNO set to another error number
 * the writes fail with that error instead (a failing disk, not a full one)
 * and statvfs is left alone. Without the variables it changes nothing. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static unsigned long long used;

static int configured(const char** folder, unsigned long long* capacity)
{
    *folder = getenv("QFF_FULL_FOLDER");
    const char* bytes = getenv("QFF_FULL_BYTES");
    if (*folder == NULL || **folder == '\0' || bytes == NULL)
        return 0;
    *capacity = strtoull(bytes, NULL, 10);
    return 1;
}

static int failure_errno(void)
{
    const char* value = getenv("QFF_FULL_ERRNO");
    return value != NULL && *value != '\0' ? atoi(value) : ENOSPC;
}

static int below(const char* folder, const char* path)
{
    const size_t n = strlen(folder);
    return strncmp(path, folder, n) == 0 && (path[n] == '/' || path[n] == '\0');
}

static int fd_below(const char* folder, int fd)
{
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0)
        return 0;
    path[n] = '\0';
    return below(folder, path);
}

/* How many of `count` bytes may be written to `fd`; -1 (errno ENOSPC) when
 * none. */
static ssize_t allowance(int fd, size_t count)
{
    const char* folder;
    unsigned long long capacity;
    if (count == 0 || !configured(&folder, &capacity) || !fd_below(folder, fd))
        return (ssize_t)count;
    pthread_mutex_lock(&lock);
    const unsigned long long left = used < capacity ? capacity - used : 0;
    const size_t granted = left < count ? (size_t)left : count;
    used += granted;
    pthread_mutex_unlock(&lock);
    if (granted == 0) {
        errno = failure_errno();
        return -1;
    }
    return (ssize_t)granted;
}

__attribute__((visibility("default"))) ssize_t write(int fd, const void* buffer, size_t count)
{
    static ssize_t (*real)(int, const void*, size_t);
    if (real == NULL)
        real = (ssize_t (*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    const ssize_t granted = allowance(fd, count);
    if (granted < 0)
        return -1;
    return real(fd, buffer, (size_t)granted);
}

/* Whether path lies in the folder that fills up (and writes there fail with
 * ENOSPC); then *blocks is the room left in it, in blocks of frsize. */
static int space_left(const char* path, unsigned long frsize, unsigned long long* blocks)
{
    const char* folder;
    unsigned long long capacity;
    if (frsize == 0 || !configured(&folder, &capacity) || !below(folder, path) || failure_errno() != ENOSPC)
        return 0;
    pthread_mutex_lock(&lock);
    const unsigned long long left = used < capacity ? capacity - used : 0;
    pthread_mutex_unlock(&lock);
    *blocks = left / frsize;
    return 1;
}

__attribute__((visibility("default"))) int statvfs(const char* path, struct statvfs* info)
{
    static int (*real)(const char*, struct statvfs*);
    if (real == NULL)
        real = (int (*)(const char*, struct statvfs*))dlsym(RTLD_NEXT, "statvfs");
    const int result = real(path, info);
    unsigned long long blocks;
    if (result == 0 && space_left(path, info->f_frsize, &blocks))
        info->f_bavail = info->f_bfree = blocks;
    return result;
}

/* Programs built with 64-bit file offsets call statvfs64. */
__attribute__((visibility("default"))) int statvfs64(const char* path, struct statvfs64* info)
{
    static int (*real)(const char*, struct statvfs64*);
    if (real == NULL)
        real = (int (*)(const char*, struct statvfs64*))dlsym(RTLD_NEXT, "statvfs64");
    const int result = real(path, info);
    unsigned long long blocks;
    if (result == 0 && space_left(path, info->f_frsize, &blocks))
        info->f_bavail = info->f_bfree = blocks;
    return result;
}
