// The EPUB packer: container order and methods, the mimetype entry, links
// and failures.
#include "ebookpack.h"

#include <zip.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Gives each test a temporary folder of its own, with the book to pack in a subfolder and the
// archive written beside it, so the target is never part of its own source. Write builds the book,
// EbookPackFolder packs it, and Entries reads the archive back through libzip, while Read gives
// the raw bytes.
class EbookPackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "qff-epub-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs the string's own writable
        // buffer. dir_ is set only after it has succeeded.
        ASSERT_NE(::mkdtemp(&pattern[0]), nullptr);
        dir_ = pattern;
        book_ = dir_ + "/book";
        fs::create_directories(book_);
    }
    void TearDown() override
    {
        std::error_code ec;
        // The error_code form does not throw on a failed cleanup. remove_all deletes symbolic
        // links themselves and not what they point to, which matters for the link test.
        fs::remove_all(dir_, ec);
    }
    void Write(const std::string& relative, const std::string& data)
    {
        fs::path path = fs::path(book_) / relative;
        // Creates the parents first, since ofstream does not make folders; "OEBPS/text/chapter
        // 1.xhtml" needs two levels.
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << data;
    }
    // A file that cannot be opened gives an empty string, not an error.
    static std::string Read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    struct Entry {
        std::string name;
        int method;
        std::string data;
    };
    // Lists the entries in archive order, which the tests rely on for their indexes. ZIP_CHECKCONS
    // adds libzip's stricter consistency checks, and an archive that fails to open gives an empty
    // list, so callers that assert the size notice it.
    static std::vector<Entry> Entries(const std::string& archive_path)
    {
        std::vector<Entry> entries;
        int error = 0;
        zip_t* archive = zip_open(archive_path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
        if (archive == nullptr)
            return entries;
        for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
            zip_stat_t st;
            zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st);
            // st.size is the uncompressed size, and zip_fread returns unpacked data, so the buffer
            // fits the whole entry.
            std::string data(st.size, '\0');
            zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
            if (file != nullptr) {
                zip_fread(file, &data[0], st.size);
                zip_fclose(file);
            }
            entries.push_back({st.name, st.comp_method, data});
        }
        zip_close(archive);
        return entries;
    }

    std::string dir_, book_;
};

TEST_F(EbookPackTest, MimetypeFirstStoredWithoutExtraFieldThenEveryFileDeflated)
{
    Write("mimetype", "application/epub+zip");
    Write("META-INF/container.xml", "<container/>");
    Write("OEBPS/content.opf", std::string(4000, 'o'));
    Write("OEBPS/text/chapter 1.xhtml", "<html/>");
    const std::string target = dir_ + "/book.epub";
    ASSERT_EQ(EbookPackFolder(book_.c_str(), target.c_str()), 0);

    std::vector<Entry> entries = Entries(target);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].name, "mimetype");
    EXPECT_EQ(entries[0].method, ZIP_CM_STORE);
    EXPECT_EQ(entries[0].data, "application/epub+zip");
    EXPECT_EQ(entries[1].name, "META-INF/container.xml");
    EXPECT_EQ(entries[2].name, "OEBPS/content.opf");
    EXPECT_EQ(entries[3].name, "OEBPS/text/chapter 1.xhtml");
    // Starts at 1 because the mimetype entry is the one that must stay uncompressed.
    for (size_t i = 1; i < entries.size(); ++i)
        EXPECT_EQ(entries[i].method, ZIP_CM_DEFLATE) << entries[i].name;
    EXPECT_EQ(entries[2].data, std::string(4000, 'o'));

    // The raw local header of the first entry: readers identify an EPUB by
    // the bytes at fixed offsets.
    const std::string raw = Read(target);
    // 58 is the fixed 30-byte local header, plus 8 bytes for the name "mimetype" and 20 for its
    // content. It also keeps the reads below within the string.
    ASSERT_GT(raw.size(), 58u);
    // ZIP numbers are little-endian: the bytes 08 00 give 8 + 0 * 256 = 8. The casts stop bytes
    // above 127 from turning negative.
    auto u16 = [&](size_t at) { return (static_cast<unsigned char>(raw[at]) | static_cast<unsigned char>(raw[at + 1]) << 8); };
    EXPECT_EQ(raw.substr(0, 4), std::string("PK\x03\x04", 4));
    // Bit 3 of the flags would mean that the sizes follow the data instead of standing in this
    // header.
    EXPECT_EQ(u16(6) & 0x8, 0) << "no data descriptor for mimetype";
    EXPECT_EQ(u16(8), 0) << "stored";
    // The length of the name. With no extra field after it, the content starts at 30 + 8 = 38.
    EXPECT_EQ(u16(26), 8);
    EXPECT_EQ(u16(28), 0) << "no extra field";
    EXPECT_EQ(raw.substr(30, 28), "mimetypeapplication/epub+zip");

    // A second opinion from another ZIP reader, left out where unzip is not installed.
    if (std::system("command -v unzip >/dev/null 2>&1") == 0) {
        const std::string command = "unzip -tq '" + target + "' >/dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
}

