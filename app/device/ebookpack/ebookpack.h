/*
 * ebookpack.h: packs a folder into one EPUB (OCF zip container).
 *
 * Container rules kept: the first entry is "mimetype", stored uncompressed,
 * with no extra field, holding the folder's own mimetype file or, when the
 * folder has none, "application/epub+zip". Every other regular file below
 * the folder follows, deflated, under its '/'-separated path relative to the
 * folder, in byte order of the paths. Symbolic links and special files are
 * not followed or packed, so nothing outside the folder is ever read.
 *
 * Thread-safe (no shared state). Failures come back as the result only.
 */
#ifndef EBOOKPACK_H
#define EBOOKPACK_H

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the EPUB for `folder` (UTF-8 path) at `target` (UTF-8 path). The
 * archive is written beside the target and moved onto it when complete, so
 * an existing target is replaced only by a finished file. Returns 0 on
 * success, -1 on failure (the target is then left as it was). */
int EbookPackFolder(const char *folder, const char *target);

#ifdef __cplusplus
}
#endif

#endif /* EBOOKPACK_H */
