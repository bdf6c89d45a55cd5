// Measures libferrule's contact reader end to end against devicesim:
//  1. an address book of 20,000 people whose 60,000 phones, e-mail
//     addresses and postal addresses arrive in six later batches, as a
//     device sends them (goal: well under 1 s);
//  2. an address book whose one phone sub-record names its person in an
//     array of 200,000 elements (goal: a fraction of a second).
// Each figure is the best of three reads over the simulator's unthrottled
// socket: the wall-clock time of read_contacts and the CPU time this
// process spent in it (the library's own cost: parsing, converting and
// joining; the simulator's work of building the replies is not in it, and
// the figure does not depend on what else the machine runs).
#include "ferrule.h"
#include "sim_harness.h"

#include <plist/plist.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPeople = 20000;
constexpr int kBatchSize = 10000;
constexpr int kArrayElements = 200000;

plist_t Record(const char* entity) {
    plist_t r = plist_new_dict();
    plist_dict_set_item(r, "com.apple.syncservices.RecordEntityName", plist_new_string(entity));
    return r;
}

plist_t SubRecord(const char* entity, const std::string& person) {
    plist_t r = Record(entity);
    plist_t contact = plist_new_array();
    plist_array_append_item(contact, plist_new_string(person.c_str()));
    plist_dict_set_item(r, "contact", contact);
    return r;
}

// Writes batches (owned, freed here) as the image's contact data class.
bool WriteContacts(const std::string& image, plist_t batches) {
    char* bin = nullptr;
    uint32_t len = 0;
    plist_to_bin(batches, &bin, &len);
    plist_free(batches);
    if (!bin) return false;
    std::string path = image + "/personal/com.apple.Contacts.plist";
    FILE* f = fopen(path.c_str(), "wb");
    bool ok = f && fwrite(bin, 1, len, f) == len;
    if (f) ok = fclose(f) == 0 && ok;
    free(bin);
    return ok;
}

bool LargeAddressBook(const std::string& image) {
    plist_t batches = plist_new_array();
    plist_t people = plist_new_dict();
    for (int i = 0; i < kPeople; ++i) {
        plist_t p = Record("com.apple.contacts.Contact");
        plist_dict_set_item(p, "first name", plist_new_string(("First" + std::to_string(i)).c_str()));
        plist_dict_set_item(p, "last name", plist_new_string(("Last" + std::to_string(i)).c_str()));
        plist_dict_set_item(people, ("person" + std::to_string(i)).c_str(), p);
    }
    plist_array_append_item(batches, people);
    plist_t batch = nullptr;
    int in_batch = 0;
    for (int i = 0; i < kPeople; ++i) {
        std::string person = "person" + std::to_string(i);
        for (int kind = 0; kind < 3; ++kind) {
            if (!batch) batch = plist_new_dict();
            plist_t s = nullptr;
            if (kind == 0) {
                s = SubRecord("com.apple.contacts.Phone Number", person);
                plist_dict_set_item(s, "value", plist_new_string(("+1 415 555 " + std::to_string(i)).c_str()));
            } else if (kind == 1) {
                s = SubRecord("com.apple.contacts.Email Address", person);
                plist_dict_set_item(s, "value", plist_new_string((person + "@example.com").c_str()));
            } else {
                s = SubRecord("com.apple.contacts.Street Address", person);
                plist_dict_set_item(s, "street", plist_new_string((std::to_string(i) + " Market St").c_str()));
                plist_dict_set_item(s, "city", plist_new_string("San Francisco"));
                plist_dict_set_item(s, "country code", plist_new_string("us"));
                plist_dict_set_item(s, "type", plist_new_string("home"));
            }
            plist_dict_set_item(batch, ("v" + std::to_string(i) + "-" + std::to_string(kind)).c_str(), s);
            if (++in_batch == kBatchSize) {
                plist_array_append_item(batches, batch);
                batch = nullptr;
                in_batch = 0;
            }
        }
    }
    if (batch) plist_array_append_item(batches, batch);
    return WriteContacts(image, batches);
}

bool LongArrayRecord(const std::string& image) {
    plist_t batches = plist_new_array();
    plist_t people = plist_new_dict();
    plist_t p = Record("com.apple.contacts.Contact");
    plist_dict_set_item(p, "first name", plist_new_string("Ada"));
    plist_dict_set_item(people, "1", p);
    plist_array_append_item(batches, people);
    plist_t s = Record("com.apple.contacts.Phone Number");
    plist_dict_set_item(s, "value", plist_new_string("+1 415 555 0100"));
    plist_t contact = plist_new_array();
    plist_array_append_item(contact, plist_new_string("1"));
    for (int i = 1; i < kArrayElements; ++i) plist_array_append_item(contact, plist_new_string("x"));
    plist_dict_set_item(s, "contact", contact);
    plist_t batch = plist_new_dict();
    plist_dict_set_item(batch, "p1", s);
    plist_array_append_item(batches, batch);
    return WriteContacts(image, batches);
}

double CpuSeconds() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Timing {
    double wall = 1e9;
    double cpu = 1e9;
};

// Best of three reads of the device's contacts; count gets the last count.
Timing TimeRead(FerruleService* service, const char* udid, int* count) {
    Timing best;
    for (int run = 0; run < 3; ++run) {
        auto start = Clock::now();
        double cpu_start = CpuSeconds();
        ContactRecord* head = service->read_contacts(nullptr, udid, count);
        double wall = std::chrono::duration<double>(Clock::now() - start).count();
        double cpu = CpuSeconds() - cpu_start;
        FerruleFreeContactList(head);
        if (wall < best.wall) best.wall = wall;
        if (cpu < best.cpu) best.cpu = cpu;
    }
    return best;
}

}  // namespace

int main() {
    simtest::TempDir dir;
    setenv("FERRULE_LOG", (dir.path() + "/ferrule.log").c_str(), 1);
    std::string sample = dir.path() + "/sample";
    const char* large_udid = "c000000000000000000000000000000000000001";
    const char* array_udid = "c000000000000000000000000000000000000002";
    if (!simtest::make_sample_image(sample)) {
        std::fprintf(stderr, "ferrule_contacts_bench: could not write the sample image\n");
        return 1;
    }
    std::string large = simtest::copy_image(sample, dir.path(), "large", large_udid);
    std::string array = simtest::copy_image(sample, dir.path(), "array", array_udid);
    if (large.empty() || array.empty() || !LargeAddressBook(large) || !LongArrayRecord(array)) {
        std::fprintf(stderr, "ferrule_contacts_bench: could not write the device images\n");
        return 1;
    }
    simtest::Simulator sim;
    if (!sim.start({large, array})) {
        std::fprintf(stderr, "ferrule_contacts_bench: devicesim did not start\n");
        return 1;
    }
    FerruleService* service = CreateFerruleService();

    int count = 0;
    Timing large_t = TimeRead(service, large_udid, &count);
    std::printf("read_contacts, %d people with %d values in %d batches: %7.3f s, %7.3f s CPU (%d contacts; goal well "
                "under 1 s)\n",
                kPeople, 3 * kPeople, (3 * kPeople + kBatchSize - 1) / kBatchSize, large_t.wall, large_t.cpu, count);
    Timing array_t = TimeRead(service, array_udid, &count);
    std::printf("read_contacts, one sub-record with a %d-element array:    %7.3f s, %7.3f s CPU (%d contact)\n",
                kArrayElements, array_t.wall, array_t.cpu, count);
    FreeFerruleService(service);
    return 0;
}
