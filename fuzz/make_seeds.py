#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/seeds/<target>/.

Usage: fuzz/make_seeds.py SAMPLE_DIR
SAMPLE_DIR is a sample device written by `devicesim --make-sample DIR`;
the seeds are its small files (some converted to the other property-list
encoding) and the messages our parsers receive, built the way the device
builds them. Run it again after the sample device changes and commit the
result; the seeds are kept small so that the corpus test stays fast.
"""
import gzip
import os
import plistlib
import shutil
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
SEEDS = os.path.join(HERE, "seeds")


def put(target, name, data):
    folder = os.path.join(SEEDS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as out:
        out.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def binary_of(xml_bytes):
    return plistlib.dumps(plistlib.loads(xml_bytes), fmt=plistlib.FMT_BINARY)


def frame(value, binary=True):
    payload = plistlib.dumps(value, fmt=plistlib.FMT_BINARY if binary else plistlib.FMT_XML)
    return struct.pack(">I", len(payload)) + payload


def device_link_stream(data_class, anchor, version, batches, binary=True):
    """The device's side of one whole sync of data_class."""
    out = frame(["DLMessageVersionExchange", 300, 100], binary)
    out += frame(["DLMessageDeviceReady"], binary)
    out += frame(["SDMessageSyncDataClassWithDevice", data_class, anchor, anchor, version, ""], binary)
    if not batches:
        batches = [{}]
    for i, batch in enumerate(batches):
        more = i + 1 < len(batches)
        out += frame(["SDMessageProcessChanges", data_class, batch, more, "___EmptyParameterString___"], binary)
    out += frame(["SDMessageDeviceReadyToReceiveChanges"], binary)
    out += frame(["SDMessageDeviceFinishedSession", data_class], binary)
    return out


def cpio_newc(entries):
    """A cpio archive in the "newc" format; entries: (name, mode, data)."""
    out = b""
    ino = 1
    for name, mode, data in entries + [("TRAILER!!!", 0, b"")]:
        encoded = name.encode() + b"\0"
        header = "070701" + "".join("%08X" % v for v in (
            ino, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(encoded), 0))
        out += header.encode() + encoded
        out += b"\0" * ((4 - len(out) % 4) % 4)
        out += data
        out += b"\0" * ((4 - len(out) % 4) % 4)
        ino += 1
    return out


