// What --dry-run -v tells of a table without a server: its member of the
// xBase family, its code page and where that comes from, the memo and
// index files beside it and its record counts.
#ifndef IMPORT_DESCRIBE_H
#define IMPORT_DESCRIBE_H

#include "import/encoding.h"
#include "import/settings.h"
#include "xbase/xbase.h"

// Prints the description of the table at path on standard output, one line
// per subject. encoding is the run's: without --encoding the code page the
// file declares is looked up for the description alone.
void describe_table(const import_settings& settings, const char* path,
                    xbase_table* table, const import_encoding& encoding);

#endif  // IMPORT_DESCRIBE_H
