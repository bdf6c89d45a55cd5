// Reading the device's SQLite databases (Photos.sqlite, Recordings.db,
// Locations.itdb) from the copies connect() placed in the cache folder.
// Every reader of such a file opens it through DeviceDatabase and nothing
// else, because the file is the device's: its schema may replace a table by
// a view or hang triggers on it, and a view can be an endless recursive
// query that grows memory or the temporary folder without bound as soon as
// a statement names it.
//
// A DeviceDatabase is therefore opened read-only and distrustful:
//   - views and triggers are switched off for the connection
//     (SQLITE_DBCONFIG_ENABLE_VIEW / ENABLE_TRIGGER 0), so a statement naming
//     a view fails to compile instead of running it; the schema is not
//     trusted (TRUSTED_SCHEMA 0, DEFENSIVE 1) and PRAGMA query_only is set;
//   - one value may be at most kMaxValueBytes long;
//   - each statement has a work budget: a progress handler interrupts it
//     after kStepBudget virtual-machine steps or kTimeBudget of time (the
//     time bound catches work inside a single step, such as a generated
//     column whose expression is expensive);
//   - each statement yields at most kMaxRows rows (a list of the device is
//     one statement).
// A statement that does not compile, is interrupted or fails says so
// through failed(); callers then treat the source as unreadable.
//
// Threads: a DeviceDatabase and its statements belong to one thread.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace podlink {

// Rows one statement may yield. A handset's largest tables (the photo
// library, the track locations) hold tens or a few hundred thousand rows;
// a million is far above any real device yet keeps a list's memory (paths
// and items) in the hundreds of megabytes at worst.
constexpr uint64_t kMaxRows = 1000000;

// Largest database file connect() copies into the cache. The biggest
// device databases, the photo libraries of phones with a hundred thousand
// pictures, are several hundred megabytes; reading stops at kMaxRows rows
// anyway, and larger files would only take the person's disk and time.
constexpr uint64_t kMaxDatabaseFileBytes = 2ull * 1024 * 1024 * 1024;

// Longest text or blob one column may hold. Device paths, file names and
// labels are short; a longer value makes its statement fail.
constexpr int kMaxValueBytes = 1 << 20;

class DeviceDatabase {
public:
    // Opens path read-only with the limits above; db() is null when the
    // file cannot be opened or configured.
    explicit DeviceDatabase(const std::string& path);
    ~DeviceDatabase();
    DeviceDatabase(const DeviceDatabase&) = delete;
    DeviceDatabase& operator=(const DeviceDatabase&) = delete;

    sqlite3* db() const { return db_; }

    // Virtual-machine steps one statement may take. Reading a million rows
    // of the tables above takes well under 10^8 steps; the budget is ten
    // times that, a few seconds of work at most.
    static constexpr uint64_t kStepBudget = 1000000000;
    // Time one statement may take: far beyond what a million rows need on a
    // slow computer, and a bound on work the step count does not see.
    static constexpr std::chrono::seconds kTimeBudget{60};

private:
    friend class DeviceQuery;
    static int on_progress(void* self);
    // Starts the budget of a new statement.
    void start_budget();

    sqlite3* db_ = nullptr;
    uint64_t progress_calls_ = 0;  // of the running statement
    std::chrono::steady_clock::time_point started_;
};

// One statement of a DeviceDatabase; finalised by the destructor.
class DeviceQuery {
public:
    DeviceQuery(DeviceDatabase& database, const char* sql);
    ~DeviceQuery();
    DeviceQuery(const DeviceQuery&) = delete;
    DeviceQuery& operator=(const DeviceQuery&) = delete;

    // Steps once: true while a row is available. False at the end, after
    // kMaxRows rows, and when the statement failed (see failed()).
    bool next();
    // True when the statement did not compile, was interrupted by the work
    // budget, or stopped with an error. Reaching the row cap is not a
    // failure: the rows read so far stand (see capped()).
    bool failed() const { return failed_; }
    bool capped() const { return capped_; }

    // Column values of the current row. text() is nullopt for NULL; the
    // text may contain NUL bytes (its length is the column's).
    std::optional<std::string> text(int column) const;
    bool is_null(int column) const;
    double real(int column) const;
    int64_t integer(int column) const;

private:
    DeviceDatabase& database_;
    sqlite3_stmt* stmt_ = nullptr;
    uint64_t rows_ = 0;
    bool failed_ = false;
    bool capped_ = false;
    bool done_ = false;
};

}  // namespace podlink