def modern_photo_library():
    """A small photo library in the Core Data layout of current systems."""
    import sqlite3
    import tempfile
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "Photos.sqlite")
        db = sqlite3.connect(path)
        db.execute("PRAGMA page_size=1024")
        db.execute("CREATE TABLE ZASSET (Z_PK INTEGER PRIMARY KEY, ZDIRECTORY VARCHAR, ZFILENAME VARCHAR,"
                   " ZKIND INTEGER, ZKINDSUBTYPE INTEGER, ZDATECREATED TIMESTAMP, ZTRASHEDSTATE INTEGER,"
                   " ZHIDDEN INTEGER)")
        rows = [("DCIM/100APPLE", "IMG_0001.HEIC", 0, 0, 700000000.5, 0, 0),
                ("DCIM/100APPLE", "IMG_0002.MOV", 1, 0, 700000100, 0, 0),
                ("DCIM/100APPLE", "IMG_0003.JPG", 0, 2, 700000200, 1, 0),
                ("DCIM/101APPLE", "IMG_0004.PNG", 0, 10, 700000300, 0, 1),
                ("PhotoData/x", "y.jpg", 0, 0, None, 0, 0)]
        db.executemany("INSERT INTO ZASSET (ZDIRECTORY, ZFILENAME, ZKIND, ZKINDSUBTYPE, ZDATECREATED,"
                       " ZTRASHEDSTATE, ZHIDDEN) VALUES (?, ?, ?, ?, ?, ?, ?)", rows)
        db.commit()
        db.close()
        return read(path)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    sample = sys.argv[1]
    dev = os.path.join(sample, "root")
    personal = os.path.join(sample, "personal")
    shutil.rmtree(SEEDS, ignore_errors=True)

    # Property-list values (libferrule) and device lists (libpodlink).
    plists = {
        "contacts.plist": os.path.join(personal, "com.apple.Contacts.plist"),
        "notes.plist": os.path.join(personal, "com.apple.Notes.plist"),
        "bookmarks.plist": os.path.join(personal, "com.apple.Bookmarks.plist"),
        "books.plist": os.path.join(dev, "Books/Books.plist"),
        "purchases.plist": os.path.join(dev, "Books/Purchases/Purchases.plist"),
        "manifest.plist": os.path.join(dev, "Recordings/AssetManifest.plist"),
        "trackdata.plist": os.path.join(dev, "Purchases/MobileDB/TrackData.plist"),
        "storepurchases.plist": os.path.join(dev, "Purchases/StorePurchasesInfo.plist"),
        "record.plist": os.path.join(dev, "Purchases/Records/2001.plist"),
    }
    for name, path in plists.items():
        data = read(path)
        target = "plist_value" if name in ("contacts.plist", "notes.plist", "bookmarks.plist") else "device_plist"
        put(target, name, data)
        try:
            put(target, "binary-" + name, binary_of(data))
        except Exception:  # already binary, or not a list plistlib reads
            pass

    # Device-link exchanges, one per data class (byte 0 chooses it).
    classes = [
        (0, "com.apple.Contacts", "Contacts-Device-Anchor", 106, "com.apple.Contacts.plist"),
        (1, "com.apple.Notes", "Notes-Device-Anchor", 102, "com.apple.Notes.plist"),
        (2, "com.apple.Bookmarks", "Bookmarks-Device-Anchor", 102, "com.apple.Bookmarks.plist"),
    ]
    for selector, name, anchor, version, source in classes:
        batches = plistlib.loads(read(os.path.join(personal, source)))
        put("device_link", name + ".bin", bytes([selector]) + device_link_stream(name, anchor, version, batches))
        put("device_link", name + "-xml.bin",
            bytes([selector]) + device_link_stream(name, anchor, version, batches, binary=False))
    put("device_link", "refused.bin", bytes([0]) + frame(["DLMessageVersionExchange", 300, 100]) +
        frame(["DLMessageDeviceReady"]) + frame(["SDMessageRefuseToSyncDataClassWithComputer", "x"]))

    # The file relay: gzip of a cpio tree (byte 0 even) and the cpio alone.
    sms = read(os.path.join(personal, "UserDatabases/var/mobile/Library/SMS/sms.db"))
    tree = cpio_newc([("var", 0o40755, b""), ("var/mobile", 0o40755, b""),
                      ("var/mobile/Library", 0o40755, b""), ("var/mobile/Library/SMS", 0o40755, b""),
                      ("var/mobile/Library/SMS/sms.db", 0o100644, sms)])
    put("relay_archive", "userdata.gzip", b"\0" + gzip.compress(tree, 9, mtime=0))
    small = cpio_newc([("a", 0o40755, b""), ("a/b.txt", 0o100644, b"hello"),
                       ("link", 0o120777, b"/etc/passwd"), ("../up.txt", 0o100644, b"x")])
    put("relay_archive", "small.cpio", b"\1" + small)
    put("relay_archive", "small.gzip", b"\0" + gzip.compress(small, 9, mtime=0))
    put("messages_database", "sms.db", sms)

    # Music database, its location join, the other SQLite databases.
    itunes = os.path.join(dev, "iTunes_Control/iTunes")
    put("music_database", "iTunesCDB", read(os.path.join(itunes, "iTunesCDB")))
    put("music_locations", "Locations.itdb", read(os.path.join(itunes, "iTunes Library.itlp/Locations.itdb")))
    put("photo_database", "Photos.sqlite", read(os.path.join(dev, "PhotoData/Photos.sqlite")))
    put("photo_database", "modern-Photos.sqlite", modern_photo_library())
    put("recordings_database", "Recordings.db", read(os.path.join(dev, "Recordings/Recordings.db")))

    # Book catalogues, voice-memo manifest and purchase files (byte 0
    # chooses the file where a target reads two).
    put("book_catalogue", "Books.plist", b"\0" + read(plists["books.plist"]))
    put("book_catalogue", "Purchases.plist", b"\1" + read(plists["purchases.plist"]))
    put("voice_memo_manifest", "AssetManifest.plist", read(plists["manifest.plist"]))
    put("voice_memo_manifest", "binary-AssetManifest.plist", binary_of(read(plists["manifest.plist"])))
    put("store_purchases", "TrackData.plist", b"\0" + read(plists["trackdata.plist"]))
    put("store_purchases", "StorePurchasesInfo.plist", b"\1" + read(plists["storepurchases.plist"]))

    # The program's own inputs.
    put("face_file", "face.xml", read(os.path.join(ROOT, "theme/face.xml")))
    put("option_cfg", "option.cfg", read(os.path.join(ROOT, "app/option.cfg")))
    put("update_document", "update.xml",
        b'<?xml version="1.0" encoding="UTF-8"?>\n<products>\n'
        b'<item name="Other Program" version="9.9.9"/>\n'
        b'<item name="Quillon Ferrule Free" version="1.0.18"/>\n</products>\n')
    # Deep nesting: the XML readers bound it before building anything.
    deep = b"<a>" * 2000 + b"</a>" * 2000
    for target in ("face_file", "option_cfg", "update_document"):
        put(target, "deep.xml", b'<?xml version="1.0"?>' + deep)
    notes = plistlib.loads(read(os.path.join(personal, "com.apple.Notes.plist")))
    n = 0
    for batch in notes:
        for record in batch.values():
            content = record.get("content", "")
            html = "html" in record.get("contentType", "")
            put("html_sanitizer", "note%d" % n, (b"\0" if html else b"\1") + content.encode())
            n += 1
    put("html_sanitizer", "attack.html",
        b'\0<p onclick="x()">A<script>alert(1)</script><a href="javascript:x">j</a>'
        b'<a href=" https://example.com/">ok</a><b style="color:red">b</b><img src=x></p>')
    for i, args in enumerate([
            ["export", "music", "/tmp/out", "--artist", "A", "--json"],
            ["list", "books", "--catalog=UserBook", "-d", "0123"],
            ["--help"], ["info", "--json"], ["export", "--", "notes", "-dest"],
            ["list", "playlists", "--playlist", "Road"]]):
        put("qff_args", "args%d" % i, b"\0".join(a.encode() for a in args))


if __name__ == "__main__":
    main()
