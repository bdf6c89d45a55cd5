// IOSValue, CIOSDictionary and the conversion of received property lists.
// libplist parses both encodings; nodes are converted straight into values.
#include "value.h"

#include <cstring>
#include <utility>

#include "plist_bounds.h"
#include "text.h"

namespace ferrule {

namespace {
// Holds the value tree that the library works on and builds it from property lists. An IOSValue
// carries its scalars, strings and arrays itself but shares dictionaries, which are counted by
// reference: copying a value adds a reference, destroying it releases one. ParsePropertyList
// checks the bounds, lets libplist parse the bytes and turns the nodes into values through
// ConvertElement; ConvertLockdownValue does the same for an already parsed node under other rules.
// This counter goes up and down with the life of each dictionary.
std::atomic<long> g_module_locks{0};
}

void CFerruleModule::Lock() { ++g_module_locks; }
void CFerruleModule::Unlock() { --g_module_locks; }
long CFerruleModule::LockCount() { return g_module_locks.load(); }

IOSValue IOSValue::FromInt32(int32_t v) {
    IOSValue r;
    r.kind_ = Kind::Int32;
    r.int32_ = v;
    r.int64_ = v;
    return r;
}
// Keeps both widths: 4294967297 gives int32_ 1 from the low 32 bits, while int64_ holds the full
// number. The kind is still Int32, so a reader that needs large numbers has to use the 64-bit
// field.
IOSValue IOSValue::FromPlistInteger(uint64_t v) {
    IOSValue r;
    r.kind_ = Kind::Int32;
    r.int32_ = static_cast<int32_t>(static_cast<uint32_t>(v));
    r.int64_ = static_cast<int64_t>(v);
    return r;
}
IOSValue IOSValue::FromInt64(int64_t v) {
    IOSValue r;
    r.kind_ = Kind::Int64;
    r.int64_ = v;
    return r;
}
IOSValue IOSValue::FromDouble(double v) {
    IOSValue r;
    r.kind_ = Kind::Double;
    r.double_ = v;
    return r;
}
IOSValue IOSValue::FromBool(bool v) {
    IOSValue r;
    r.kind_ = Kind::Bool;
    r.bool_ = v;
    return r;
}
IOSValue IOSValue::FromArray(std::vector<IOSValue> items) {
    IOSValue r;
    r.kind_ = Kind::Array;
    r.array_ = std::move(items);
    return r;
}
// Takes a reference of its own; the caller keeps the one it had and must still release it. A null
// dictionary gives a default value.
IOSValue IOSValue::FromDictionary(CIOSDictionary* dict) {
    IOSValue r;
    if (!dict) return r;
    r.kind_ = Kind::Dictionary;
    r.dict_ = dict;
    dict->AddRef();
    return r;
}

// Strings and arrays are copied in full, but a dictionary is shared: a change made through one
// copy shows in the other.
IOSValue::IOSValue(const IOSValue& other)
    : kind_(other.kind_),
      string_(other.string_),
      int32_(other.int32_),
      int64_(other.int64_),
      double_(other.double_),
      bool_(other.bool_),
      array_(other.array_),
      dict_(other.dict_) {
    if (dict_) dict_->AddRef();
}

// Swapping hands the dictionary pointer over without touching its reference count.
IOSValue::IOSValue(IOSValue&& other) noexcept { Swap(other); }

// The by-value parameter has already made the copy or move, so the swap itself cannot fail. The
// old contents leave with the parameter, and self-assignment needs no special case.
IOSValue& IOSValue::operator=(IOSValue other) noexcept {
    Swap(other);
    return *this;
}

IOSValue::~IOSValue() {
    if (dict_) dict_->Release();
}

void IOSValue::Swap(IOSValue& other) noexcept {
    std::swap(kind_, other.kind_);
    string_.swap(other.string_);
    std::swap(int32_, other.int32_);
    std::swap(int64_, other.int64_);
    std::swap(double_, other.double_);
    std::swap(bool_, other.bool_);
    array_.swap(other.array_);
    std::swap(dict_, other.dict_);
}

// Compares the common prefix first and lets the shorter string win a tie: "Z" (0x5A) comes before
// "a" (0x61), and "ab" before "abc". Changing this changes the order of a map keyed with it.
bool ByteOrder::operator()(const std::string& a, const std::string& b) const {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    int c = n ? memcmp(a.data(), b.data(), n) : 0;  // memcmp compares unsigned bytes
    if (c != 0) return c < 0;
    return a.size() < b.size();
}

// Holds a module lock until the destructor runs, so the count does not fall until the last
// reference is released.
CIOSDictionary::CIOSDictionary() { CFerruleModule::Lock(); }
CIOSDictionary::~CIOSDictionary() { CFerruleModule::Unlock(); }

CIOSDictionary* CIOSDictionary::Create() { return new CIOSDictionary(); }

void CIOSDictionary::AddRef() { refs_.fetch_add(1, std::memory_order_relaxed); }

void CIOSDictionary::Release() {
    // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
    // The acquire-release order makes other threads' earlier use of the object happen before the
    // delete.
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

const IOSValue* CIOSDictionary::Lookup(const std::string& key) const {
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : &it->second;
}

// A missing key is inserted with a default value; assigning to the result replaces what a repeated
// key held before.
IOSValue& CIOSDictionary::GetOrInsert(const std::string& key) { return entries_[key]; }

// A null dictionary, a missing key and a value of another kind all give an empty string, so
// callers cannot tell them apart.
std::u16string DictString(const CIOSDictionary* dict, const char* key) {
    if (!dict) return std::u16string();
    const IOSValue* v = dict->Lookup(key);
    return v && v->IsString() ? v->String() : std::u16string();
}

namespace {

std::string NodeString(plist_t node) {
    char* s = nullptr;
    // libplist allocates the string it returns, so it is copied and then freed; a null result
    // becomes an empty string.
    plist_get_string_val(node, &s);
    std::string r = s ? s : "";
    free(s);
    return r;
}

// Calls each(item) for the items of an array node in order; false as soon
// as each does. libplist's iterator walks the sibling links, where looking
// an item up by index would cost a walk from the first item every time.
template <typename Each>
bool ForEachItem(plist_t array, Each each) {
    plist_array_iter it = nullptr;
    plist_array_new_iter(array, &it);
    if (!it) return false;
    bool ok = true;
    for (;;) {
        plist_t item = nullptr;
        plist_array_next_item(array, it, &item);
        if (!item) break;
        if (!each(item)) {
            ok = false;
            break;
        }
    }
    free(it);
    return ok;
}

// Calls each(key, value) for the entries of a dictionary node in order;
// false as soon as each does.
template <typename Each>
bool ForEachEntry(plist_t dict, Each each) {
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(dict, &it);
    if (!it) return false;
    bool ok = true;
    for (;;) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(dict, it, &key, &item);
        // A null item marks the end of the dictionary.
        if (!item) {
            free(key);
            break;
        }
        // The key is freed right after the callback, which therefore has to copy it if it wants to
        // keep it.
        bool go_on = each(key, item);
        free(key);
        if (!go_on) {
            ok = false;
            break;
        }
    }
    free(it);
    return ok;
}

// Received property lists: the array-element rules for a node at nesting
// level depth (the top level is 1). False only when the containers nest
// deeper than kMaxPlistDepth; the recursion is bounded by that.
bool ConvertElement(plist_t node, uint32_t depth, IOSValue* out);

// A dictionary entry's value: *keep false when the entry is left out.
bool ConvertDictValue(plist_t node, uint32_t depth, IOSValue* out, bool* keep) {
    *keep = false;
    switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
        std::string s = NodeString(node);
        // Returns true with *keep false: the entry is dropped, but the conversion goes on. A false
        // return is kept for lists that nest too deep. Real, date and data values are dropped the
        // same way by the default case.
        if (s.empty()) return true;
        *out = IOSValue(Utf8ToUtf16(s));
        *keep = true;
        return true;
    }
    case PLIST_UINT:
    case PLIST_BOOLEAN:
    case PLIST_ARRAY:
    case PLIST_DICT:
        *keep = true;
        return ConvertElement(node, depth, out);
    default:
        return true;
    }
}

