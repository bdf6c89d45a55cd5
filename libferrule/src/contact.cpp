// DhContact: people from the first batch of "com.apple.Contacts", their
// phones, e-mail addresses and postal addresses from the later batches.
#include <cstdlib>
#include <string>
#include <unordered_map>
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

// A sub-record as the contact list needs it: the person it belongs to (the
// first element of its "contact" array) and its text.
struct SubRecord {
    std::u16string person;
    bool has_person = false;
    std::u16string text;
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
        if (const IOSValue* c = r->Lookup("contact"); c && c->IsArray() && !c->Array().empty()) {
            s.person = c->Array()[0].String();
            s.has_person = true;
        }
        if (EqualsNoCase(entity, "com.apple.contacts.Email Address")) {
            // A value that is no string (or an empty one) adds nothing, not
            // an empty part between separators.
            s.text = DictString(r, "value");
            if (!s.text.empty()) emails.push_back(std::move(s));
        } else if (EqualsNoCase(entity, "com.apple.contacts.Phone Number")) {
            // Cleaned one by one, so a value without a single dial symbol
            // drops out instead of leaving an empty part.
            s.text = CleanPhone(DictString(r, "value"));
            if (!s.text.empty()) phones.push_back(std::move(s));
        } else if (EqualsNoCase(entity, "com.apple.contacts.Street Address")) {
            AddressFields a;
            a.street = DictString(r, "street");
            a.city = DictString(r, "city");
            a.state = DictString(r, "state");
            a.postal_code = DictString(r, "postal code");
            a.country = DictString(r, "country");
            a.country_code = DictString(r, "country code");
            a.type = DictString(r, "type");
            s.text = FormatAddress(a);
            addresses.push_back(std::move(s));
        }
        // IM and URL sub-records feed nothing and are not kept.
    }

    bool WantsLaterBatches() const override { return true; }

    std::vector<Person> people;
    std::vector<SubRecord> phones, emails, addresses;
};

// The values of one kind joined per person, in the order the sub-records
// arrived. Each sub-record is looked up once by its person's record
// identifier (record identifiers are unique: they are the keys of the
// device's record dictionary), so the join costs people + values, not
// people x values.
std::vector<std::u16string> JoinPerPerson(const std::vector<SubRecord>& list,
                                          const std::unordered_map<std::u16string, size_t>& index,
                                          size_t people) {
    std::vector<std::u16string> joined(people);
    std::vector<bool> started(people, false);
    for (const SubRecord& s : list) {
        if (!s.has_person) continue;
        auto it = index.find(s.person);
        if (it == index.end()) continue;
        std::u16string& out = joined[it->second];
        if (started[it->second]) out += u';';
        out += s.text;
        started[it->second] = true;
    }
    return joined;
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

    // The first person with a given record identifier takes its values.
    std::unordered_map<std::u16string, size_t> index;
    index.reserve(store.people.size());
    for (size_t i = 0; i < store.people.size(); ++i) index.emplace(store.people[i].record_id, i);
    std::vector<std::u16string> phones = JoinPerPerson(store.phones, index, store.people.size());
    std::vector<std::u16string> emails = JoinPerPerson(store.emails, index, store.people.size());
    std::vector<std::u16string> addresses = JoinPerPerson(store.addresses, index, store.people.size());

    ListBuilder<ContactRecord> list(FerruleFreeContactList);
    for (size_t i = 0; i < store.people.size(); ++i) {
        const Person& p = store.people[i];
        std::u16string name = TrimName(p.last_name + u" " + p.first_name);
        if (name.empty() && phones[i].empty() && emails[i].empty() && addresses[i].empty()) continue;

        auto* record = NewNode<ContactRecord>();
        list.Append(record);
        record->name = DupString(name);
        // Each node joins the record before its strings are copied, so a
        // failing copy leaves nothing the list would not release.
        const char* kinds[3] = {"phone", "email", "address"};
        const std::u16string* texts[3] = {&phones[i], &emails[i], &addresses[i]};
        ContactValue* previous = nullptr;
        for (int k = 0; k < 3; ++k) {
            auto* value = NewNode<ContactValue>();
            value->prev = previous;
            if (previous)
                previous->next = value;
            else
                record->values = value;
            previous = value;
            value->kind = DupString(std::string(kinds[k]));
            value->value = DupString(*texts[k]);
        }
    }
    return list.Release(count);
}

}  // namespace ferrule
