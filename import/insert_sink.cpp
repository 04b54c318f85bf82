// The insert sink: the normal transfer through INSERT statements.
//
// With batching (the default), records go as multi-row INSERT statements of
// up to --batch records inside transactions, each statement under a
// savepoint, the statement kept below the server's max_allowed_packet and a
// transaction committed every COMMIT_RECORDS records or COMMIT_BYTES bytes
// of statements, so that no commit waits for a log flush per record and no
// transaction grows without bound (a cluster refuses write-sets past its
// limits). A statement the server refuses is rolled back to its savepoint
// and its records are sent again one statement each: the records refused,
// their messages and the rows left are those of one statement per record.
// A deadlock rolls back the whole transaction, which is then sent again
// from the last commit.
//
// An engine that keeps transactions but no savepoints (Spider, whose
// sharded table spreads one statement over several servers) gets no
// SAVEPOINT statements. A refused statement of one record changed nothing;
// a refused statement of several may have kept some of its rows (the
// shards that took theirs keep them), so the whole transaction is rolled
// back and sent again from the last commit, the refused statement's records
// each in a statement of its own, and committed at once after them.
//
// Without batching (--batch=1, or a table whose engine keeps no
// transactions, where a refused multi-row statement keeps part of its rows)
// every record is one autocommitted INSERT.
//
// Every statement lives in a buffer sized from the field widths, so that
// nothing is allocated per record, and stays below the server's
// max_allowed_packet (and --max-statement-size): a record that would take
// a statement past it starts the next statement, and a record that does
// not fit alone is refused with its size.
//
// Errors are of two kinds. An error about the values or keys of records
// refuses records, one by one, and the run goes on. Any other error (the
// server is read-only, the account may not insert, the statement was
// killed, a lock wait timed out, ...) ends the run at once: the open
// transaction is rolled back and what was committed before stays.
//
// Loaded counts what the server says it stored (affected rows), and only
// once committed.
#include <mysqld_error.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/owners.h"
#include "common/sqlnames.h"
#include "import/sinks.h"
#include "import/statement.h"
#include "import/steps.h"

namespace {

constexpr std::uint64_t COMMIT_RECORDS = 10000;
constexpr std::size_t COMMIT_BYTES = 8u << 20;

// The longest multi-row statement built, whatever the server allows.
constexpr std::size_t MOST_STATEMENT_BYTES = 16u << 20;

// Room left below max_allowed_packet for the protocol's own bytes.
constexpr std::size_t PACKET_MARGIN = 1024;

// Deadlocks in a row after which the run gives up.
constexpr int MOST_REPLAYS = 3;

// What the batch steps return besides 0 and -1: the server rolled the
// whole transaction back (a deadlock), so it must be sent again.
constexpr int ROLLED_BACK = 1;

// A record refused before the server saw it (--typed, or too large for a
// statement), with the message for the error stream and the reason for
// the rejects log.
struct held_record {
  std::uint32_t number;
  std::string message;
  std::string reason;
};

constexpr char UNWRITABLE[] = "a value is none of its column's type";

class insert_sink : public server_sink {
 public:
  insert_sink(MYSQL* conn, const import_settings& settings,
              const column_plan& plan, const char* target, xbase_table* table,
              const value_context& context)
      : server_sink(conn, settings, plan, target, table, context) {}

