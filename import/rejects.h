// The reject file of --rejects=FILE: every record the server refused, as
// an xBase file with the source's header and descriptors (the same bytes,
// the record count set to the records in it), and FILE.log beside it with
// one line per record: its number in the source and the server's message.
// A user can mend the records and load FILE with the same command. The
// files are made at the first refused record: no refusal, no file. They
// are written beside their paths and put in place when the run ends
// (common/files.h, outputs_commit).
#ifndef IMPORT_REJECTS_H
#define IMPORT_REJECTS_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "xbase/xbase.h"

struct reject_file {
  std::string path;
  const xbase_table* source;
  xbase_table* table = nullptr;  // the reject file, once made
  FILE* log = nullptr;
  std::uint32_t count = 0;  // records written
  bool failed = false;      // a write failed; reported once
};

// Appends record and its message. Returns 0, or -1 after printing why the
// files cannot be written.
int rejects_add(reject_file* rejects, const xbase_record& record,
                const char* message);

// The memo file written beside the reject file at path for a source whose
// memo file has format: path with the extension .dbt or .fpt, in the case of
// path's own extension.
std::string rejects_memo_path(const std::string& path,
                              xbase_memo_format format);

// Writes the final record count and the end mark, and closes both files.
// Returns 0, or -1 after printing why.
int rejects_close(reject_file* rejects);

#endif  // IMPORT_REJECTS_H
