// DeviceDatabase: the hardened connection every device database is read
// through; see device_database.h for the rules.
#include "device_database.h"

#include <utility>

#include "log.h"

namespace ferrule {
namespace {

// How many instructions run between two calls of the progress handler:
// often enough that a budget is noticed within microseconds, rarely enough
// to cost nothing measurable.
constexpr int kProgressStep = 1000;

// Sets a boolean connection option and checks that it took.
bool Configure(sqlite3* db, int option, int value) {
    // Starts at a value that is neither 0 nor 1, so an option SQLite accepts without reporting its
    // state back still counts as not set.
    int now = -1;
    return sqlite3_db_config(db, option, value, &now) == SQLITE_OK && now == value;
}

}  // namespace

std::unique_ptr<DeviceDatabase> DeviceDatabase::Open(const std::string& path, const DeviceDatabaseLimits& limits) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_PRIVATECACHE,
                             nullptr);
    // Takes the handle before the result is checked, because SQLite usually hands one out even
    // when opening fails and it still has to be closed.
    std::unique_ptr<DeviceDatabase> owner(new DeviceDatabase(db, limits));
    if (rc != SQLITE_OK || !db) return nullptr;
    if (!Configure(db, SQLITE_DBCONFIG_ENABLE_VIEW, 0) || !Configure(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0) ||
        !Configure(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0) || !Configure(db, SQLITE_DBCONFIG_DEFENSIVE, 1)) {
        Log("DeviceDatabase: the connection options cannot be set\r\n");
        return nullptr;
    }
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, limits.value_bytes);
    if (sqlite3_exec(db, "PRAGMA query_only = 1", nullptr, nullptr, nullptr) != SQLITE_OK) return nullptr;
    // The handler keeps a raw pointer to the object, which stays valid when the unique_ptr moves
    // because the object itself stays put on the heap.
    sqlite3_progress_handler(db, kProgressStep, &DeviceDatabase::OnProgress, owner.get());
    return owner;
}

DeviceDatabase::DeviceDatabase(sqlite3* db, const DeviceDatabaseLimits& limits)
    : db_(db), limits_(limits), deadline_(std::chrono::steady_clock::now() + limits.time) {}

// The close is deferred while statements remain unfinalized, but a query must not be stepped after
// this point: the progress handler still points here.
DeviceDatabase::~DeviceDatabase() { sqlite3_close_v2(db_); }

int DeviceDatabase::OnProgress(void* self) {
    auto* d = static_cast<DeviceDatabase*>(self);
    // Counted in whole steps across all statements: with the default limit of 1000000000, the call
    // that reaches 1000001000 is the first over it.
    d->instructions_ += kProgressStep;
    if (!d->exhausted_ &&
        (d->instructions_ > d->limits_.instructions || std::chrono::steady_clock::now() > d->deadline_)) {
        d->exhausted_ = true;
        Log("DeviceDatabase: the work budget ran out after %llu instructions\r\n",
            static_cast<unsigned long long>(d->instructions_));
    }
    // A nonzero result interrupts the running statement, which Next() then records as a failure.
    return d->exhausted_ ? 1 : 0;
}

DeviceQuery DeviceDatabase::Prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (exhausted_ || sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        statement = nullptr;
    }
    return DeviceQuery(statement, limits_.rows_per_list);
}

int64_t DeviceDatabase::CountRows(const std::string& select) {
    // The inner limit stops the count one past the cap, at 1000001 by default. The text is pasted
    // in as a subquery, so select must carry neither a limit of its own nor a closing semicolon.
    std::string sql = "select count(*) from (" + select + " limit " + std::to_string(limits_.rows_per_list + 1) + ")";
    DeviceQuery query = Prepare(sql.c_str());
    if (!query.Next()) return -1;
    return sqlite3_column_int64(query.row(), 0);
}

DeviceQuery::DeviceQuery(sqlite3_stmt* statement, int64_t row_cap)
    : statement_(statement), row_cap_(row_cap), failed_(statement == nullptr) {}

DeviceQuery::DeviceQuery(DeviceQuery&& other) noexcept
    : statement_(std::exchange(other.statement_, nullptr)),
      row_cap_(other.row_cap_),
      rows_(other.rows_),
      done_(other.done_),
      failed_(other.failed_) {}

DeviceQuery::~DeviceQuery() { sqlite3_finalize(statement_); }

bool DeviceQuery::Next() {
    // Stepping a finished statement again would restart it from the first row, so both end states
    // are final.
    if (failed_ || done_) return false;
    int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW) {
        if (++rows_ <= row_cap_) return true;
        Log("DeviceQuery: more than %lld rows\r\n", static_cast<long long>(row_cap_));
    } else if (rc == SQLITE_DONE) {
        done_ = true;
        return false;
    }
    // Reached by a row past the cap and by every step error, including an interrupt from the
    // budget.
    failed_ = true;
    return false;
}

}  // namespace ferrule
