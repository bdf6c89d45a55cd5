// The program's language: the stored choice in "language.txt", the seven
// offered languages, and the one locale through which every English source
// string is looked up in the "language" message catalogue.
//
// Stored identifiers. "language.txt" and the language menu's command ids use
// the numbers of the toolkit's language enumeration as it was numbered in
// wxWidgets 3.0 (46 Chinese simplified, 47 Chinese traditional, 58 English,
// 80 French, 89 German, 110 Italian, 112 Japanese; 0 the system's language).
// The linked toolkit numbers its enumeration differently, so these numbers
// are never handed to it: they are mapped to the toolkit's languages through
// the languages' canonical names (ToolkitLanguage()), and a stored choice
// means the same language whichever toolkit build reads it.
//
// Catalogues. The catalogue of a language lives under the installation root
// at "Language/<canonical name>/LC_MESSAGES/language.mo" (canonical names
// zh_CN, zh_TW, de, fr, it, ja); English needs none, the source strings are
// English.
//
// Threads. The locale is replaced on the GUI thread only (LanguageLocale).
// Worker threads must not call _() or wxGetTranslation(): the catalogue
// they would read can be destroyed by a language change under them. They
// call TranslateOnWorker(), which reads under the lock that the replacement
// holds and returns a copy.
#pragma once

#include <wx/intl.h>
#include <wx/string.h>

#include <cstddef>
#include <memory>

// Stored language identifiers (wxWidgets 3.0 numbering).
enum StoredLanguage {
    kLanguageSystemDefault = 0,
    kLanguageChineseSimplified = 46,
    kLanguageChineseTraditional = 47,
    kLanguageEnglish = 58,
    kLanguageFrench = 80,
    kLanguageGerman = 89,
    kLanguageItalian = 110,
    kLanguageJapanese = 112,
};

// Written on first start and used when nothing else is known.
constexpr int kDefaultLanguage = kLanguageEnglish;
// "language.txt" is read from its first this many bytes only.
constexpr size_t kLanguageFileReadLimit = 8;
// Domain of the program's message catalogue.
constexpr const char kLanguageCatalogDomain[] = "language";

struct OfferedLanguage {
    int id;                      // stored identifier, also the menu command id
    const char* menu_label;      // UTF-8, shown untranslated in its own language
    const char* canonical_name;  // the toolkit's canonical name, the catalogue folder
};

// The seven offered languages in menu order. The array is static; the count
// is kOfferedLanguageCount.
constexpr size_t kOfferedLanguageCount = 7;
extern const OfferedLanguage kOfferedLanguages[kOfferedLanguageCount];

// The offered language with stored identifier `id`, or null (0, unknown).
const OfferedLanguage* FindOfferedLanguage(int id);

// The toolkit language (wxLanguage of the linked toolkit) for a stored
// identifier: 0 gives wxLANGUAGE_DEFAULT (the system's language); each
// offered identifier gives the language the toolkit finds under its
// canonical name; any other number gives wxLANGUAGE_ENGLISH, so an unknown
// choice shows the untranslated English texts. Never wxLANGUAGE_UNKNOWN.
int ToolkitLanguage(int id);

// The number at the start of `bytes` (at most `size` bytes, need not end
// with a NUL) read the way the C runtime's _wtoi reads it: leading white
// space skipped, an optional sign, then decimal digits up to the first
// other byte; 0 when there are no digits. Overflow saturates at INT_MAX or
// INT_MIN.
int ParseLanguageNumber(const char* bytes, size_t size);

// Reads the stored identifier from `path` (default GetLanguageFilePath()):
// when the file does not exist, writes kDefaultLanguage to it and returns
// kDefaultLanguage; when it exists, returns ParseLanguageNumber() of its
// first kLanguageFileReadLimit bytes; when it exists but cannot be read (no
// permission, not a regular file), returns 0. Never blocks on a FIFO.
int ReadStoredLanguage();
int ReadStoredLanguage(const wxString& path);

// Creates or truncates `path` (default GetLanguageFilePath()) and writes
// `id` as decimal digits, no line end. Returns false when the file could not
// be written completely.
bool WriteStoredLanguage(int id);
bool WriteStoredLanguage(int id, const wxString& path);

// Translation for worker threads: the translation of `text` (an English
// source string marked for extraction) in the current catalogue, copied
// while no language change can run. Any thread.
wxString TranslateOnWorker(const char* text);

// The program's one locale. Owned by the main frame; GUI thread only.
class LanguageLocale {
public:
    // `catalog_folder` is the folder of the catalogues (default: the
    // installation root's "Language", GetLanguageFolderPath()).
    LanguageLocale();
    explicit LanguageLocale(const wxString& catalog_folder);
    ~LanguageLocale();
    LanguageLocale(const LanguageLocale&) = delete;
    LanguageLocale& operator=(const LanguageLocale&) = delete;

    // Replaces the locale: destroys the current one, creates a new one for
    // ToolkitLanguage(id) with the toolkit's own catalogue, adds the
    // catalogue folder to the lookup prefixes and adds the "language"
    // catalogue. Failures (a locale the system lacks, a missing catalogue)
    // are silent: untranslated texts then show in English. The C library's
    // numeric category stays "C" whatever the language, so numbers are
    // written and parsed with a decimal point. Returns true when the
    // "language" catalogue was loaded (false for English and failures).
    bool Apply(int id);

    // The stored identifier last applied (0 before the first Apply).
    int Id() const { return id_; }

    // The current toolkit locale, or null before the first Apply.
    const wxLocale* Locale() const { return locale_.get(); }

private:
    wxString catalog_folder_;
    std::unique_ptr<wxLocale> locale_;
    int id_ = 0;
};

// The offered language whose texts show now, the one the language menu
// checks: the language of the "language" catalogue the current locale
// loaded (for identifier 0 the toolkit chose it from the person's
// preferences), else English (58). GUI thread.
int ShownLanguage();
