/*
 * podlink.h: the whole public surface of libpodlink, the device access
 * library. It reaches an Apple handset's file system over AFC through
 * libimobiledevice (and an iPod mounted as a drive through plain file
 * access), lists the media it holds and copies files off the device.
 *
 * Rules of this interface, stated once:
 *  - Two exported functions create and free the service table; everything
 *    else is reached through the function pointers of the two tables.
 *  - Strings are UTF-8. Device paths are absolute and '/'-separated; local
 *    paths are used as given.
 *  - Failures come back as results (null, 0, small status codes); nothing
 *    throws, prints or shows a message. Every slot and export turns any
 *    internal failure into the failure result its comment names.
 *  - Whatever the device sends, an operation ends in bounded time and
 *    memory: device databases and property lists are read with limits, and
 *    walks of device folders never follow links and visit a bounded number
 *    of entries.
 *  - Every plist value an operation returns is a new tree owned by the
 *    caller, released with plist_free(). A string taken out of such a value
 *    with plist_get_string_val() / plist_get_key_val() is released with
 *    PodFreePlistString().
 *  - FileInfo arrays, DeviceTree nodes and match lists are released with the
 *    C runtime's free() (PodFreeFileInfo() and PodFreeMatchList() below do
 *    it; trees go back through the table's free_tree).
 *  - Threads: the library keeps no global state. Operations of one table may
 *    be called from several threads at once; each opens its own connection
 *    to the device. Only connect() changes the table; call it once, before
 *    the list operations, and not concurrently with other operations.
 *  - A slot of PodDeviceOps may be a null pointer (the disk-mode table has
 *    several); test a slot before calling it.
 */
#ifndef PODLINK_H
#define PODLINK_H

#include <stdint.h>
#include <stdlib.h>

#include <plist/plist.h>

#if defined(_WIN32)
#  define PODLINK_API __declspec(dllexport)
#else
#  define PODLINK_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Progress of a copy: total bytes of the source, bytes done so far
 * (including bytes already present when a download resumed), finished 1 on
 * the last call of a transfer that was not cancelled, else 0. A nonzero
 * answer cancels the running transfer. The folder download also polls it
 * with every argument zero (0, 0, 0, NULL) before each entry; a nonzero
 * answer stops the walk. Called on the thread that started the copy. */
typedef int (*PodProgressFn)(uint64_t total, uint64_t done, int finished, void *user_data);

/* File information: a heap array of POD_FILE_INFO_SLOTS string pointers, the
 * last always NULL. A value the device did not report is NULL. Times are in
 * whole seconds since 1970. Each string and the array are released with
 * free() (PodFreeFileInfo). */
typedef char **FileInfo;

enum {
    POD_FILE_INFO_TYPE = 0,      /* "S_IFDIR" for a folder, "S_IFREG", "S_IFLNK", ... */
    POD_FILE_INFO_SIZE = 1,      /* bytes, decimal */
    POD_FILE_INFO_MTIME = 2,     /* modification time, decimal seconds */
    POD_FILE_INFO_BLOCKS = 3,    /* allocated blocks, decimal */
    POD_FILE_INFO_BIRTHTIME = 4, /* creation time, decimal seconds */
    POD_FILE_INFO_SLOTS = 6
};

/* The two counters kept in the root of a scanned tree; free_tree() takes a
 * pointer to them and decrements them as it frees nodes. */
typedef struct PodTreeCounters {
    int folder_count; /* folders found below the root */
    int file_count;   /* files found below the root */
} PodTreeCounters;

struct DeviceTreeFile;

/* A folder of a scanned device tree. All strings and nodes are owned by the
 * tree and released through the table's free_tree(). */
