// Names in SQL statements: column names, index items and table names are
// written so that any text names exactly one identifier and never changes
// the statement around it. A plain name goes out as it is, so ordinary
// names give the statements users know; anything else is quoted.
#ifndef COMMON_SQLNAMES_H
#define COMMON_SQLNAMES_H

#include <cstddef>
#include <string>

// Writes name as a column or index name: unchanged when it is made of ASCII
// letters, digits and '_', is no reserved word and cannot be read as a
// number or as a character set introducer (_latin1); else between grave
// accents with inner grave accents doubled.
// Writes nothing when out is null. Returns the length either way (no
// terminator is written or counted).
std::size_t put_identifier(char* out, const char* name);

// Writes a table name as put_identifier does, except that two parts joined
// by one '.' (database.table) are written part by part, so that a plain
// qualified name stays unchanged.
std::size_t put_table_name(char* out, const char* name);

// The same as texts.
std::string identifier_text(const std::string& name);
std::string table_name_text(const std::string& name);

// Returns 1 when name is a reserved word of MySQL or MariaDB (ASCII case
// ignored), else 0.
int is_reserved_word(const char* name);

// Returns 1 when name is '_' followed by the name of a character set of
// MySQL or MariaDB (ASCII case ignored), which the servers read as an
// introducer (_latin1'text'), else 0.
int is_introducer(const char* name);

#endif  // COMMON_SQLNAMES_H
