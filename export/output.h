// The output files of a run, written beside their paths under temporary
// names and put in place only when the run is complete.
//
// The new table is written into a file of its own, made in the directory of
// the path (".xbexport-" and six random characters), and renamed onto the
// path at the end: the rename is atomic within one directory, so the path
// holds either the file it held before or the complete new one. A failed or
// interrupted run leaves an existing file exactly as it was. A symbolic
// link at the path is replaced by the new file, never followed; anything at
// the path that is not a regular file or a link is refused. An existing
// file's permission bits carry over to the new one; a new file gets 0644
// less the umask. The memo file (.dbt) and the code-page file (.cpg) beside
// the table are handled alike and renamed first. Every other .cpg of the
// table's name (its extension in another case, or one left from an earlier
// export when this one writes none) is removed after the table is in
// place: a .cpg never names another code page than the table's.
//
// The memo file and the .cpg may not be the table or each other (an output
// path named like the memo file): such a run is refused before anything is
// put in place. The renames are made under an exclusive advisory lock
// (flock) on the folder, so two runs to one path leave the table, memo
// file and .cpg of one of them, never a mix.
//
// While a temporary file exists its path is registered with
// common/cleanup.h, so SIGINT, SIGTERM and SIGHUP remove it too.
#ifndef EXPORT_OUTPUT_H
#define EXPORT_OUTPUT_H

#include <sys/types.h>

#include <string>

#include "xbase/xbase.h"

struct export_output {
  std::string path;            // where the table goes
  std::string directory;       // the directory of path ("." for a bare name)
  std::string temp_path;       // the table being written; empty: none
  std::string memo_path;       // where the memo file goes; empty: none
  std::string memo_temp_path;  // the memo file being written; empty: none
  std::string cpg_path;        // where the .cpg goes; empty: none
  std::string cpg_temp_path;   // the .cpg being written; empty: none
  mode_t mode;                 // permission bits of the files put in place
  std::string option_file;     // read by the run, so none of the files may
                               // be it; empty: none

  export_output() = default;
  // Removes the temporary files that were not put in place.
  ~export_output();
  export_output(const export_output&) = delete;
  export_output& operator=(const export_output&) = delete;
};

// The memo file's path for table path: its extension replaced by .dbt
// (.DBT after an extension in capitals), or .dbt added when it has none.
std::string export_memo_path(const std::string& path);

// Checks what is at path and makes the temporary table file beside it,
// empty; option_file (null: none) is the option file the run reads, which
// no file of the output may be. Returns 0, or -1 after printing "Couldn't
// open xbase-file for writing: " and the path.
int export_output_begin(export_output* out, const char* path,
                        const char* option_file);

// Makes a new temporary table file beside the path to be written in place
// of the one so far, which becomes *old: the caller's to read and remove
// (export_output_remove); a signal still removes it. Returns 0, or -1
// after printing why.
int export_output_renew(export_output* out, std::string* old);

// Removes the temporary file *temp of the run (none when empty).
void export_output_remove(std::string* temp);

// Makes the temporary memo file beside the memo file's path. Returns 0, or
// -1 after printing why.
int export_output_add_memo(export_output* out);

// Makes the temporary .cpg beside the table's, holding name. Returns 0, or
// -1 after printing why.
int export_output_add_cpg(export_output* out, const std::string& name);

// Gives table the language-driver byte driver (0 leaves it as it is),
// written with every header write from now on, and writes the header again
// so that the file holds it. Returns 0, or -1 when the write fails.
int export_output_mark_driver(xbase_table* table, unsigned char driver);

// Puts the temporary files in place: the memo file and the .cpg first, then
// the table; then removes the other .cpg files of the table's name.
// Returns 0, or -1 after printing why (the files not yet renamed are
// removed).
int export_output_commit(export_output* out);

#endif  // EXPORT_OUTPUT_H