typedef struct DeviceTreeFolder {
    PodTreeCounters counters;               /* root only: folders and files found */
    int depth;                              /* 1 for children of the root; root 0 */
    int max_depth;                          /* root only: the scan limit, 0 = unlimited */
    struct DeviceTreeFolder *parent;        /* null for the root */
    struct DeviceTreeFolder *prev_sibling;
    struct DeviceTreeFolder *next_sibling;
    struct DeviceTreeFolder *first_child;   /* child folders in device listing order */
    struct DeviceTreeFile *first_file;      /* files in device listing order */
    char *name;                             /* entry name; the root's is its full path */
    char *parent_path;                      /* the folder it was listed in; root: NULL */
    char *full_path;
    char *creation_time;                    /* decimal seconds, NULL when not reported */
    char *modification_time;                /* decimal seconds, NULL when not reported */
} DeviceTreeFolder;

/* The root node returned by scan_tree(). */
typedef DeviceTreeFolder DeviceTree;

/* A file of a scanned device tree, owned like the folders. */
typedef struct DeviceTreeFile {
    struct DeviceTreeFolder *parent;
    struct DeviceTreeFile *prev;
    struct DeviceTreeFile *next;
    char *name;
    char *parent_path;
    char *full_path;
    char *size;                             /* decimal bytes, NULL when not reported */
    char *creation_time;
    char *modification_time;
} DeviceTreeFile;

/* Kinds of a find_files() match cell. */
enum { POD_MATCH_FILE = 0, POD_MATCH_FOLDER = 1 };

/* A matched file: every string is released with free(); size and the times
 * are NULL when the device did not report them. */
typedef struct PodMatchFile {
    char *name;
    char *parent_path;
    char *full_path;
    char *size;
    char *creation_time;
    char *modification_time;
} PodMatchFile;

/* A matched folder, owned like PodMatchFile. */
typedef struct PodMatchFolder {
    char *name;
    char *full_path;
    char *creation_time;
    char *modification_time;
} PodMatchFolder;

/* One cell of the match list of find_files(), in walk order. entry points
 * to a PodMatchFile (kind POD_MATCH_FILE) or a PodMatchFolder
 * (POD_MATCH_FOLDER). Cells, entries and their strings are released with
 * free() (PodFreeMatchList). */
typedef struct PodMatchCell {
    void *entry;
    int kind;
    struct PodMatchCell *next;
} PodMatchCell;

/* Results of connect() (and of pair_again() and probe_usbmux()). The
 * numbers are part of the interface; 2 is unused. What libimobiledevice
 * reports for each (lockdownd_client_new_with_handshake, whose pairing and
 * session answers come from the handset's lockdownd) is named beside it. */
typedef enum PodConnectResult {
    POD_CONNECT_READY = 0,          /* the database copies are in the cache folder */
    POD_CONNECT_FAILED = 1,         /* the device, lockdown, AFC or a cache copy failed */
    POD_CONNECT_NO_DEVICE = 3,      /* no device with this UDID is connected */
    POD_CONNECT_PASSCODE_LOCKED = 4,/* the device is locked by a passcode: it refused
                                     * to pair or to start a session
                                     * (LOCKDOWN_E_PASSWORD_PROTECTED) */
    POD_CONNECT_TRUST_PENDING = 5,  /* the device shows "Trust This Computer?" and
                                     * waits for the person's answer
                                     * (LOCKDOWN_E_PAIRING_DIALOG_RESPONSE_PENDING) */
    POD_CONNECT_TRUST_DENIED = 6,   /* the person answered "Don't Trust"
                                     * (LOCKDOWN_E_USER_DENIED_PAIRING); unplugging
                                     * and plugging the device in asks again */
    POD_CONNECT_NO_USBMUXD = 7,     /* usbmuxd cannot be reached: its socket is
                                     * missing or refuses connections (not
                                     * installed, not running) */
    POD_CONNECT_PAIRING_REFUSED = 8 /* the device no longer accepts this computer's
                                     * pair record (LOCKDOWN_E_INVALID_HOST_ID, or a
                                     * record without HostID: LOCKDOWN_E_INVALID_CONF);
                                     * pair_again() replaces the record */
} PodConnectResult;

