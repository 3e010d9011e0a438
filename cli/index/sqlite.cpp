/*
 * Turns failed SQLite calls into DatabaseError and ties statements and transactions to the life of
 * an object. A Statement is bound, stepped through its rows, read by column, then reset for new
 * values. Both classes borrow the connection and never close it.
 */
#include "cli/index/sqlite.h"

namespace lyrscan::index {

void Check(sqlite3* connection, int result) {
  if (result == SQLITE_OK) return;
  // The connection's message describes its latest call, so check a result before making another
  // call on it.
  const char* message = connection != nullptr ? sqlite3_errmsg(connection) : sqlite3_errstr(result);
  throw DatabaseError(result, message);
}

void Execute(sqlite3* connection, const char* sql) {
  Check(connection, sqlite3_exec(connection, sql, nullptr, nullptr, nullptr));
}

Statement::Statement(sqlite3* connection, std::string_view sql) : connection_(connection) {
  sqlite3_stmt* statement = nullptr;
  Check(connection, sqlite3_prepare_v2(connection, sql.data(), static_cast<int>(sql.size()), &statement, nullptr));
  statement_.reset(statement);
}

Statement& Statement::Bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT has SQLite copy the bytes, so the view need not outlive this call.
  Check(connection_,
        sqlite3_bind_text64(statement_.get(), index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

Statement& Statement::BindBlob(int index, std::string_view bytes) {
  // A zero-length blob still is one, not NULL.
  static const char kNone = 0;
  Check(connection_, sqlite3_bind_blob64(statement_.get(), index, bytes.empty() ? &kNone : bytes.data(), bytes.size(),
                                         SQLITE_TRANSIENT));
  return *this;
}

Statement& Statement::Bind(int index, std::int64_t value) {
  Check(connection_, sqlite3_bind_int64(statement_.get(), index, value));
  return *this;
}

Statement& Statement::BindNull(int index) {
  Check(connection_, sqlite3_bind_null(statement_.get(), index));
  return *this;
}

bool Statement::Step() {
  const int result = sqlite3_step(statement_.get());
  if (result == SQLITE_ROW) return true;
  if (result == SQLITE_DONE) return false;
  throw DatabaseError(sqlite3_extended_errcode(connection_), sqlite3_errmsg(connection_));
}

void Statement::Run() {
  while (Step()) {
  }
  Reset();
}

void Statement::Reset() {
  // The result is ignored because it only repeats an error that Step has already thrown. Clearing
  // makes every parameter NULL, so bind them all again before the next use.
  sqlite3_reset(statement_.get());
  sqlite3_clear_bindings(statement_.get());
}

std::string Statement::Text(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_.get(), column));
  if (text == nullptr) return {};
  // Ask for the text first: that call may convert the value, and the byte count is then that of
  // the converted form.
  return {text, static_cast<std::size_t>(sqlite3_column_bytes(statement_.get(), column))};
}

std::string Statement::Blob(int column) const {
  const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement_.get(), column));
  if (bytes == nullptr) return {};
  return {bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement_.get(), column))};
}

Transaction::Transaction(sqlite3* connection) : connection_(connection) { Execute(connection, "BEGIN IMMEDIATE"); }

Transaction::~Transaction() {
  if (open_) sqlite3_exec(connection_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::Commit() {
  Execute(connection_, "COMMIT");
  // Reached only when COMMIT succeeded; if it threw, the destructor still rolls back.
  open_ = false;
}

}  // namespace lyrscan::index
