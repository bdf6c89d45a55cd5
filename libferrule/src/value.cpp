// IOSValue, CIOSDictionary and the conversion of received property lists.
// libplist parses both encodings; nodes are converted straight into values.
#include "value.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "text.h"

namespace ferrule {

namespace {
std::atomic<long> g_module_locks{0};
}

void CFerruleModule::Lock() { ++g_module_locks; }
void CFerruleModule::Unlock() { --g_module_locks; }
long CFerruleModule::LockCount() { return g_module_locks.load(); }

IOSValue IOSValue::FromInt32(int32_t v) {
    IOSValue r;
    r.kind_ = Kind::Int32;
    r.int32_ = v;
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
IOSValue IOSValue::FromDictionary(CIOSDictionary* dict) {
    IOSValue r;
    if (!dict) return r;
    r.kind_ = Kind::Dictionary;
    r.dict_ = dict;
    dict->AddRef();
    return r;
}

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

IOSValue::IOSValue(IOSValue&& other) noexcept { Swap(other); }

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

bool ByteOrder::operator()(const std::string& a, const std::string& b) const {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    int c = n ? memcmp(a.data(), b.data(), n) : 0;  // memcmp compares unsigned bytes
    if (c != 0) return c < 0;
    return a.size() < b.size();
}

CIOSDictionary::CIOSDictionary() { CFerruleModule::Lock(); }
CIOSDictionary::~CIOSDictionary() { CFerruleModule::Unlock(); }

CIOSDictionary* CIOSDictionary::Create() { return new CIOSDictionary(); }

void CIOSDictionary::AddRef() { refs_.fetch_add(1, std::memory_order_relaxed); }

void CIOSDictionary::Release() {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

const IOSValue* CIOSDictionary::Lookup(const std::string& key) const {
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : &it->second;
}

IOSValue& CIOSDictionary::GetOrInsert(const std::string& key) { return entries_[key]; }

std::u16string DictString(const CIOSDictionary* dict, const char* key) {
    if (!dict) return std::u16string();
    const IOSValue* v = dict->Lookup(key);
    return v && v->IsString() ? v->String() : std::u16string();
}

namespace {

std::string NodeString(plist_t node) {
    char* s = nullptr;
    plist_get_string_val(node, &s);
    std::string r = s ? s : "";
    free(s);
    return r;
}

// Converts every entry of a dictionary node into a new dictionary value:
// convert(item, &value) decides whether an entry is kept. Keys go through
// the dictionary's own ordering; entries without a key are skipped, and so
// is an empty key unless keep_empty_key is set.
template <typename Convert>
IOSValue ConvertEntries(plist_t node, bool keep_empty_key, Convert convert) {
    CIOSDictionary* dict = CIOSDictionary::Create();
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(node, &it);
    if (it) {
        for (;;) {
            char* key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, it, &key, &item);
            if (!item) {
                free(key);
                break;
            }
            IOSValue value;
            if (key && (keep_empty_key || *key) && convert(item, &value))
                dict->GetOrInsert(key) = std::move(value);
            free(key);
        }
        free(it);
    }
    IOSValue r = IOSValue::FromDictionary(dict);
    dict->Release();
    return r;
}

IOSValue ConvertDict(plist_t node);

IOSValue ConvertArray(plist_t node) {
    std::vector<IOSValue> items;
    uint32_t n = plist_array_get_size(node);
    items.reserve(n);
    for (uint32_t i = 0; i < n; ++i) items.push_back(ConvertPlistElement(plist_array_get_item(node, i)));
    return IOSValue::FromArray(std::move(items));
}

// A dictionary entry's value, or false when the entry is left out.
bool ConvertDictValue(plist_t node, IOSValue* out) {
    switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
        std::string s = NodeString(node);
        if (s.empty()) return false;
        *out = IOSValue(Utf8ToUtf16(s));
        return true;
    }
    case PLIST_UINT:
    case PLIST_BOOLEAN:
    case PLIST_ARRAY:
    case PLIST_DICT:
        *out = ConvertPlistElement(node);
        return true;
    default:
        return false;
    }
}

IOSValue ConvertDict(plist_t node) { return ConvertEntries(node, false, ConvertDictValue); }

}  // namespace

IOSValue ConvertPlistElement(plist_t node) {
    switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
        std::string s = NodeString(node);
        return s.empty() ? IOSValue() : IOSValue(Utf8ToUtf16(s));
    }
    case PLIST_UINT: {
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        return IOSValue::FromInt32(static_cast<int32_t>(static_cast<uint32_t>(v)));
    }
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return IOSValue::FromBool(b != 0);
    }
    case PLIST_ARRAY:
        return ConvertArray(node);
    case PLIST_DICT:
        return ConvertDict(node);
    default:
        return IOSValue();
    }
}

bool ParsePropertyList(const char* bytes, size_t length, IOSValue* out) {
    if (!bytes || length == 0 || length > UINT32_MAX) return false;
    plist_t root = nullptr;
    if (length >= 8 && memcmp(bytes, "bplist00", 8) == 0) {
        plist_from_bin(bytes, static_cast<uint32_t>(length), &root);
    } else {
        plist_from_xml(bytes, static_cast<uint32_t>(length), &root);
    }
    if (!root) return false;
    std::vector<IOSValue> top;
    top.push_back(ConvertPlistElement(root));
    plist_free(root);
    *out = IOSValue::FromArray(std::move(top));
    return true;
}

bool ConvertLockdownValue(plist_t node, IOSValue* out) {
    switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
        std::string s = NodeString(node);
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
        std::string hex;
        hex.reserve(len * 2);
        char buf[3];
        for (uint64_t i = 0; i < len; ++i) {
            snprintf(buf, sizeof buf, "%02X", static_cast<unsigned char>(data[i]));
            hex += buf;
        }
        free(data);
        *out = IOSValue(Utf8ToUtf16(hex));
        return true;
    }
    case PLIST_ARRAY: {
        std::vector<IOSValue> items;
        uint32_t n = plist_array_get_size(node);
        for (uint32_t i = 0; i < n; ++i) {
            IOSValue v;
            if (ConvertLockdownValue(plist_array_get_item(node, i), &v)) items.push_back(std::move(v));
        }
        *out = IOSValue::FromArray(std::move(items));
        return true;
    }
    case PLIST_DICT:
        *out = ConvertEntries(node, true, ConvertLockdownValue);
        return true;
    default:
        return false;
    }
}

}  // namespace ferrule
