#include "import/rejects.h"

#include <string>

#include "common/files.h"

namespace {

int fail(reject_file* rejects) {
  if (!rejects->failed) {
    fprintf(stderr, "Error writing the rejected records to %s\n",
            rejects->path.c_str());
  }
  rejects->failed = true;
  return -1;
}

// Makes both files: the header and descriptors of the source (and its
// memo file, when it has one). Both are written beside their paths and put
// in place at the end of a complete run (common/files.h): a failed run
// leaves older files as they were, and a link at either path is replaced,
// never followed.
int open_files(reject_file* rejects) {
  const xbase_table* source = rejects->source;
  std::string temp, log_temp, memo_temp;
  if (output_begin(rejects->path, &temp) != 0 ||
      output_begin(rejects->path + ".log", &log_temp) != 0) {
    return fail(rejects);
  }
  rejects->log = fopen(log_temp.c_str(), "w");
  if (!rejects->log) return fail(rejects);
  xbase_memo_format format;
  if (xbase_like_memo(source, &format) &&
      output_begin(rejects_memo_path(rejects->path, format), &memo_temp) != 0) {
    return fail(rejects);
  }
  xbase_table* table = xbase_create_like(
      temp.c_str(), source, memo_temp.empty() ? nullptr : memo_temp.c_str());
  if (table == xbase_fail<xbase_table>()) return fail(rejects);
  rejects->table = table;
  return 0;
}

}  // namespace

std::string rejects_memo_path(const std::string& path,
                              xbase_memo_format format) {
  return xbase_sibling_name(path.c_str(),
                            format == XBASE_MEMO_FPT ? "fpt" : "dbt");
}

int rejects_add(reject_file* rejects, const xbase_record& record,
                const char* message) {
  if (rejects->failed) return -1;
  if (!rejects->table && open_files(rejects) != 0) return -1;
  // Written at once: a record that cannot be written ends the run here.
  if (xbase_append_record(rejects->table, record.bytes) != 0 ||
      xbase_flush(rejects->table) != 0) {
    return fail(rejects);
  }
  rejects->count++;
  if (fprintf(rejects->log, "record %u: %s\n", record.number, message) < 0) {
    return fail(rejects);
  }
  return 0;
}

int rejects_close(reject_file* rejects) {
  if (!rejects->table) return rejects->failed ? -1 : 0;
  int status = rejects->failed ? -1 : 0;
  if (status == 0) {
    if (xbase_finish_like(rejects->table) != 0) status = fail(rejects);
  } else {
    xbase_close(rejects->table);
  }
  rejects->table = nullptr;
  if (rejects->log && fclose(rejects->log) != 0 && status == 0) {
    status = fail(rejects);
  }
  rejects->log = nullptr;
  return status;
}
