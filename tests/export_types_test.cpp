// shape_of_column: which field each result column becomes, from its type
// code, declared length and decimals (the server tests cover real columns;
// these rows also cover codes that current servers no longer send).
#include <gtest/gtest.h>

#include "export/mapping.h"

TEST(ExportTypes, ShapesEachColumnByItsTypeCode) {
  struct {
    enum_field_types type;
    unsigned long length;
    unsigned int decimals;
    bool memo;
    column_class kind;
    value_form form;
    char letter;
    int width, places;
  } const cases[] = {
      // DECIMAL: as wide as the values need, with its decimals; beyond the
      // 15 decimals readers take, as declared.
      {MYSQL_TYPE_DECIMAL, 12, 2, false, INT_REAL, FORM_FLOATING, 'N', 12, 2},
      {MYSQL_TYPE_NEWDECIMAL, 12, 2, false, INT_REAL, FORM_FLOATING, 'N', 12,
       2},
      // DECIMAL may have up to 38 fixed decimals.
      {MYSQL_TYPE_NEWDECIMAL, 67, 38, false, INT_REAL, FORM_NUMBER, 'N', 67,
       38},
      {MYSQL_TYPE_DOUBLE, 16, 4, false, INT_REAL, FORM_NUMBER, 'N', 16, 4},
      {MYSQL_TYPE_DOUBLE, 30, 30, false, INT_REAL, FORM_NUMBER, 'N', 30, 30},
      // Without fixed decimals the widths come from the values.
      {MYSQL_TYPE_DOUBLE, 22, 31, false, INT_REAL, FORM_FLOATING, 'N', 22, 0},
      {MYSQL_TYPE_FLOAT, 12, 31, false, INT_REAL, FORM_FLOATING, 'N', 12, 0},
      {MYSQL_TYPE_DOUBLE, 300, 2, false, INT_REAL, FORM_NUMBER, 'N', 255, 2},
      // Integers get the width of their longest value.
      {MYSQL_TYPE_TINY, 4, 0, false, INT_TYPE, FORM_NUMBER, 'N', 4, 0},
      {MYSQL_TYPE_SHORT, 6, 0, false, INT_TYPE, FORM_NUMBER, 'N', 6, 0},
      // BOOLEAN is TINYINT(1).
      {MYSQL_TYPE_TINY, 1, 0, false, INT_TYPE, FORM_LOGICAL, 'L', 1, 0},
      {MYSQL_TYPE_LONG, 11, 0, false, INT_TYPE, FORM_NUMBER, 'N', 11, 0},
      {MYSQL_TYPE_LONG, 300, 0, false, INT_TYPE, FORM_NUMBER, 'N', 11, 0},
      {MYSQL_TYPE_INT24, 9, 0, false, INT_TYPE, FORM_NUMBER, 'N', 8, 0},
      {MYSQL_TYPE_LONGLONG, 20, 0, false, INT_TYPE, FORM_NUMBER, 'N', 20, 0},
      {MYSQL_TYPE_YEAR, 4, 0, false, INT_TYPE, FORM_NUMBER, 'N', 4, 0},
      // BIT(n): the digits of 2^n - 1.
      {MYSQL_TYPE_BIT, 1, 0, false, INT_TYPE, FORM_BITS, 'N', 1, 0},
      {MYSQL_TYPE_BIT, 10, 0, false, INT_TYPE, FORM_BITS, 'N', 4, 0},
      {MYSQL_TYPE_BIT, 64, 0, false, INT_TYPE, FORM_BITS, 'N', 20, 0},
      {MYSQL_TYPE_DATE, 10, 0, false, INT_DATE, FORM_DATE, 'D', 8, 0},
      {MYSQL_TYPE_NEWDATE, 10, 0, false, INT_DATE, FORM_DATE, 'D', 8, 0},
      {MYSQL_TYPE_DATETIME, 19, 0, false, INT_CHAR, FORM_TEXT, 'C', 19, 0},
      {MYSQL_TYPE_DATETIME, 26, 6, false, INT_CHAR, FORM_TEXT, 'C', 26, 0},
      {MYSQL_TYPE_TIMESTAMP, 19, 0, false, INT_CHAR, FORM_TEXT, 'C', 19, 0},
      {MYSQL_TYPE_TIME, 10, 0, false, INT_CHAR, FORM_TEXT, 'C', 10, 0},
      {MYSQL_TYPE_NULL, 0, 0, false, INT_CHAR, FORM_TEXT, 'C', 1, 0},
      // Widths are capped at 255, not taken modulo 256.
      {MYSQL_TYPE_VAR_STRING, 64, 0, false, INT_CHAR, FORM_TEXT, 'C', 64, 0},
      {MYSQL_TYPE_VAR_STRING, 255, 0, false, INT_CHAR, FORM_TEXT, 'C', 255, 0},
      {MYSQL_TYPE_VAR_STRING, 256, 0, false, INT_CHAR, FORM_TEXT, 'C', 255, 0},
      {MYSQL_TYPE_STRING, 0, 0, false, INT_CHAR, FORM_TEXT, 'C', 0, 0},
      {MYSQL_TYPE_STRING, 5, 39, false, INT_CHAR, FORM_TEXT, 'C', 5, 0},
      {MYSQL_TYPE_BLOB, 65535, 0, false, INT_CHAR, FORM_TEXT, 'C', 255, 0},
      {MYSQL_TYPE_LONG_BLOB, 4294967295ul, 0, false, INT_CHAR, FORM_TEXT, 'C',
       255, 0},
      {MYSQL_TYPE_ENUM, 1, 0, false, INT_CHAR, FORM_TEXT, 'C', 1, 0},
      {MYSQL_TYPE_JSON, 100, 0, false, INT_CHAR, FORM_TEXT, 'C', 100, 0},
      // --memo: text that may pass 255 bytes becomes a memo, no other.
      {MYSQL_TYPE_VAR_STRING, 255, 0, true, INT_CHAR, FORM_TEXT, 'C', 255, 0},
      {MYSQL_TYPE_VAR_STRING, 256, 0, true, INT_MEMO, FORM_MEMO, 'M', 10, 0},
      {MYSQL_TYPE_BLOB, 65535, 0, true, INT_MEMO, FORM_MEMO, 'M', 10, 0},
      {MYSQL_TYPE_DOUBLE, 300, 2, true, INT_REAL, FORM_NUMBER, 'N', 255, 2},
      {MYSQL_TYPE_GEOMETRY, 100, 0, false, NO_CLASS, FORM_NONE, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "type " << int{c.type} << " length " << c.length
                 << " decimals " << c.decimals << " memo " << c.memo);
    MYSQL_FIELD column{};
    column.type = c.type;
    column.length = c.length;
    column.decimals = c.decimals;
    const field_shape shape = shape_of_column(column, c.memo, 1, 1);
    EXPECT_EQ(c.kind, shape.kind);
    EXPECT_EQ(c.form, shape.form);
    if (c.kind == NO_CLASS) continue;
    EXPECT_EQ(c.letter, shape.type);
    EXPECT_EQ(c.width, int{shape.length});
    EXPECT_EQ(c.places, int{shape.decimals});
  }
}