  // Takes the statement buffers and chooses between batches and single
  // statements. Returns 0, or -1 after printing why.
  int start() {
    head_ = statement_head(settings_.mode, target_);
    head_length_ = head_.size();
    tail_ = plan_.upsert_tail;
    record_bytes_ = values_size(table_, &context_) + 2;  // parentheses
    // The single statement: head, "(", values, ")", tail, terminator.
    single_.reset(new (
        std::nothrow) char[head_length_ + record_bytes_ + tail_.size() + 1]);
    if (!single_) return no_memory();
    std::memcpy(single_.get(), head_.data(), head_length_);
    // A record kept while statements are sent (and records read again).
    held_bytes_.reset(new (std::nothrow) unsigned char[table_->record_length]);
    if (!held_bytes_) return no_memory();

    packet_ = server_packet_limit(conn_);
    if (packet_ == 0) return fail(0);
    limit_ = packet_ > PACKET_MARGIN ? packet_ - PACKET_MARGIN : 0;
    if (settings_.max_statement_size > 0 &&
        static_cast<std::size_t>(settings_.max_statement_size) < limit_) {
      limit_ = static_cast<std::size_t>(settings_.max_statement_size);
    }
    if (limit_ > MOST_STATEMENT_BYTES) limit_ = MOST_STATEMENT_BYTES;

    bool savepoints = false;
    if (settings_.batch > 1 &&
        table_is_transactional(conn_, target_, &savepoints)) {
      savepoints_ = savepoints;
      const std::size_t wanted =
          head_length_ +
          static_cast<std::size_t>(settings_.batch) * (record_bytes_ + 1) +
          tail_.size() + 1;
      capacity_ = wanted < limit_ + 1 ? wanted : limit_ + 1;
      // The largest record fits an empty statement, whatever the limit
      // (the limit then decides whether it is sent).
      if (capacity_ < head_length_ + record_bytes_ + tail_.size() + 1) {
        capacity_ = head_length_ + record_bytes_ + tail_.size() + 1;
      }
      // A statement must hold two records at least to be worth a batch.
      if (limit_ >= head_length_ + 2 * record_bytes_ + tail_.size() + 1) {
        for (std::unique_ptr<char[]>& batch : batch_) {
          batch.reset(new (std::nothrow) char[capacity_]);
          if (!batch) return no_memory();
          std::memcpy(batch.get(), head_.data(), head_length_);
        }
        numbers_.reserve(static_cast<std::size_t>(settings_.batch));
        sent_numbers_.reserve(static_cast<std::size_t>(settings_.batch));
        if (mysql_autocommit(conn_, 0) != 0) return fail(0);
        batching_ = true;
      }
    }
    return 0;
  }

  int add(const xbase_record& record) override {
    if (!batching_) return send_single(record);
    const int appended = append_to_batch(record);
    // The record being added may or may not be in a statement yet: the
    // replay goes up to it.
    if (appended == ROLLED_BACK) return replay(record.number);
    if (appended != 0) return -1;
    if (txn_records_ >= COMMIT_RECORDS || txn_bytes_ >= COMMIT_BYTES) {
      return commit();
    }
    return 0;
  }

  int finish() override {
    if (!batching_) return 0;
    if (commit() != 0) return -1;
    if (mysql_autocommit(conn_, 1) != 0) return fail(last_number_);
    return 0;
  }

  std::uint64_t committed() const override { return committed_; }

 private:
  int no_memory() {
    fprintf(stderr, "Memory allocation error in function do_inserts (query)\n");
    return -1;
  }

  // Reports a failure that ends the run at record n: a lost connection
  // says how much was committed before it.
  int fail(std::uint32_t n) {
    awaiting_ = false;
    if (connection_lost(conn_)) {
      fprintf(stderr,
              "Lost the connection to the server at record %04u; %llu "
              "records were committed before it.\n",
              n, static_cast<unsigned long long>(committed_));
      // A commit whose answer was lost may have happened or not.
      if (in_flight_ != 0) {
        fprintf(stderr,
                "The last %llu records sent may have been committed as "
                "well.\n",
                static_cast<unsigned long long>(in_flight_));
      }
      report();
      return -1;
    }
    fprintf(stderr,
            "Error sending records to the server at record %04u; %llu "
            "records were committed before it.\n",
            n, static_cast<unsigned long long>(committed_));
    report();
    // What was not committed goes: the table keeps what was.
    if (batching_) mysql_rollback(conn_);
    return -1;
  }

  // The server's text for the last error, under the user's table name.
  void report() {
    print_server_report(conn_, target_, settings_.table_name.c_str());
  }

