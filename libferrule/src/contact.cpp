// DhContact: people from the first batch of "com.apple.Contacts", their
// phones, e-mail addresses and postal addresses from the later batches.
#include <cstdlib>
#include <string>
#include <vector>

#include "readers.h"
#include "records.h"
#include "sync_exchange.h"
#include "text.h"

namespace ferrule {
namespace {

struct Person {
    std::u16string record_id, first_name, last_name, company_name, department, job_title, nickname, notes;
};

struct SubRecord {
    std::vector<std::u16string> contact;
    std::u16string type, value, label;
    AddressFields address;
};

class ContactStore : public SyncSink {
public:
    void AddRecord(const std::string& id, const CIOSDictionary* r) override {
        Person p;
        p.record_id = Utf8ToUtf16(id);
        p.first_name = DictString(r, "first name");
        p.last_name = DictString(r, "last name");
        p.company_name = DictString(r, "company name");
        p.department = DictString(r, "department");
        p.job_title = DictString(r, "job title");
        p.nickname = DictString(r, "nickname");
        p.notes = DictString(r, "notes");
        people.push_back(std::move(p));
    }

    void AddSubRecord(const std::string&, const CIOSDictionary* r) override {
        std::u16string entity = DictString(r, "com.apple.syncservices.RecordEntityName");
        SubRecord s;
        if (const IOSValue* c = r->Lookup("contact"); c && c->IsArray())
            for (const IOSValue& e : c->Array()) s.contact.push_back(e.String());
        if (EqualsNoCase(entity, "com.apple.contacts.Email Address")) {
            s.type = DictString(r, "type");
            s.value = DictString(r, "value");
            emails.push_back(std::move(s));
        } else if (EqualsNoCase(entity, "com.apple.contacts.Phone Number")) {
            s.type = DictString(r, "type");
            s.value = DictString(r, "value");
            s.label = DictString(r, "label");
            phones.push_back(std::move(s));
        } else if (EqualsNoCase(entity, "com.apple.contacts.Street Address")) {
            s.address.street = DictString(r, "street");
            s.address.city = DictString(r, "city");
            s.address.state = DictString(r, "state");
            s.address.postal_code = DictString(r, "postal code");
            s.address.country = DictString(r, "country");
            s.address.country_code = DictString(r, "country code");
            s.address.type = DictString(r, "type");
            addresses.push_back(std::move(s));
        }
        // IM and URL sub-records feed nothing and are not kept.
    }

    bool WantsLaterBatches() const override { return true; }

    std::vector<Person> people;
    std::vector<SubRecord> phones, emails, addresses;
};

bool BelongsTo(const SubRecord& s, const Person& p) {
    return !s.contact.empty() && s.contact[0] == p.record_id;
}

template <typename F>
std::u16string JoinFor(const std::vector<SubRecord>& list, const Person& p, F text) {
    std::u16string out;
    bool first = true;
    for (const SubRecord& s : list) {
        if (!BelongsTo(s, p)) continue;
        if (!first) out += u';';
        out += text(s);
        first = false;
    }
    return out;
}

ContactValue* NewValue(const char* kind, const std::u16string& value) {
    auto* v = static_cast<ContactValue*>(calloc(1, sizeof(ContactValue)));
    if (!v) return nullptr;
    v->kind = DupString(std::string(kind));
    v->value = DupString(value);
    return v;
}

}  // namespace

std::u16string TrimName(const std::u16string& name) {
    auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r'; };
    size_t b = 0, e = name.size();
    while (b < e && blank(name[b])) ++b;
    while (e > b && blank(name[e - 1])) --e;
    return name.substr(b, e - b);
}

std::u16string CleanPhone(const std::u16string& phones) {
    std::u16string out;
    for (char16_t c : phones)
        if ((c >= u'0' && c <= u'9') || c == u'#' || c == u'*' || c == u'+' || c == u',' || c == u';')
            out += c;
    return out;
}

std::u16string FormatAddress(const AddressFields& a) {
    const std::u16string& cc = a.country_code;
    std::u16string head = a.type + u": ";
    std::u16string tail = a.country + u"(" + cc + u")";
    if (cc == u"de" || cc == u"fr")
        return head + a.street + u" " + a.postal_code + u" " + a.city + u" " + tail;
    if (cc == u"it")
        return head + a.street + u" " + a.postal_code + u" " + a.city + u" " + a.state + u" " + tail;
    if (cc == u"jp")
        return head + a.postal_code + u" " + a.state + u" " + a.city + u" " + a.street + u" " + tail;
    if (cc == u"cn")
        return head + tail + u" " + a.state + u" " + a.city + u" " + a.street + u" " + a.postal_code;
    return head + a.street + u" " + a.city + u" " + a.state + u" " + a.postal_code + u" " + tail;
}

ContactRecord* DhContact::Read(CIOSDevice& device, int* count) {
    *count = 0;
    ContactStore store;
    if (!SyncDataClass(device, "com.apple.Contacts", &store)) return nullptr;

    ContactRecord* head = nullptr;
    ContactRecord* tail = nullptr;
    for (const Person& p : store.people) {
        std::u16string name = TrimName(p.last_name + u" " + p.first_name);
        std::u16string phones = CleanPhone(JoinFor(store.phones, p, [](const SubRecord& s) { return s.value; }));
        std::u16string emails = JoinFor(store.emails, p, [](const SubRecord& s) { return s.value; });
        std::u16string addresses =
            JoinFor(store.addresses, p, [](const SubRecord& s) { return FormatAddress(s.address); });
        if (name.empty() && phones.empty() && emails.empty() && addresses.empty()) continue;

        auto* record = static_cast<ContactRecord*>(calloc(1, sizeof(ContactRecord)));
        if (!record) break;
        record->name = DupString(name);
        ContactValue* values[3] = {NewValue("phone", phones), NewValue("email", emails),
                                   NewValue("address", addresses)};
        for (int i = 0; i < 3; ++i) {
            if (!values[i]) continue;
            values[i]->prev = i > 0 ? values[i - 1] : nullptr;
            values[i]->next = i < 2 ? values[i + 1] : nullptr;
        }
        record->values = values[0];
        AppendIndexed(&head, &tail, record);
        ++*count;
    }
    return head;
}

}  // namespace ferrule