TEST_F(EbookPackTest, PackedBookPassesEpubcheck)
{
    const char* jar = "/usr/share/java/epubcheck.jar";
    if (!fs::exists(jar) || std::system("command -v java >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "epubcheck (Debian package epubcheck) is not installed";
    // No mimetype file is written for this book, so the check also covers the entry that the
    // packer adds itself.
    Write("META-INF/container.xml",
          "<?xml version=\"1.0\"?>\n<container version=\"1.0\" "
          "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles>"
          "<rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>"
          "</rootfiles></container>\n");
    Write("OEBPS/content.opf",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
          "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" unique-identifier=\"id\">"
          "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
          "<dc:identifier id=\"id\">urn:uuid:7d3f2c1e-0b9a-4c8d-9e6f-5a4b3c2d1e0f</dc:identifier>"
          "<dc:title>Tide</dc:title><dc:language>en</dc:language>"
          "<meta property=\"dcterms:modified\">2014-01-01T00:00:00Z</meta></metadata>"
          "<manifest><item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" properties=\"nav\"/>"
          "<item id=\"c1\" href=\"c1.xhtml\" media-type=\"application/xhtml+xml\"/></manifest>"
          "<spine><itemref idref=\"c1\"/></spine></package>\n");
    const std::string page_head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>\n"
                                  "<html xmlns=\"http://www.w3.org/1999/xhtml\" "
                                  "xmlns:epub=\"http://www.idpf.org/2007/ops\"><head><title>Tide</title></head><body>";
    Write("OEBPS/nav.xhtml", page_head +
                                 "<nav epub:type=\"toc\"><ol><li><a href=\"c1.xhtml\">One</a></li></ol></nav>"
                                 "</body></html>\n");
    Write("OEBPS/c1.xhtml", page_head + "<p>The tide came in at dawn.</p></body></html>\n");
    const std::string target = dir_ + "/tide.epub";
    ASSERT_EQ(EbookPackFolder(book_.c_str(), target.c_str()), 0);
    // The report goes to a file so that the assertion below can print it when the check fails.
    const std::string command = std::string("java -jar ") + jar + " '" + target + "' > '" + dir_ + "/check.txt' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << Read(dir_ + "/check.txt");
}

TEST_F(EbookPackTest, FolderWithoutMimetypeGetsTheEpubType)
{
    Write("OEBPS/content.opf", "<package/>");
    const std::string target = dir_ + "/book.epub";
    ASSERT_EQ(EbookPackFolder(book_.c_str(), target.c_str()), 0);
    std::vector<Entry> entries = Entries(target);
    // One file was written, and the second entry is the added mimetype, which must still come
    // first.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "mimetype");
    EXPECT_EQ(entries[0].data, "application/epub+zip");
}

TEST_F(EbookPackTest, LinksAreNotFollowed)
{
    std::ofstream(dir_ + "/secret.txt") << "outside";
    Write("OEBPS/content.opf", "<package/>");
    fs::create_symlink(dir_ + "/secret.txt", book_ + "/OEBPS/link.txt");
    // The link leads to the folder that contains the book, so following it would come back to the
    // book and to this link again without end.
    fs::create_directory_symlink(dir_, book_ + "/up");
    const std::string target = dir_ + "/book.epub";
    ASSERT_EQ(EbookPackFolder(book_.c_str(), target.c_str()), 0);
    for (const Entry& entry : Entries(target)) {
        EXPECT_NE(entry.data, "outside") << entry.name;
        EXPECT_EQ(entry.name.find("up/"), std::string::npos) << entry.name;
    }
}

TEST_F(EbookPackTest, FailureLeavesAnExistingTargetAlone)
{
    const std::string target = dir_ + "/book.epub";
    std::ofstream(target) << "older book";
    // The source is missing while the target exists, so the old content shows whether the packer
    // touched the target before it failed.
    EXPECT_EQ(EbookPackFolder((dir_ + "/missing").c_str(), target.c_str()), -1);
    EXPECT_EQ(Read(target), "older book");
    EXPECT_EQ(EbookPackFolder(nullptr, target.c_str()), -1);
    // Here the source is present and the target's folder is not, so the failure comes from the
    // output side.
    EXPECT_EQ(EbookPackFolder(book_.c_str(), (dir_ + "/no/such/folder/x.epub").c_str()), -1);
}

}  // namespace