bool ConvertElement(plist_t node, uint32_t depth, IOSValue* out) {
    switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
        std::string s = NodeString(node);
        *out = s.empty() ? IOSValue() : IOSValue(Utf8ToUtf16(s));
        return true;
    }
    case PLIST_UINT: {
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        *out = IOSValue::FromPlistInteger(v);
        return true;
    }
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        *out = IOSValue::FromBool(b != 0);
        return true;
    }
    case PLIST_ARRAY: {
        // Only containers are tested, so a scalar may sit one level below the deepest allowed
        // array or dictionary.
        if (depth > kMaxPlistDepth) return false;
        std::vector<IOSValue> items;
        items.reserve(plist_array_get_size(node));
        bool ok = ForEachItem(node, [&](plist_t item) {
            // The slot is added before the item is converted, and items does not grow during the
            // nested call, so the pointer to back() stays valid. An item of an unsupported type
            // leaves a default value, which keeps the later ones at their index.
            items.emplace_back();
            return ConvertElement(item, depth + 1, &items.back());
        });
        if (!ok) return false;
        *out = IOSValue::FromArray(std::move(items));
        return true;
    }
    case PLIST_DICT: {
        if (depth > kMaxPlistDepth) return false;
        CIOSDictionary* dict = CIOSDictionary::Create();
        bool ok = ForEachEntry(node, [&](const char* key, plist_t item) {
            IOSValue value;
            bool keep = false;
            if (!ConvertDictValue(item, depth + 1, &value, &keep)) return false;
            // Entries with an empty key are left out.
            if (keep && key && *key) dict->GetOrInsert(key) = std::move(value);
            return true;
        });
        if (ok) *out = IOSValue::FromDictionary(dict);
        // Gives up the reference from Create. After success the value in *out holds its own; after
        // a failure this frees the partly filled dictionary.
        dict->Release();
        return ok;
    }
    default:
        *out = IOSValue();
        return true;
    }
}

