// SQLite and file helpers shared by the sample writers (classic media,
// media library, photo library). Header-only; a failure shows as a null
// handle or a false result, never as an exception.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace devicesim {
namespace sample {

// Writes bytes to path, creating missing parent folders.
inline bool write_file(const std::filesystem::path& path, const std::string& bytes)
{
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    out.write(bytes.data(), std::streamsize(bytes.size()));
    return bool(out);
}

// An open database that closes itself; its folder is created first. With
// `fresh` an existing database there (and its -wal, -shm and -journal) is
// removed, so the writer starts from an empty file.
class Database {
public:
    explicit Database(const std::filesystem::path& path, bool fresh = false)
    {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        if (fresh)
            for (const char* suffix : {"", "-wal", "-shm", "-journal"})
                std::filesystem::remove(path.string() + suffix, ec);
        if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) {
            sqlite3_close(db_);
            db_ = nullptr;
        }
    }
    ~Database() { sqlite3_close(db_); }
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    bool ok() const { return db_ != nullptr; }
    sqlite3* get() const { return db_; }
    bool exec(const std::string& sql)
    {
        return db_ && sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }

private:
    sqlite3* db_ = nullptr;
};

// A prepared statement bound, stepped and reset row by row.
class Statement {
public:
    Statement(sqlite3* db, const char* sql)
    {
        if (db)
            sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    bool ok() const { return stmt_ != nullptr; }
    Statement& text(int i, const std::string& v)
    {
        sqlite3_bind_text(stmt_, i, v.c_str(), -1, SQLITE_TRANSIENT);
        return *this;
    }
    Statement& integer(int i, int64_t v)
    {
        sqlite3_bind_int64(stmt_, i, v);
        return *this;
    }
    Statement& real(int i, double v)
    {
        sqlite3_bind_double(stmt_, i, v);
        return *this;
    }
    Statement& null(int i)
    {
        sqlite3_bind_null(stmt_, i);
        return *this;
    }
    // Steps once; true when the statement ran to its end.
    bool run()
    {
        if (!stmt_)
            return false;
        const int rc = sqlite3_step(stmt_);
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
        return rc == SQLITE_DONE;
    }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace sample
}  // namespace devicesim
