/*
 * Allocates a handset table with a separate mutex-guarded state and fills that state on demand.
 * Callers hold only the PodDeviceOps pointer, which is cast back to reach the state. A parse stays
 * there until it is dropped or the table is freed.
 */
#include "afc_table.h"

#include <cstdlib>
#include <mutex>
#include <new>

namespace podlink {
namespace {

struct TableState {
    std::mutex lock;
    bool parsed = false;  // db holds the parse of the current copies
    SharedMediaDatabase db;
};

struct AfcTable {
    PodDeviceOps ops;  // first member: a table pointer is a record pointer
    TableState* state;
};

TableState* state_of(const PodDeviceOps* ops)
{
    return reinterpret_cast<const AfcTable*>(ops)->state;
}

}  // namespace

PodDeviceOps* new_afc_table()
{
    AfcTable* table = static_cast<AfcTable*>(std::calloc(1, sizeof(AfcTable)));
    if (!table)
        return nullptr;
    // calloc runs no constructors, so the state with its mutex needs new here and delete later.
    table->state = new (std::nothrow) TableState;
    if (!table->state) {
        std::free(table);
        return nullptr;
    }
    return &table->ops;
}

void free_afc_table(PodDeviceOps* ops)
{
    if (!ops)
        return;
    AfcTable* table = reinterpret_cast<AfcTable*>(ops);
    delete table->state;
    std::free(table);
}

SharedMediaDatabase table_media_database(const PodDeviceOps* ops)
{
    TableState* state = state_of(ops);
    std::lock_guard<std::mutex> hold(state->lock);
    if (!state->parsed) {
        MediaDatabase parsed = open_device_database(ops);
        state->db = SharedMediaDatabase(parsed.release(), ItdbFree());
        // Set for a null result too, so a failed parse is not repeated until forget_table_parse().
        state->parsed = true;
    }
    return state->db;
}

void forget_table_parse(PodDeviceOps* ops)
{
    // Must stay declared before the guard: locals are destroyed in reverse order.
    SharedMediaDatabase dropped;  // freed outside the lock
    TableState* state = state_of(ops);
    std::lock_guard<std::mutex> hold(state->lock);
    dropped.swap(state->db);
    state->parsed = false;
}

}  // namespace podlink