/* Results of copy_dir_from_device(). */
enum {
    POD_COPY_DIR_COMPLETE = 0,  /* every file of the folder was copied */
    POD_COPY_DIR_FAILED = 1,    /* something could not be copied, or the folder not read */
    POD_COPY_DIR_CANCELLED = 2  /* the progress callback asked to stop */
};

typedef struct PodDeviceOps PodDeviceOps;

/* The per-device operation table. Created zero-filled by open_device(),
 * released by close_device(); the header fields are owned by the table.
 * MediaList results are plist dictionaries {"number", "total", "item"}. */
struct PodDeviceOps {
    char *value;           /* UDID ("uuid" tables) or mount point ("path"); owned */
    char *type;            /* the type given to open_device(); owned */
    void *user_data;       /* handed to every progress callback; the owner sets it */
    plist_t database_index;/* which device databases exist; filled by connect() */
    char *cache_folder;    /* local folder given to connect(); owned */

    /* 0: a PodConnectResult. Records which databases the device holds and
     * copies them into cache_folder (files created 0600), except the
     * uncompressed music database (/iTunes_Control/iTunes/iTunesDB): it is
     * recorded in database_index but not copied, since no list reads it (they
     * read the compressed iTunesCDB). A database larger
     * than the library reads, or than the cache folder's free space allows,
     * is not copied (its list is then NULL); a copy that cannot be completed
     * even over a fresh connection gives POD_CONNECT_FAILED. */
    int (*connect)(PodDeviceOps *ops, const char *cache_folder);
    /* 1: new device-information dictionary (caller frees), or NULL. A
     * handset's dictionary ends with "MediaSource": "MediaLibrary" when its
     * media lists come from the phone's media library
     * (/iTunes_Control/iTunes/MediaLibrary.sqlitedb), "iTunesCDB" when they
     * come from the iTunes database. */
    plist_t (*get_device_info)(PodDeviceOps *ops);
    /* 2: downloads one file; the outcome is the local file (a device file
     * of 0 bytes gives an empty local file). When the local file could not
     * be created or written, errno holds that error on return. */
    void (*copy_file_from_device)(PodDeviceOps *ops, const char *device_path,
                                  const char *local_path, PodProgressFn progress);
    /* 3: 0 uploaded whole; 1 failed: connecting or the sync lock failed,
     * the local file could not be opened or read, the device file could not
     * be created, or a write came up short; 2 cancelled by the callback. */
    int (*copy_file_to_device)(PodDeviceOps *ops, const char *local_path,
                               const char *device_path, PodProgressFn progress);
    /* 4: downloads a folder tree into a local folder. POD_COPY_DIR_COMPLETE
     * (0) when every file was copied; POD_COPY_DIR_FAILED (1) when a file or
     * folder could not be copied or read (links on the device are not
     * followed and count as not copied); POD_COPY_DIR_CANCELLED (2) when the
     * callback stopped the walk. A caller may ignore the result. */
    int (*copy_dir_from_device)(PodDeviceOps *ops, const char *device_folder,
                                const char *local_folder, PodProgressFn progress);
    /* 5-17: new lists owned by the caller (plist_free), or NULL. */
    plist_t (*list_audio)(PodDeviceOps *ops);       /* same function as list_music */
    plist_t (*list_video)(PodDeviceOps *ops);       /* same function as list_movies */
    plist_t (*list_music)(PodDeviceOps *ops);
    plist_t (*list_playlists)(PodDeviceOps *ops);   /* array of playlist dictionaries */
    plist_t (*list_movies)(PodDeviceOps *ops);
    plist_t (*list_podcasts)(PodDeviceOps *ops);
    plist_t (*list_tv_shows)(PodDeviceOps *ops);
    plist_t (*list_audiobooks)(PodDeviceOps *ops);
    plist_t (*list_voice_memos)(PodDeviceOps *ops);
    plist_t (*list_ringtones)(PodDeviceOps *ops);
    plist_t (*list_photos)(PodDeviceOps *ops);
    plist_t (*list_books)(PodDeviceOps *ops);       /* array of two book catalogs */
    plist_t (*list_camera_roll)(PodDeviceOps *ops);
    /* 18: 0 done, 1 when connecting or opening the sync-lock file failed. */
    int (*make_directory)(PodDeviceOps *ops, const char *device_path);
    /* 19: 1 when the path is a folder, else 0. */
    int (*is_directory)(PodDeviceOps *ops, const char *path);
    /* 20: 1 when the device file opens for reading, else 0. */
    int (*file_exists)(PodDeviceOps *ops, const char *device_path);
    /* 21: always 0. */
    int (*rename_path)(PodDeviceOps *ops, const char *old_path, const char *new_path);
    /* 22: 0 removed (file or empty folder), 1 failed. */
    int (*remove_path)(PodDeviceOps *ops, const char *device_path);
    /* 23: removes a folder and everything below it; always 0. */
    int (*remove_tree)(PodDeviceOps *ops, const char *device_folder);
    /* 24: new tree (release with free_tree(ops, root, 1, &root->counters));
     * max_depth 0 reads the whole tree, 1 only the direct children. Links
     * are listed as files and not followed. NULL only for a NULL folder or
     * when the library failed internally. */
    DeviceTree *(*scan_tree)(PodDeviceOps *ops, const char *device_folder, int max_depth);
    /* 25: frees node's child folders and files, decrementing counters; with
     * free_node set also the node itself. Returns NULL. */
    DeviceTreeFolder *(*free_tree)(PodDeviceOps *ops, DeviceTreeFolder *node, int free_node,
                                   PodTreeCounters *counters);
    /* 26: new FileInfo (never NULL; all entries NULL for an unknown path),
     * released with PodFreeFileInfo(). */
    FileInfo (*get_file_info)(PodDeviceOps *ops, const char *device_path);
    /* 27: new match list (NULL when nothing matched), released with
     * PodFreeMatchList(). The pattern is compared with lower-cased names.
     * Links are matched as files and not followed. */
    PodMatchCell *(*find_files)(PodDeviceOps *ops, const char *device_folder,
                                const char *lower_case_pattern);
    /* 28: takes the device's exclusive sync lock for a run of transfers (an
     * export job) on a connection of its own and keeps it until
     * release_sync_lock(); while it is held, this table's transfers (slots
     * 2 to 4) run under it instead of locking and unlocking per call. Holds
     * nest. 1 held; 0 not held (no connection or no lock file: transfers
     * then lock per call as usual), and then release_sync_lock() must not
     * be called. close_device() gives back holds still open. */
    int (*hold_sync_lock)(PodDeviceOps *ops);
    /* 29: gives back one hold of hold_sync_lock(); the last one unlocks. */
    void (*release_sync_lock)(PodDeviceOps *ops);
    /* 30: pairs this computer with the device again, for a device whose
     * connect() gave POD_CONNECT_PAIRING_REFUSED. Removes the pair record
     * usbmuxd keeps for the device (it is of no use once the device refused
     * it) and asks the device to pair, which shows "Trust This Computer?"
     * on its screen. A PodConnectResult: POD_CONNECT_READY when the device
     * paired and the new record is saved (connect() can follow);
     * POD_CONNECT_TRUST_PENDING while the question waits for an answer (the
     * next connect() pairs once the person tapped "Trust");
     * POD_CONNECT_TRUST_DENIED, POD_CONNECT_PASSCODE_LOCKED,
     * POD_CONNECT_NO_DEVICE, POD_CONNECT_NO_USBMUXD or POD_CONNECT_FAILED
     * as for connect(). Does not change the table; blocks on device I/O, so
     * call it where connect() would be called. NULL in the disk-mode
     * table. */
    int (*pair_again)(PodDeviceOps *ops);
    /* 31: reads a whole small device file (a thumbnail, a property list)
     * into memory, in fewer device requests than a download into a local
     * file: its information, open, one read per MiB, close. Runs under the
     * sync lock like the transfers (slots 2 to 4; a held lock is used).
     * Returns a new buffer of *size bytes, owned by the caller and released
     * with free() (a file of 0 bytes gives a buffer that must be freed
     * too, with *size 0); NULL with *size 0 when the file does not exist,
     * is a folder or a link (not followed), is larger than max_bytes, or
     * could not be read whole even over a fresh connection. NULL for a NULL
     * path or size. The disk-mode table reads the drive's file the same
     * way (links and FIFOs refused). */
    unsigned char *(*read_small_file)(PodDeviceOps *ops, const char *device_path,
                                      uint64_t max_bytes, uint64_t *size);
};

