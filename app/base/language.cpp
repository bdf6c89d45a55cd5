// The stored language choice, the mapping of stored identifiers to the
// linked toolkit's languages, and the replacement of the program's locale.
#include "language.h"

#include "paths.h"

#include <wx/log.h>
#include <wx/translation.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <mutex>
#include <shared_mutex>

const OfferedLanguage kOfferedLanguages[kOfferedLanguageCount] = {
    {kLanguageChineseSimplified, "\xE4\xB8\xAD\xE6\x96\x87\xE7\xAE\x80\xE4\xBD\x93", "zh_CN"},   // 中文简体
    {kLanguageChineseTraditional, "\xE4\xB8\xAD\xE6\x96\x87\xE7\xB9\x81\xE4\xBD\x93", "zh_TW"},  // 中文繁体
    {kLanguageGerman, "Deutsch", "de"},
    {kLanguageEnglish, "English", "en"},
    {kLanguageFrench, "Fran\xC3\xA7" "ais", "fr"},
    {kLanguageItalian, "Italiano", "it"},
    {kLanguageJapanese, "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "ja"},  // 日本語
};

namespace {

// Held shared by TranslateOnWorker() while it copies a translation, and
// exclusively while the locale (and with it the catalogues) is replaced.
std::shared_mutex& CatalogLock()
{
    static std::shared_mutex lock;
    return lock;
}

bool IsCSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

const OfferedLanguage* FindOfferedLanguage(int id)
{
    for (const OfferedLanguage& language : kOfferedLanguages) {
        if (language.id == id)
            return &language;
    }
    return nullptr;
}

int ToolkitLanguage(int id)
{
    if (id == kLanguageSystemDefault)
        return wxLANGUAGE_DEFAULT;
    const OfferedLanguage* offered = FindOfferedLanguage(id);
    if (offered == nullptr)
        return wxLANGUAGE_ENGLISH;
    const wxLanguageInfo* info = wxLocale::FindLanguageInfo(offered->canonical_name);
    if (info == nullptr || info->Language == wxLANGUAGE_UNKNOWN)
        return wxLANGUAGE_ENGLISH;
    return info->Language;
}

int ParseLanguageNumber(const char* bytes, size_t size)
{
    size_t i = 0;
    while (i < size && IsCSpace(bytes[i]))
        ++i;
    bool negative = false;
    if (i < size && (bytes[i] == '+' || bytes[i] == '-')) {
        negative = bytes[i] == '-';
        ++i;
    }
    long long value = 0;
    for (; i < size && bytes[i] >= '0' && bytes[i] <= '9'; ++i) {
        value = value * 10 + (bytes[i] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative)
        return value > INT_MAX ? INT_MIN : -static_cast<int>(value);
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

int ReadStoredLanguage() { return ReadStoredLanguage(GetLanguageFilePath()); }

int ReadStoredLanguage(const wxString& path)
{
    const wxScopedCharBuffer name = path.utf8_str();
    struct stat info;
    if (::stat(name.data(), &info) != 0) {
        if (errno != ENOENT)
            return kLanguageSystemDefault;
        WriteStoredLanguage(kDefaultLanguage, path);
        return kDefaultLanguage;
    }
    // O_NONBLOCK: a FIFO put in the file's place must not stall the start.
    const int fd = ::open(name.data(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return kLanguageSystemDefault;
    char bytes[kLanguageFileReadLimit];
    size_t got = 0;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        while (got < sizeof bytes) {
            const ssize_t n = ::read(fd, bytes + got, sizeof bytes - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
    }
    ::close(fd);
    return ParseLanguageNumber(bytes, got);
}

bool WriteStoredLanguage(int id) { return WriteStoredLanguage(id, GetLanguageFilePath()); }

bool WriteStoredLanguage(int id, const wxString& path)
{
    char text[16];
    const int length = std::snprintf(text, sizeof text, "%d", id);
    const int fd = ::open(path.utf8_str().data(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    int written = 0;
    while (written < length) {
        const ssize_t n = ::write(fd, text + written, static_cast<size_t>(length - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += static_cast<int>(n);
    }
    const bool closed = ::close(fd) == 0;
    return written == length && closed;
}

wxString TranslateOnWorker(const char* text)
{
    std::shared_lock<std::shared_mutex> lock(CatalogLock());
    const wxString source = wxString::FromUTF8(text);
    // A deep copy: the returned reference points into the catalogue.
    const wxString& translated = wxGetTranslation(source);
    return wxString(translated.wc_str(), translated.length());
}

LanguageLocale::LanguageLocale() : LanguageLocale(GetLanguageFolderPath()) {}

LanguageLocale::LanguageLocale(const wxString& catalog_folder) : catalog_folder_(catalog_folder) {}

LanguageLocale::~LanguageLocale()
{
    std::unique_lock<std::shared_mutex> lock(CatalogLock());
    locale_.reset();
}

bool LanguageLocale::Apply(int id)
{
    std::unique_lock<std::shared_mutex> lock(CatalogLock());
    // The toolkit reports a locale the system lacks, or a missing catalogue,
    // as log messages (a dialog in the program); the choice still applies
    // to the texts, so the messages are dropped.
    wxLogNull quiet;
    // Only one locale may exist: the old one restores the previous C locale
    // and catalogues when it goes, so it goes before the new one comes.
    locale_.reset();
    id_ = id;
    locale_ = std::make_unique<wxLocale>();
    locale_->Init(ToolkitLanguage(id), wxLOCALE_LOAD_DEFAULT);
    // Numbers keep the C form in every language: the property-list, XML and
    // face-file parsers read "1.5" with the C library, on worker threads
    // too, and a decimal comma would make them read 1.
    std::setlocale(LC_NUMERIC, "C");
    wxLocale::AddCatalogLookupPathPrefix(catalog_folder_);
    return locale_->AddCatalog(kLanguageCatalogDomain) && locale_->IsLoaded(kLanguageCatalogDomain);
}

int ShownLanguage()
{
    wxTranslations* translations = wxTranslations::Get();
    if (translations == nullptr || !translations->IsLoaded(kLanguageCatalogDomain))
        return kLanguageEnglish;
    // The catalogue the toolkit chose: for the system's language it follows
    // the person's preferences (zh_HK may find zh_TW, de_AT finds de).
    // The name may carry a region ("de_DE") that the catalogue folder lacks:
    // the lookup falls back from the full name to the base language.
    const wxString chosen = translations->GetBestTranslation(kLanguageCatalogDomain);
    for (const OfferedLanguage& language : kOfferedLanguages) {
        if (chosen == language.canonical_name)
            return language.id;
    }
    for (const OfferedLanguage& language : kOfferedLanguages) {
        const wxString offered = language.canonical_name;
        if (!offered.Contains("_") && offered == chosen.BeforeFirst('_'))
            return language.id;
    }
    return kLanguageEnglish;
}
