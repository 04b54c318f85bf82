// The files an import writes (--sql, --rejects and its .log) against the
// files it reads (the table, its memo file, its .cpg, the -e conversion
// file, the option file of --defaults-file): no output may be an input or
// another output, compared by device and inode, and by absolute name where
// a file does not exist yet. A symbolic link at an output that points at an
// input is that input.
#ifndef IMPORT_OUTPUTS_H
#define IMPORT_OUTPUTS_H

#include "import/settings.h"
#include "xbase/xbase.h"

// Checks the outputs of settings against the inputs of the table at path.
// Returns 0, or -1 after printing the clash (nothing is written then).
int check_import_outputs(const import_settings& settings, const char* path,
                         const xbase_table* table);

#endif  // IMPORT_OUTPUTS_H
