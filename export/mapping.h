// From a stored query result to the fields and records of a new table.
//
// Each result column of a supported type becomes one field, in column
// order; the class of the column follows from its type code alone:
//   INT_REAL  DECIMAL, NEWDECIMAL, FLOAT, DOUBLE   N, declared width
//                                                  and decimals
//   INT_TYPE  TINY, SHORT, LONG                    N, width 11, 0 decimals
//   INT_CHAR  the blob and string types 249-254    C, declared width
// Declared widths above 255 (the widest field a descriptor holds) give 255.
// Every other type (dates, times, BIGINT, MEDIUMINT, ...) gets no field and
// its values are dropped. Field names are the upper-cased column names;
// NULL and the empty text both leave a field blank.
#ifndef EXPORT_MAPPING_H
#define EXPORT_MAPPING_H

#include <mysql.h>

#include <cstdint>

#include "export/settings.h"
#include "xbase/xbase.h"

enum column_class { NO_CLASS, INT_REAL, INT_TYPE, INT_CHAR };

// What one result column becomes in the table.
struct field_shape {
  column_class kind;  // NO_CLASS: no field
  char type;          // 'N' or 'C'
  std::uint8_t length;
  std::uint8_t decimals;
};

// The class of a column type code.
column_class class_of_type(enum_field_types type);

// The field for column, from its type code, declared length and decimals.
field_shape shape_of_column(const MYSQL_FIELD& column);

// Upper-cases every column name of result in place and adds one field to
// table (which has none yet) per column of a class; prints an "Adding
// field" line for each at verbosity 2. Returns 0, or -1 after printing why
// (more fields than a table holds, no memory).
int add_result_fields(MYSQL_RES* result, xbase_table* table,
                      const export_settings& settings);

// Appends one record to table for every row of result not yet fetched, in
// order, after add_result_fields has added the fields. Returns 0, or -1
// after printing why (no memory, a write to the file at path failed).
int write_result_rows(MYSQL_RES* result, xbase_table* table, const char* path,
                      const export_settings& settings);

#endif  // EXPORT_MAPPING_H