  // A record the server would not take, by the size of its statement.
  int refuse_too_large(const xbase_record& record, std::size_t length) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "Record %04u is %zu bytes as an INSERT statement, more "
                  "than the %zu bytes a statement may have "
                  "(max_allowed_packet %zu)\n",
                  record.number, length, limit_, packet_);
    const char* reason = "the record is larger than max_allowed_packet";
    if (batching_) {
      held_.push_back({record.number, text, reason});
      return 0;
    }
    counts.refused++;
    if (!first_report(record.number)) return 0;
    fputs(text, stderr);
    if (rejects && rejects_add(rejects, record, reason) != 0) return -1;
    return 0;
  }

  // A record with a value that is none of its column's (--typed; the
  // value writer said which): refused as the server refuses a record.
  int refuse_unwritable(const xbase_record& record) {
    counts.refused++;
    if (!first_report(record.number)) return 0;
    if (rejects && rejects_add(rejects, record, UNWRITABLE) != 0) {
      return -1;
    }
    return 0;
  }

  // One record as one statement. A refused record is reported and
  // counted; returns -1 when the run cannot go on, ROLLED_BACK after a
  // deadlock inside a transaction.
  int send_single(const xbase_record& record) {
    char* values = single_.get() + head_length_;
    *values = '(';
    char* end =
        write_record_values(context_, plan_, table_, record, values + 1);
    if (!end) return refuse_unwritable(record);
    *end++ = ')';
    std::memcpy(end, tail_.data(), tail_.size());
    end += tail_.size();
    *end = '\0';
    const std::size_t length = static_cast<std::size_t>(end - single_.get());
    if (length > limit_) return refuse_too_large(record, length);
    // Without a transaction the statement commits itself.
    in_flight_ = batching_ ? 0 : 1;
    const int refused = mysql_real_query(conn_, single_.get(), length);
    if (refused != 0 && connection_lost(conn_)) return fail(record.number);
    in_flight_ = 0;
    if (refused != 0) {
      if (batching_ && mysql_errno(conn_) == ER_LOCK_DEADLOCK) {
        return ROLLED_BACK;
      }
      if (!record_error(conn_)) return fail(record.number);
      counts.refused++;
      // A record sent again after a deadlock was reported the first time.
      if (!first_report(record.number)) return 0;
      fprintf(stderr, "Error sending INSERT in record %04u\n", record.number);
      report();
      if (settings_.verbosity >= 2) fprintf(stderr, "%s", single_.get());
      if (rejects && rejects_add(rejects, record,
                                 server_error_text(conn_, target_,
                                                   settings_.table_name.c_str())
                                     .c_str()) != 0) {
        return -1;
      }
      return 0;
    }
    const std::uint64_t stored =
        take_statement_counts(conn_, settings_.mode, 1, &counts);
    counts.sent += stored;
    if (!batching_) committed_ += stored;
    return 0;
  }

  // Makes record independent of the table's read buffers, which reading
  // other records (a refused statement sent again record by record)
  // reuses.
  void hold(xbase_record* record) {
    if (record->bytes == held_bytes_.get()) return;
    std::memcpy(held_bytes_.get(), record->bytes, table_->record_length);
    record->bytes = held_bytes_.get();
  }

  // Whether record n goes in a statement of its own: it was in a refused
  // statement of several records, and no savepoint undid that statement
  // alone.
  bool sent_alone(std::uint32_t n) const {
    return alone_ && n >= alone_from_ && n <= alone_upto_;
  }

  int append_to_batch(const xbase_record& given) {
    xbase_record record = given;
    const bool alone = sent_alone(record.number);
    // The buffer must have room for the largest record, comma and
    // terminator included.
    if (!numbers_.empty() &&
        (alone ||
         head_length_ + batch_length_ + 1 + record_bytes_ + tail_.size() + 1 >
             capacity_)) {
      hold(&record);
      const int flushed = flush_batch();
      if (flushed != 0) return flushed;
    }
    char* p = nullptr;
    for (;;) {
      p = batch_[current_].get() + head_length_ + batch_length_;
      if (!numbers_.empty()) *p++ = ',';
      *p++ = '(';
      context_.held_messages = &held_text_;
      p = write_record_values(context_, plan_, table_, record, p);
      context_.held_messages = nullptr;
      // Nothing of a refused record stays in the statement. Why it was
      // refused is said when its turn comes: after the records before it,
      // which the server may still refuse.
      if (!p) {
        held_.push_back({record.number, std::move(held_text_), UNWRITABLE});
        held_text_.clear();
        last_number_ = record.number;
        return 0;
      }
      *p++ = ')';
      const std::size_t length =
          static_cast<std::size_t>(p - batch_[current_].get()) + tail_.size();
      if (length <= limit_) break;
      if (numbers_.empty()) {
        last_number_ = record.number;
        return refuse_too_large(record, length);
      }
      // Past the limit: the statement ends before this record, which
      // starts the next one.
      hold(&record);
      const int flushed = flush_batch();
      if (flushed != 0) return flushed;
    }
    batch_length_ =
        static_cast<std::size_t>(p - batch_[current_].get()) - head_length_;
    numbers_.push_back(record.number);
    last_number_ = record.number;
    if (alone || numbers_.size() >= static_cast<std::size_t>(settings_.batch)) {
      return flush_batch();
    }
    return 0;
  }

  // Sends the statement gathered so far, after the answer to the one sent
  // before it: the server works on a statement while the next one is
  // gathered. Returns 0, -1 when the run cannot go on, or ROLLED_BACK.
  int flush_batch() {
    const int answered = await_batch();
    if (answered != 0) return answered;
    sent_held_.swap(held_);
    held_.clear();
    if (numbers_.empty()) return say_held();
    char* statement = batch_[current_].get();
    std::memcpy(statement + head_length_ + batch_length_, tail_.data(),
                tail_.size());
    const std::size_t length = head_length_ + batch_length_ + tail_.size();
    statement[length] = '\0';
    sent_numbers_.swap(numbers_);
    numbers_.clear();
    batch_length_ = 0;
    if (savepoints_ && mysql_query(conn_, "SAVEPOINT xbimport_batch") != 0) {
      // The engine of a table that a trigger writes to may keep no
      // savepoints, though the target's does: the server says so once
      // that engine is in the transaction, whose statements so far were
      // all taken. The run goes on without them.
      if (mysql_errno(conn_) != ER_CHECK_NOT_IMPLEMENTED) {
        return fail(sent_numbers_.front());
      }
      savepoints_ = false;
    }
    sent_length_ = length;
    // A statement that could not be sent has its error read as its answer.
    send_failed_ = mysql_send_query(conn_, statement, length) != 0;
    awaiting_ = true;
    current_ ^= 1;
    return 0;
  }

  // Reads the answer to the statement in flight, if any; a refused one is
  // rolled back to its savepoint and its records sent again one statement
  // each. Returns 0, -1 when the run cannot go on, or ROLLED_BACK.
  int await_batch() {
    if (!awaiting_) return 0;
    awaiting_ = false;
    if (!send_failed_ && mysql_read_query_result(conn_) == 0) {
      const std::uint64_t stored = take_statement_counts(
          conn_, settings_.mode, sent_numbers_.size(), &counts);
      counts.sent += stored;
      txn_records_ += stored;
      txn_bytes_ += sent_length_;
      return say_held();
    }
    if (connection_lost(conn_)) return fail(sent_numbers_.front());
    if (mysql_errno(conn_) == ER_LOCK_DEADLOCK) return ROLLED_BACK;
    if (!record_error(conn_)) return fail(sent_numbers_.front());
    if (savepoints_) {
      // The statement changed nothing, but the savepoint makes sure of it
      // for engines that keep part of a refused statement.
      if (mysql_query(conn_, "ROLLBACK TO SAVEPOINT xbimport_batch") != 0) {
        return fail(sent_numbers_.front());
      }
    } else if (sent_numbers_.size() > 1) {
      // Some of its rows may have stayed: the transaction goes, and is
      // sent again with these records alone (widening a range that an
      // earlier refusal in the replay set).
      if (!alone_) {
        alone_from_ = sent_numbers_.front();
        alone_upto_ = sent_numbers_.back();
      } else {
        if (sent_numbers_.front() < alone_from_) {
          alone_from_ = sent_numbers_.front();
        }
        if (sent_numbers_.back() > alone_upto_) {
          alone_upto_ = sent_numbers_.back();
        }
      }
      alone_ = true;
      refusal_rollback_ = true;
      return ROLLED_BACK;
    }
    // The records one at a time, in order, the refused ones among them.
    std::size_t held = 0;
    for (std::uint32_t n : sent_numbers_) {
      for (; held < sent_held_.size() && sent_held_[held].number < n; held++) {
        if (say_held(sent_held_[held]) != 0) return -1;
      }
      xbase_record record;
      // The file no longer holds what it held: nothing is guessed.
      if (xbase_read_view(table_, n, &record) != XBASE_VALID) {
        fprintf(stderr, "Record %04u can no longer be read from the file\n", n);
        return fail(n);
      }
      const std::uint64_t sent = counts.sent;
      const int single = send_single(record);
      if (single != 0) return single;
      if (counts.sent != sent) {
        txn_records_ += counts.sent - sent;
        txn_bytes_ += record_bytes_;
      }
    }
    for (; held < sent_held_.size(); held++) {
      if (say_held(sent_held_[held]) != 0) return -1;
    }
    sent_held_.clear();
    return 0;
  }

  // Says why each record refused before the server saw it was refused,
  // in order (all of the statement's, or one).
  int say_held() {
    for (const held_record& h : sent_held_) {
      if (say_held(h) != 0) return -1;
    }
    sent_held_.clear();
    return 0;
  }
  int say_held(const held_record& h) {
    counts.refused++;
    if (!first_report(h.number)) return 0;
    fputs(h.message.c_str(), stderr);
    xbase_record record;
    if (rejects && xbase_read_view(table_, h.number, &record) == XBASE_VALID &&
        rejects_add(rejects, record, h.reason.c_str()) != 0) {
      return -1;
    }
    return 0;
  }

  // Whether record n is reported now, for the first time: after a deadlock
  // the records since the last commit are sent again, and those refused
  // again are counted again but not reported twice. Reports come in the
  // order of the records.
  bool first_report(std::uint32_t n) {
    if (static_cast<std::int64_t>(n) <= reported_upto_) return false;
    reported_upto_ = n;
    return true;
  }

  int commit() {
    for (;;) {
      const int committed = commit_once();
      if (committed != ROLLED_BACK) return committed;
      if (replay(last_number_) != 0) return -1;
    }
  }

  // Sends what was gathered and commits. Returns 0, -1 when the run cannot
  // go on, or ROLLED_BACK.
  int commit_once() {
    const int flushed = flush_batch();
    if (flushed != 0) return flushed;
    const int answered = await_batch();
    if (answered != 0) return answered;
    in_flight_ = txn_records_;
    if (mysql_commit(conn_) != 0) {
      if (connection_lost(conn_)) return fail(last_number_);
      in_flight_ = 0;
      // A cluster refuses a write-set that another node's commit
      // conflicts with as a deadlock, at COMMIT.
      if (mysql_errno(conn_) != ER_LOCK_DEADLOCK) return fail(last_number_);
      return ROLLED_BACK;
    }
    in_flight_ = 0;
    committed_ += txn_records_;
    alone_ = false;
    txn_records_ = 0;
    txn_bytes_ = 0;
    commit_from_ = std::uint64_t{last_number_} + 1;
    counts_at_commit_ = counts;
    replays_ = 0;
    return 0;
  }

  // After a deadlock the server has rolled the whole transaction back: its
  // records, up to last, are read again from the file and sent again, the
  // last statement included (it is left open for the caller to finish).
  int replay(std::uint32_t last) {
    if (awaiting_) {
      // Its answer no longer matters: the whole transaction goes.
      awaiting_ = false;
      if (!send_failed_) mysql_read_query_result(conn_);
    }
    for (;;) {
      // A rollback for a refused statement is no deadlock and cannot
      // recur without end: each one widens the range of records sent
      // alone, whose statements are never rolled back whole.
      if (refusal_rollback_) {
        refusal_rollback_ = false;
      } else if (++replays_ > MOST_REPLAYS) {
        fprintf(stderr,
                "Gave up after %d deadlocks in a row at record %04u; %llu "
                "records were committed before it.\n",
                MOST_REPLAYS, last,
                static_cast<unsigned long long>(committed_));
        report();
        mysql_rollback(conn_);
        return -1;
      }
      mysql_rollback(conn_);
      if (connection_lost(conn_)) return fail(last);
      // What the record loop counted of the file (read, deleted, odd
      // flags) stays; what the server did since the commit is undone.
      counts.sent = counts_at_commit_.sent;
      counts.refused = counts_at_commit_.refused;
      counts.warnings = counts_at_commit_.warnings;
      counts.replaced = counts_at_commit_.replaced;
      counts.updated = counts_at_commit_.updated;
      counts.unchanged = counts_at_commit_.unchanged;
      counts.skipped = counts_at_commit_.skipped;
      txn_records_ = 0;
      txn_bytes_ = 0;
      numbers_.clear();
      held_.clear();
      sent_held_.clear();
      held_text_.clear();
      batch_length_ = 0;
      int result = 0;
      for (std::uint64_t n = commit_from_; n <= last && result == 0; n++) {
        xbase_record record;
        const int state =
            xbase_read_view(table_, static_cast<std::uint32_t>(n), &record);
        if (state != XBASE_VALID) continue;
        result = append_to_batch(record);
        // Records sent alone after a refused statement are committed at
        // once: another refusal sends again only what came after them.
        if (result == 0 && alone_ && n >= alone_upto_) result = commit_once();
      }
      if (result != ROLLED_BACK) return result;
    }
  }

  std::string head_;  // "INSERT INTO name VALUES " or its kin
  std::string tail_;  // --upsert: " ON DUPLICATE KEY UPDATE ..."
  std::size_t head_length_ = 0;
  std::size_t record_bytes_ = 0;  // one record's values at most, with ()
  std::unique_ptr<char[]> single_;
  std::unique_ptr<unsigned char[]> held_bytes_;
  std::size_t packet_ = 0;  // the server's max_allowed_packet
  std::size_t limit_ = 0;   // the longest statement sent

  bool batching_ = false;
  bool savepoints_ = true;  // each statement under a savepoint
  // After a refused statement without savepoints: the records from
  // alone_from_ to alone_upto_ are sent one statement each until the next
  // commit, and the rollback that set them is not a deadlock.
  bool alone_ = false;
  std::uint32_t alone_from_ = 0;
  std::uint32_t alone_upto_ = 0;
  bool refusal_rollback_ = false;
  // Two statements: one gathered while the other is with the server.
  std::unique_ptr<char[]> batch_[2];
  int current_ = 0;  // the one being gathered
  std::size_t capacity_ = 0;
  std::size_t batch_length_ = 0;        // values written behind the head
  std::vector<std::uint32_t> numbers_;  // records in the statement
  // The statement with the server: its records, its length, and whether
  // its answer is still to be read.
  std::vector<std::uint32_t> sent_numbers_;
  std::size_t sent_length_ = 0;
  bool awaiting_ = false;
  bool send_failed_ = false;
  // Records refused before the server saw them: of the statement being
  // gathered, and of the one with the server; the text of the record being
  // written.
  std::vector<held_record> held_, sent_held_;
  std::string held_text_;
  std::int64_t reported_upto_ = -1;  // the last record whose refusal was said
  std::uint32_t last_number_ = 0;    // the last record taken
  std::uint64_t commit_from_ = 0;    // first record after the last commit
  std::uint64_t txn_records_ = 0;    // inserted since the last commit
  std::size_t txn_bytes_ = 0;
  std::uint64_t committed_ = 0;
  transfer_counts counts_at_commit_{};
  int replays_ = 0;
  // Records whose commit is under way: a lost answer leaves them unknown.
  std::uint64_t in_flight_ = 0;
};

}  // namespace

std::unique_ptr<record_sink> make_insert_sink(
    MYSQL* conn, const import_settings& settings, const column_plan& plan,
    const char* target, xbase_table* table, const value_context& context) {
  return start_sink<insert_sink>(conn, settings, plan, target, table, context);
}
