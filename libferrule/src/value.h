// The library's value type for everything received from a device, and its
// reference-counted dictionary CIOSDictionary.
//
// A received property list is converted by ParsePropertyList with these
// fixed rules (the readers depend on them):
//  - the result is always an array holding the message's top-level value at
//    index 0;
//  - the list must pass the shape checks of plist_bounds.h (nesting depth,
//    node count) before libplist parses it; a list beyond them is refused;
//  - inside arrays every element yields exactly one value, so indexes match
//    the property list: string -> string (empty text -> empty value),
//    integer -> int32 (low 32 bits; the whole 64-bit value stays readable
//    through Int64() for sizes, dates and identifiers), true/false -> bool,
//    array and dict recursively, anything else (real, date, data, uid) ->
//    empty value;
//  - inside dictionaries an entry is kept only for a non-empty key whose value
//    is a non-empty string, an integer, a boolean, an array or a dictionary;
//  - dictionary keys are UTF-8 byte strings ordered byte-wise (unsigned), so
//    "1" < "10" < "2".
// Lockdown values use the scalar rules of ConvertLockdownValue instead.
//
// Threads: a value is used by one thread at a time; only the dictionary's
// reference count is atomic.
#pragma once

#include <plist/plist.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ferrule {

class CIOSDictionary;

class IOSValue {
public:
    enum class Kind { Empty, String, Int32, Int64, Double, Bool, Array, Dictionary };

    IOSValue() = default;
    explicit IOSValue(std::u16string s) : kind_(Kind::String), string_(std::move(s)) {}
    static IOSValue FromInt32(int32_t v);
    // An integer of a received property list: kind Int32 with the low 32
    // bits, Int64() with all 64.
    static IOSValue FromPlistInteger(uint64_t v);
    static IOSValue FromInt64(int64_t v);
    static IOSValue FromDouble(double v);
    static IOSValue FromBool(bool v);
    static IOSValue FromArray(std::vector<IOSValue> items);
    // Takes one new reference to dict (the caller keeps its own).
    static IOSValue FromDictionary(CIOSDictionary* dict);

    IOSValue(const IOSValue& other);
    IOSValue(IOSValue&& other) noexcept;
    IOSValue& operator=(IOSValue other) noexcept;
    ~IOSValue();

    Kind kind() const { return kind_; }
    bool IsString() const { return kind_ == Kind::String; }
    bool IsArray() const { return kind_ == Kind::Array; }
    bool IsDictionary() const { return kind_ == Kind::Dictionary; }

    const std::u16string& String() const { return string_; }  // empty unless a string
    int32_t Int32() const { return int32_; }
    // Int64 values, and the full value of an integer of either kind.
    int64_t Int64() const { return int64_; }
    double Double() const { return double_; }
    bool Bool() const { return bool_; }
    const std::vector<IOSValue>& Array() const { return array_; }
    // Not owned by the caller; null unless a dictionary.
    CIOSDictionary* Dictionary() const { return dict_; }

private:
    void Swap(IOSValue& other) noexcept;

    Kind kind_ = Kind::Empty;
    std::u16string string_;
    int32_t int32_ = 0;
    int64_t int64_ = 0;
    double double_ = 0;
    bool bool_ = false;
    std::vector<IOSValue> array_;
    CIOSDictionary* dict_ = nullptr;
};

// Keys ordered byte-wise as unsigned values.
struct ByteOrder {
    bool operator()(const std::string& a, const std::string& b) const;
};

// A map from UTF-8 key to value, created with a reference count of 1.
// Every live dictionary holds a lock on the library's module object.
class CIOSDictionary {
public:
    using Map = std::map<std::string, IOSValue, ByteOrder>;

    static CIOSDictionary* Create();
    void AddRef();
    void Release();

    // Null when absent; the pointer is valid while the dictionary lives and
    // the entry is not replaced.
    const IOSValue* Lookup(const std::string& key) const;
    // The value under key, inserted empty when absent.
    IOSValue& GetOrInsert(const std::string& key);
    const Map& Entries() const { return entries_; }

private:
    CIOSDictionary();
    ~CIOSDictionary();

    std::atomic<int> refs_{1};
    Map entries_;
};

// Module lock count that live dictionaries hold (see CreateFerruleService).
class CFerruleModule {
public:
    static void Lock();
    static void Unlock();
    static long LockCount();
};

// Converts one received message (XML or binary property list). False when
// the bytes are not a property list or lie beyond the shape bounds. The
// result is an array whose element 0 is the message's top-level value.
bool ParsePropertyList(const char* bytes, size_t length, IOSValue* out);

// Converts a lockdown value: strings are taken only when they are ASCII and
// shorter than 260 bytes; data becomes upper-case hexadecimal text; integers
// become int64 (the lockdown protocol carries 64-bit integers); reals double;
// arrays and dictionaries element by element with these same rules, down to
// kMaxPlistDepth levels (a deeper container is left out). False when the
// value is not taken.
bool ConvertLockdownValue(plist_t node, IOSValue* out);

// A string-valued dictionary entry, or empty.
std::u16string DictString(const CIOSDictionary* dict, const char* key);

}  // namespace ferrule
