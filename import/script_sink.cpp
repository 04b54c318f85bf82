// The script sink (--sql): the INSERT statements of the normal transfer,
// batched as it batches them, written to a file instead of sent. The
// values are written so that the script means the same under every
// sql_mode (see values.h). The dry-run sink only counts.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "common/sqlnames.h"
#include "import/sinks.h"
#include "import/statement.h"

namespace {

// Records between two COMMITs of the script.
constexpr std::uint64_t SCRIPT_COMMIT_RECORDS = 10000;

// The longest statement written without --max-statement-size: what a
// server with the default max_allowed_packet (16 MB) takes, with room for
// the protocol's own bytes.
constexpr std::size_t SCRIPT_STATEMENT_BYTES = (16u << 20) - 1024;

class script_sink : public record_sink {
 public:
  script_sink(FILE* out, const import_settings& settings,
              const column_plan& plan, const char* target,
              const xbase_table* table, const value_context& context)
      : out_(out),
        settings_(settings),
        plan_(plan),
        table_(table),
        context_(context) {
    head_ = statement_head(settings.mode, target);
    limit_ = settings.max_statement_size > 0
                 ? static_cast<std::size_t>(settings.max_statement_size)
                 : SCRIPT_STATEMENT_BYTES;
  }

  int start() {
    values_.reset(new (std::nothrow) char[values_size(table_, &context_) + 2]);
    if (!values_) {
      fprintf(stderr,
              "Memory allocation error in function do_inserts (query)\n");
      return -1;
    }
    fputs("START TRANSACTION;\n", out_);
    return 0;
  }

  int add(const xbase_record& record) override {
    char* p = values_.get();
    *p++ = '(';
    p = write_record_values(context_, plan_, table_, record, p);
    // A value that is none of its column's (--typed) refuses the record.
    if (!p) {
      counts.refused++;
      return 0;
    }
    *p++ = ')';
    const std::size_t length = static_cast<std::size_t>(p - values_.get());
    // A statement ends before the record that would take it past the
    // limit; a record that does not fit alone is refused.
    const std::size_t tail = plan_.upsert_tail.size();
    if (in_statement_ != 0 && statement_length_ + 1 + length + tail > limit_) {
      end_statement();
    }
    if (head_.size() + length + tail > limit_) {
      fprintf(stderr,
              "Record %04u is %zu bytes as an INSERT statement, more than the "
              "%zu bytes a statement may have\n",
              record.number, head_.size() + length + tail, limit_);
      counts.refused++;
      return 0;
    }
    if (in_statement_ == 0) {
      fputs(head_.c_str(), out_);
      statement_length_ = head_.size();
    } else {
      fputc(',', out_);
      statement_length_++;
    }
    fwrite(values_.get(), 1, length, out_);
    statement_length_ += length;
    counts.sent++;
    if (++in_statement_ >= static_cast<std::uint64_t>(settings_.batch)) {
      end_statement();
    }
    if (counts.sent % SCRIPT_COMMIT_RECORDS == 0) {
      end_statement();
      fputs("COMMIT;\nSTART TRANSACTION;\n", out_);
    }
    return ferror(out_) ? -1 : 0;
  }

  int finish() override {
    end_statement();
    fputs("COMMIT;\n", out_);
    return ferror(out_) ? -1 : 0;
  }

 private:
  void end_statement() {
    if (in_statement_ == 0) return;
    fputs(plan_.upsert_tail.c_str(), out_);
    fputs(";\n", out_);
    in_statement_ = 0;
  }

  FILE* out_;
  const import_settings& settings_;
  const column_plan& plan_;
  const xbase_table* table_;
  value_context context_;
  std::string head_;
  std::unique_ptr<char[]> values_;
  std::uint64_t in_statement_ = 0;
  std::size_t statement_length_ = 0;  // of the statement being written
  std::size_t limit_ = 0;             // the longest statement
};

class count_sink : public record_sink {
 public:
  int add(const xbase_record&) override {
    counts.sent++;
    return 0;
  }
  int finish() override { return 0; }
};

}  // namespace

std::unique_ptr<record_sink> make_script_sink(FILE* out,
                                              const import_settings& settings,
                                              const column_plan& plan,
                                              const char* target,
                                              const xbase_table* table,
                                              const value_context& context) {
  std::unique_ptr<script_sink> sink(new (std::nothrow) script_sink(
      out, settings, plan, target, table, context));
  if (!sink || sink->start() != 0) return nullptr;
  return sink;
}

std::unique_ptr<record_sink> make_count_sink() {
  return std::unique_ptr<record_sink>(new (std::nothrow) count_sink());
}
