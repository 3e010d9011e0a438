// Small owners over SQLite handles: a connection, a prepared statement, and
// the error a failed call throws.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace lyrscan::index {

// A failed SQLite call, with its (extended) result code.
class DatabaseError : public std::runtime_error {
 public:
  DatabaseError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

struct CloseConnection {
  void operator()(sqlite3* connection) const { sqlite3_close_v2(connection); }
};
using Connection = std::unique_ptr<sqlite3, CloseConnection>;

// Throws DatabaseError for a result other than SQLITE_OK.
void Check(sqlite3* connection, int result);

// Runs SQL without parameters or rows.
void Execute(sqlite3* connection, const char* sql);

class Statement {
 public:
  Statement(sqlite3* connection, std::string_view sql);

  Statement& Bind(int index, std::string_view text);
  Statement& BindBlob(int index, std::string_view bytes);  // bytes kept as they are: a path
  Statement& Bind(int index, std::int64_t value);
  Statement& BindNull(int index);

  // True while a row is ready; false at the end. Throws DatabaseError.
  bool Step();
  // Steps to the end and resets, for statements without rows.
  void Run();
  void Reset();

  bool IsNull(int column) const { return sqlite3_column_type(statement_.get(), column) == SQLITE_NULL; }
  std::int64_t Int(int column) const { return sqlite3_column_int64(statement_.get(), column); }
  double Real(int column) const { return sqlite3_column_double(statement_.get(), column); }
  std::string Text(int column) const;
  std::string Blob(int column) const;

  sqlite3_stmt* get() const { return statement_.get(); }

 private:
  struct Finalize {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
  };
  sqlite3* connection_;
  std::unique_ptr<sqlite3_stmt, Finalize> statement_;
};

// A transaction rolled back unless committed.
class Transaction {
 public:
  explicit Transaction(sqlite3* connection);  // BEGIN IMMEDIATE
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void Commit();

 private:
  sqlite3* connection_;
  bool open_ = true;
};

}  // namespace lyrscan::index