// Lockdown values at nesting level depth; false when not taken.
bool ConvertLockdown(plist_t node, uint32_t depth, IOSValue* out) {
    switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
        std::string s = NodeString(node);
        // Takes ASCII strings of up to 259 bytes, the empty one included.
        if (s.size() >= 260) return false;
        for (unsigned char c : s)
            if (c >= 0x80) return false;
        *out = IOSValue(Utf8ToUtf16(s));
        return true;
    }
    case PLIST_UINT: {
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        *out = IOSValue::FromInt64(static_cast<int64_t>(v));
        return true;
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        *out = IOSValue::FromDouble(d);
        return true;
    }
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        *out = IOSValue::FromBool(b != 0);
        return true;
    }
    case PLIST_DATA: {
        char* data = nullptr;
        uint64_t len = 0;
        plist_get_data_val(node, &data, &len);
        // Data becomes upper-case hex text, two digits a byte: 0x0F gives "0F".
        static const char kHex[] = "0123456789ABCDEF";
        std::string hex;
        hex.reserve(len * 2);
        for (uint64_t i = 0; i < len; ++i) {
            unsigned char c = static_cast<unsigned char>(data[i]);
            hex += kHex[c >> 4];
            hex += kHex[c & 0x0F];
        }
        free(data);
        *out = IOSValue(Utf8ToUtf16(hex));
        return true;
    }
    case PLIST_ARRAY: {
        if (depth > kMaxPlistDepth) return false;
        std::vector<IOSValue> items;
        ForEachItem(node, [&](plist_t item) {
            IOSValue v;
            // An item that is not taken is skipped without failing the array, so the ones after it
            // move up by one index. A container that nests too deep is dropped in the same way.
            if (ConvertLockdown(item, depth + 1, &v)) items.push_back(std::move(v));
            return true;
        });
        *out = IOSValue::FromArray(std::move(items));
        return true;
    }
    case PLIST_DICT: {
        if (depth > kMaxPlistDepth) return false;
        CIOSDictionary* dict = CIOSDictionary::Create();
        ForEachEntry(node, [&](const char* key, plist_t item) {
            IOSValue v;
            // Refused values are left out, and the rest of the dictionary is still converted.
            if (key && ConvertLockdown(item, depth + 1, &v)) dict->GetOrInsert(key) = std::move(v);
            return true;
        });
        *out = IOSValue::FromDictionary(dict);
        dict->Release();
        return true;
    }
    default:
        return false;
    }
}

}  // namespace

bool ParsePropertyList(const char* bytes, size_t length, IOSValue* out) {
    // libplist takes a 32-bit length, so a larger one must be refused before the casts below.
    if (!bytes || length == 0 || length > UINT32_MAX) return false;
    // libplist must never see a list it cannot parse safely.
    if (!PlistWithinBounds(bytes, length)) return false;
    plist_t root = nullptr;
    // The length test keeps memcmp inside the buffer; whatever lacks the binary signature is
    // parsed as XML.
    if (length >= 8 && memcmp(bytes, "bplist00", 8) == 0) {
        plist_from_bin(bytes, static_cast<uint32_t>(length), &root);
    } else {
        plist_from_xml(bytes, static_cast<uint32_t>(length), &root);
    }
    if (!root) return false;
    // Wraps the root in a one-element array, the form in which the reply handler expects a
    // message.
    std::vector<IOSValue> top(1);
    bool ok = ConvertElement(root, 1, &top[0]);
    // The values hold copies, so the node tree can go whether or not the conversion worked.
    plist_free(root);
    if (!ok) return false;
    *out = IOSValue::FromArray(std::move(top));
    return true;
}

bool ConvertLockdownValue(plist_t node, IOSValue* out) { return ConvertLockdown(node, 1, out); }

}  // namespace ferrule
