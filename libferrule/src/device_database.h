// Reading a database file that came from a device. Such a file is the
// device's to shape: a table may be replaced by a view that recurses
// forever, a trigger or a schema function may wait behind a name, a table
// may hold far more rows or far longer values than any phone produces.
// Every reader of a device database goes through DeviceDatabase, which
// opens the file so that none of this reaches the process:
//  - read-only, without following a symbolic link, never creating the file;
//  - views and triggers switched off (a query naming a view fails to
//    prepare), schema-defined functions untrusted, query_only set;
//  - one budget of virtual-machine instructions and one of wall-clock time
//    for all statements of the connection, enforced by a progress handler
//    that interrupts the running statement when either runs out;
//  - a cap on the rows of one list and on the length of one value.
// A limit that is reached makes the query fail; the reader then returns
// its "no list" result. Nothing is partial.
//
// Threads: one DeviceDatabase and its queries belong to one thread.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace ferrule {

struct DeviceDatabaseLimits {
    // A Messages database at the row cap (1,000,000 joined rows) takes
    // about 50 million instructions: 11 million to count the join, 38
    // million for the sorted list. 20 times that leaves room for slower
    // layouts and still ends a runaway statement within seconds.
    uint64_t instructions = 1000000000;
    // For the work instructions do not count (sorting, reading long
    // values). Such a list takes about 10 s on a slow, busy machine.
    std::chrono::seconds time{120};
    // Far above any real phone (a heavy user has a few hundred thousand
    // messages), and finite.
    int64_t rows_per_list = 1000000;
    // The longest string or blob a statement may read or build.
    int value_bytes = 16 << 20;
};

class DeviceQuery;

class DeviceDatabase {
public:
    // Opens path with the rules above; null when it cannot be opened as a
    // database or a rule cannot be put in place.
    static std::unique_ptr<DeviceDatabase> Open(const std::string& path,
                                                const DeviceDatabaseLimits& limits = DeviceDatabaseLimits());
    ~DeviceDatabase();
    DeviceDatabase(const DeviceDatabase&) = delete;
    DeviceDatabase& operator=(const DeviceDatabase&) = delete;

    // One list's statement. A statement that does not prepare (a missing
    // table, a view, a syntax the file's schema breaks) gives a query whose
    // Next() fails at once.
    DeviceQuery Prepare(const char* sql);
    // The rows the statement select would give, counted up to the row cap:
    // the cap plus one when there are more, -1 when the count failed. Lets
    // a reader refuse an oversized join before sorting it.
    int64_t CountRows(const std::string& select);

    const DeviceDatabaseLimits& limits() const { return limits_; }
    // True once a budget ran out (every later statement fails at once).
    bool exhausted() const { return exhausted_; }

private:
    DeviceDatabase(sqlite3* db, const DeviceDatabaseLimits& limits);
    static int OnProgress(void* self);

    sqlite3* db_;
    DeviceDatabaseLimits limits_;
    uint64_t instructions_ = 0;
    std::chrono::steady_clock::time_point deadline_;
    bool exhausted_ = false;
};

// One list being read: Next() steps to the next row and is false at the end
// or on a failure (failed() tells which); a row beyond the row cap is a
// failure.
class DeviceQuery {
public:
    DeviceQuery(DeviceQuery&& other) noexcept;
    DeviceQuery& operator=(DeviceQuery&&) = delete;
    ~DeviceQuery();

    bool Next();
    bool failed() const { return failed_; }
    // The current row; valid while Next() last returned true.
    sqlite3_stmt* row() const { return statement_; }

private:
    friend class DeviceDatabase;
    DeviceQuery(sqlite3_stmt* statement, int64_t row_cap);

    sqlite3_stmt* statement_;
    int64_t row_cap_;
    int64_t rows_ = 0;
    bool done_ = false;
    bool failed_ = false;
};

}  // namespace ferrule