/* The service table. */
typedef struct PodDeviceService {
    /* New plist array of {"type", "value"} dictionaries, never NULL (may be
     * empty); the caller frees it with plist_free(). USB handsets ("uuid")
     * come first, in the order of libimobiledevice's device list; then iPods
     * mounted as drives ("path", value = the mount point), in mount-table
     * order: removable file systems with an "iPod_Control" folder (any
     * letter case) at their root and a music database that parses. */
    plist_t (*list_devices)(void);
    /* New table for value and type: the AFC backend when type is exactly
     * "uuid", the disk-mode backend otherwise. No device access. Released
     * with close_device(). NULL only when memory ran out. */
    PodDeviceOps *(*open_device)(const char *value, const char *type);
    /* Releases the table and everything it owns; NULL is ignored. */
    void (*close_device)(PodDeviceOps *ops);
    /* POD_CONNECT_READY when usbmuxd answers a device-list request,
     * POD_CONNECT_NO_USBMUXD when its socket cannot be reached (the system
     * socket, or the one USBMUXD_SOCKET_ADDRESS names). Tells an empty device
     * list apart from a missing usbmuxd. Note that on many systems usbmuxd is
     * started only while an Apple device is plugged in. Blocks for at most
     * one local socket round trip. */
    int (*probe_usbmux)(void);
} PodDeviceService;

