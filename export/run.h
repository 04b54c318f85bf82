// The run of one export: a new table file beside its path, the statement's
// rows written into it, and the file put in place.
//
// export_begin makes the output before the server is contacted (so a path
// that cannot be written costs no connection); export_query sends the
// statement on a connection whose database is selected and writes every row:
//
//   statement -> plan of the columns (mapping.h)
//     -> [FLOAT/DOUBLE columns: the first rows through the spool, for widths]
//     -> fields, header -> records -> final header -> files put in place
//
// When a later row needs wider floating fields than the first rows did, the
// records written so far move: table -> old table -> relay into a new table
// of the final widths -> the rows kept in the spool since.
#ifndef EXPORT_RUN_H
#define EXPORT_RUN_H

#include <mysql.h>

#include <cstdint>
#include <string>

#include "common/owners.h"
#include "export/encoding.h"
#include "export/output.h"
#include "export/settings.h"

// One table being written; export_begin fills it, export_query ends it.
struct export_job {
  std::string path;          // where the table goes, as messages name it
  export_encoding encoding;  // the file's code page
  export_output output;      // the temporary files and their places
  table_ptr table;           // the table under its temporary name
};

// What a finished export wrote.
struct export_counts {
  std::uint64_t rows;      // records written
  unsigned int fields;     // fields of the table
  std::uint64_t cut;       // values not written as sent (warned about)
  std::uint64_t replaced;  // characters written as '?'
  unsigned int left_out;   // columns without a field
};

// Connects as settings say, the connection's text in utf8mb4, and selects
// database (the -d text for the connection); prints the -vv lines of both
// steps. Returns the connection, or null after printing why.
MYSQL* export_connect(const export_settings& settings,
                      const std::string& database);

// Opens the file's code page and makes the temporary table (and .cpg)
// beside path. Returns 0, or -1 after printing why.
int export_begin(const export_settings& settings, const char* path,
                 export_job* job);

// Sends query (text for the connection) on conn, writes every row of its
// result into job's table and puts the files in place; prints the closing
// warnings about values not written as sent. Returns 0 with *counts set,
// or -1 after printing why (the path keeps what it held).
int export_query(MYSQL* conn, const export_settings& settings,
                 const std::string& query, export_job* job,
                 export_counts* counts);

#endif  // EXPORT_RUN_H
