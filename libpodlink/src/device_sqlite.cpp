// DeviceDatabase and DeviceQuery: the one way libpodlink opens a device's
// SQLite database (see device_sqlite.h for the limits and why).
#include "device_sqlite.h"

namespace podlink {
namespace {

// The progress handler runs every this many virtual-machine steps.
constexpr int kProgressPeriod = 1000;

}  // namespace

DeviceDatabase::DeviceDatabase(const std::string& path)
{
    // NOMUTEX leaves out SQLite's own locking, which is why a connection must stay on one thread.
    const int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE;
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        // A failed open usually still leaves a handle that must be closed; closing null does
        // nothing.
        sqlite3_close(db_);
        db_ = nullptr;
        return;
    }
    // Each variable starts at the opposite of the wanted setting, so an option SQLite accepts
    // without reporting back fails the check below.
    int views = 1, triggers = 1, trusted = 1, defensive = 0;
    bool configured =
        sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_VIEW, 0, &views) == SQLITE_OK &&
        sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, &triggers) == SQLITE_OK &&
        sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, &trusted) == SQLITE_OK &&
        sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, &defensive) == SQLITE_OK &&
        views == 0 && triggers == 0 && trusted == 0 && defensive == 1;
    // query_only is set before the progress handler exists: the pragma reads
    // nothing of the schema's own SQL.
    configured = configured && sqlite3_exec(db_, "PRAGMA query_only = 1", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!configured) {
        sqlite3_close(db_);
        db_ = nullptr;
        return;
    }
    sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, kMaxValueBytes);
    // Must precede the handler: a default started_ is the clock's epoch and could look like a
    // spent time budget.
    start_budget();
    sqlite3_progress_handler(db_, kProgressPeriod, &DeviceDatabase::on_progress, this);
}

DeviceDatabase::~DeviceDatabase()
{
    sqlite3_close(db_);
}

// The budget belongs to the connection and is not restarted by next(), so time the caller spends
// between rows counts too.
void DeviceDatabase::start_budget()
{
    progress_calls_ = 0;
    started_ = std::chrono::steady_clock::now();
}

int DeviceDatabase::on_progress(void* self)
{
    DeviceDatabase* database = static_cast<DeviceDatabase*>(self);
    // With these constants 1,000,000 calls pass and the next returns 1, which makes SQLite
    // interrupt the statement.
    if (++database->progress_calls_ > kStepBudget / kProgressPeriod)
        return 1;
    return std::chrono::steady_clock::now() - database->started_ > kTimeBudget ? 1 : 0;
}

DeviceQuery::DeviceQuery(DeviceDatabase& database, const char* sql) : database_(database)
{
    // Compiling reads the schema, which counts against the budget too.
    database_.start_budget();
    if (!database_.db() || sqlite3_prepare_v2(database_.db(), sql, -1, &stmt_, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
        failed_ = true;
    }
}

DeviceQuery::~DeviceQuery()
{
    sqlite3_finalize(stmt_);
}

bool DeviceQuery::next()
{
    // Stepping a finished statement again could make SQLite restart it from the first row.
    if (!stmt_ || failed_ || done_)
        return false;
    // Checked before stepping, so a result of exactly kMaxRows rows also ends up capped.
    if (rows_ >= kMaxRows) {
        capped_ = true;
        done_ = true;
        return false;
    }
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) {
        ++rows_;
        return true;
    }
    done_ = true;
    // An interrupt by the progress handler arrives here as an error code.
    failed_ = rc != SQLITE_DONE;
    return false;
}

std::optional<std::string> DeviceQuery::text(int column) const
{
    // The text is fetched before its byte count, because fetching may convert the value and change
    // its length.
    const unsigned char* value = sqlite3_column_text(stmt_, column);
    if (!value)
        return std::nullopt;
    return std::string(reinterpret_cast<const char*>(value), size_t(sqlite3_column_bytes(stmt_, column)));
}

bool DeviceQuery::is_null(int column) const
{
    // Ask this before text(): after a conversion SQLite leaves the column's type undefined.
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

double DeviceQuery::real(int column) const
{
    return sqlite3_column_double(stmt_, column);
}

int64_t DeviceQuery::integer(int column) const
{
    // NULL reads as 0, as in real(); only is_null() tells them apart.
    return sqlite3_column_int64(stmt_, column);
}

}  // namespace podlink
