// shape_of_column: which field each result column becomes, from its type
// code, declared length and decimals (the server tests cover real columns;
// these rows also cover codes that current servers no longer send).
#include <gtest/gtest.h>

#include "export/mapping.h"

// Feeds shape_of_column hand-built columns and compares the resulting class, type letter, width
// and decimals with a table of expected values. Each row goes into a fresh MYSQL_FIELD, so no
// server is needed and rows cannot affect one another. The class is also checked through
// class_of_type, so the two functions must agree on every code listed. For rows of class NO_CLASS
// the check ends there, and their zero letter, width and places are only fillers.
TEST(ExportMapping, ShapesEachColumnByItsTypeCode) {
  struct {
    enum_field_types type;
    // Unsigned long because MYSQL_FIELD declares its length so; the LONG_BLOB row needs the full
    // 4294967295.
    unsigned long length;
    unsigned int decimals;
    column_class kind;
    char letter;
    // For example, DOUBLE of length 300 expects 255 and 0 when it has 31 decimals, but 255 and 2
    // when it has 2.
    int width, places;
  } const cases[] = {
      {MYSQL_TYPE_DECIMAL, 12, 2, INT_REAL, 'N', 12, 2},
      {MYSQL_TYPE_NEWDECIMAL, 12, 2, INT_REAL, 'N', 12, 2},
      // DECIMAL may have up to 38 fixed decimals.
      {MYSQL_TYPE_NEWDECIMAL, 67, 38, INT_REAL, 'N', 67, 38},
      {MYSQL_TYPE_DOUBLE, 16, 4, INT_REAL, 'N', 16, 4},
      {MYSQL_TYPE_DOUBLE, 30, 30, INT_REAL, 'N', 30, 30},
      // Floating columns without fixed decimals keep the server's text.
      {MYSQL_TYPE_DOUBLE, 22, 31, INT_REAL, 'N', 24, 0},
      {MYSQL_TYPE_FLOAT, 12, 31, INT_REAL, 'N', 24, 0},
      {MYSQL_TYPE_DOUBLE, 300, 31, INT_REAL, 'N', 255, 0},
      {MYSQL_TYPE_DOUBLE, 300, 2, INT_REAL, 'N', 255, 2},
      // Integers are 11 wide whatever they declare.
      {MYSQL_TYPE_TINY, 4, 0, INT_TYPE, 'N', 11, 0},
      {MYSQL_TYPE_SHORT, 6, 0, INT_TYPE, 'N', 11, 0},
      {MYSQL_TYPE_LONG, 11, 0, INT_TYPE, 'N', 11, 0},
      {MYSQL_TYPE_LONG, 300, 0, INT_TYPE, 'N', 11, 0},
      // Widths are capped at 255, not taken modulo 256.
      {MYSQL_TYPE_VAR_STRING, 64, 0, INT_CHAR, 'C', 64, 0},
      {MYSQL_TYPE_VAR_STRING, 255, 0, INT_CHAR, 'C', 255, 0},
      {MYSQL_TYPE_VAR_STRING, 256, 0, INT_CHAR, 'C', 255, 0},
      {MYSQL_TYPE_VAR_STRING, 300, 0, INT_CHAR, 'C', 255, 0},
      {MYSQL_TYPE_STRING, 0, 0, INT_CHAR, 'C', 0, 0},
      {MYSQL_TYPE_STRING, 5, 39, INT_CHAR, 'C', 5, 0},
      {MYSQL_TYPE_TINY_BLOB, 255, 0, INT_CHAR, 'C', 255, 0},
      {MYSQL_TYPE_BLOB, 65535, 0, INT_CHAR, 'C', 255, 0},
      {MYSQL_TYPE_MEDIUM_BLOB, 16777215, 0, INT_CHAR, 'C', 255, 0},
      {MYSQL_TYPE_LONG_BLOB, 4294967295ul, 0, INT_CHAR, 'C', 255, 0},
      {MYSQL_TYPE_NULL, 0, 0, NO_CLASS, 0, 0, 0},
      {MYSQL_TYPE_TIMESTAMP, 19, 0, NO_CLASS, 0, 0, 0},
      {MYSQL_TYPE_LONGLONG, 20, 0, NO_CLASS, 0, 0, 0},
      {MYSQL_TYPE_INT24, 9, 0, NO_CLASS, 0, 0, 0},
      {MYSQL_TYPE_DATE, 10, 0, NO_CLASS, 0, 0, 0},
      {MYSQL_TYPE_TIME, 10, 0, NO_CLASS, 0, 0, 0},
      {MYSQL_TYPE_DATETIME, 19, 0, NO_CLASS, 0, 0, 0},
      {MYSQL_TYPE_YEAR, 4, 0, NO_CLASS, 0, 0, 0},
      {MYSQL_TYPE_NEWDATE, 10, 0, NO_CLASS, 0, 0, 0},
      {MYSQL_TYPE_VARCHAR, 10, 0, NO_CLASS, 0, 0, 0},
      {MYSQL_TYPE_BIT, 1, 0, NO_CLASS, 0, 0, 0},
      {MYSQL_TYPE_JSON, 100, 0, NO_CLASS, 0, 0, 0},
      {MYSQL_TYPE_ENUM, 1, 0, NO_CLASS, 0, 0, 0},
      {MYSQL_TYPE_SET, 1, 0, NO_CLASS, 0, 0, 0},
      {MYSQL_TYPE_GEOMETRY, 100, 0, NO_CLASS, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << int{c.type} << " length "
                                    << c.length << " decimals " << c.decimals);
    // Value initialization zeroes the members not set below, so the result cannot depend on
    // leftover stack contents.
    MYSQL_FIELD column{};
    column.type = c.type;
    column.length = c.length;
    column.decimals = c.decimals;
    const field_shape shape = shape_of_column(column);
    EXPECT_EQ(c.kind, shape.kind);
    EXPECT_EQ(c.kind, class_of_type(c.type));
    if (c.kind == NO_CLASS) continue;
    EXPECT_EQ(c.letter, shape.type);
    // The braces reject a narrowing conversion at compile time, and comparing as int makes a
    // failure print a number even if the member is a character type.
    EXPECT_EQ(c.width, int{shape.length});
    EXPECT_EQ(c.places, int{shape.decimals});
  }
}