/* New service table; release it with FreePodDeviceService(). */
PODLINK_API PodDeviceService *CreatePodDeviceService(void);
/* Releases a table from CreatePodDeviceService(); NULL is ignored. */
PODLINK_API void FreePodDeviceService(PodDeviceService *service);

/* A fingerprint of the file systems mounted where a disk-mode iPod can
 * appear (the removable entries of the mount table, /proc/self/mountinfo or
 * the file named by QFF_MOUNTINFO). It changes when such a file system is
 * mounted or unmounted; a caller that sees it change calls list_devices()
 * again. Reads only the mount table and sysfs, never a drive, so a timer may
 * call it every second or two. 0 when the mount table cannot be read. */
PODLINK_API uint64_t PodDiskMountStamp(void);

/* Releases a string obtained from libplist's get-string-value calls (on any
 * side of the boundary), giving it back to the allocator that produced it.
 * NULL is ignored. */
PODLINK_API void PodFreePlistString(char *text);

/* Releases a FileInfo from get_file_info(); NULL is ignored. */
static inline void PodFreeFileInfo(FileInfo info)
{
    int i;
    if (!info)
        return;
    for (i = 0; i < POD_FILE_INFO_SLOTS; i++)
        free(info[i]);
    free(info);
}

/* Releases a whole match list from find_files(); NULL is ignored. */
static inline void PodFreeMatchList(PodMatchCell *cell)
{
    while (cell) {
        PodMatchCell *next = cell->next;
        if (cell->kind == POD_MATCH_FILE && cell->entry) {
            PodMatchFile *f = (PodMatchFile *)cell->entry;
            free(f->name);
            free(f->parent_path);
            free(f->full_path);
            free(f->size);
            free(f->creation_time);
            free(f->modification_time);
        } else if (cell->entry) {
            PodMatchFolder *d = (PodMatchFolder *)cell->entry;
            free(d->name);
            free(d->full_path);
            free(d->creation_time);
            free(d->modification_time);
        }
        free(cell->entry);
        free(cell);
        cell = next;
    }
}

#ifdef __cplusplus
}
#endif

#endif /* PODLINK_H */
