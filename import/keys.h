// Keys from the files themselves (--keys): the tags of the table's
// production index (.cdx, .mdx) and of the single-key files given with
// --index become the new table's keys.
//
//   the primary tag that the database container names,
//   else the first candidate tag without a FOR filter  PRIMARY KEY
//   every other candidate tag                          UNIQUE
//   every other tag                                    INDEX
//
// Candidate tags refuse equal keys: the candidate tags of Visual FoxPro,
// the distinct tags of dBASE 7. The first is the first in the order of the
// file's directory: a .cdx lists its tags by name, an .mdx in its slots.
//
// An xBase unique tag keeps the first record of equal keys and leaves the
// others out of the index; the table keeps them all, so such a tag is a
// plain INDEX. -p and -i on the command line win: with -p the files give
// no primary key, with -i no plain indexes.
//
// A key expression maps to columns when it is a field, a field inside
// UPPER, LOWER, ALLTRIM, TRIM, LTRIM, RTRIM, DTOS or STR (nested too; an
// alias-> prefix is dropped), or a sum a+b+c of such terms (a composite
// key in that order). Anything else, every tag with a FOR filter, a tag
// over a memo column and one longer than a server key can be make no key:
// one warning line names the tag and its expression.
//
// Fields that count by themselves (Visual FoxPro autoincrement, dBASE 7
// '+') become the AUTO_INCREMENT column, and the table counts on from the
// file's next value; a 0 in the column stays 0 (the load runs with
// NO_AUTO_VALUE_ON_ZERO). A Visual FoxPro table in a database container
// takes its fields' long names from it.
//
// The primary key goes into CREATE TABLE; the others are added by one
// ALTER TABLE when the rows are in, which is faster than keeping them up to
// date record by record.
#ifndef IMPORT_KEYS_H
#define IMPORT_KEYS_H

#include <cstdint>
#include <string>
#include <vector>

#include "import/plan.h"
#include "import/settings.h"
#include "xbase/xbase.h"

// The fields a key expression names, in key order, as indexes into
// table's fields; names are compared without regard to ASCII case with
// the fields' names (or with names[i] for field i, when names is given
// and names[i] is not empty). Returns 0, or -1 when the expression is not
// of the forms above.
int key_fields(const char* expression, const xbase_table* table,
               const std::vector<std::string>* names,
               std::vector<std::size_t>* fields);

// Names the columns of plan (as plan_init made them) with the long names
// that the table's database container gives its fields. A container that
// the table names but that is not beside it, or that does not list the
// table, leaves the names as they are, with a warning line. Adds the
// warning lines printed to *warnings. Returns 0.
int do_long_names(const char* path, const xbase_table* table, column_plan* plan,
                  std::uint64_t* warnings);

// Reads the tags of the production index of the table at path (when its
// header announces one) and of each --index file, and puts the keys they
// make into plan (create_keys, later_keys, the columns' key_not_null).
// Adds the warning lines printed to *warnings. Returns 0, or -1 after
// printing why (an --index file that cannot be read).
int do_keys(const import_settings& settings, const char* path,
            const xbase_table* table, column_plan* plan,
            std::uint64_t* warnings);

// Sets the session's sql_mode so that a 0 loaded into an AUTO_INCREMENT
// column stays 0.
constexpr char NO_AUTO_VALUE_ON_ZERO[] =
    "SET SESSION sql_mode = CONCAT(@@sql_mode, ',NO_AUTO_VALUE_ON_ZERO')";

// The statement that adds plan's later keys to the table name, without a
// line end; empty when there are none.
std::string later_keys_statement(const column_plan& plan, const char* name);

#endif  // IMPORT_KEYS_H
