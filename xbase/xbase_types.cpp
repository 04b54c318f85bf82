#include "xbase/xbase_types.h"

namespace {

// clang-format off
constexpr xbase_type TYPES[] = {
    // letter kind               padding          reprint name
    {'C', XBASE_KIND_TEXT,    XBASE_PAD_END,   false, "character"},
    {'N', XBASE_KIND_NUMBER,  XBASE_PAD_START, true,  "number"},
    // F is the floating-point number of dBASE IV and of many GIS writers:
    // the same digits in the same layout as N, written as they come.
    {'F', XBASE_KIND_NUMBER,  XBASE_PAD_START, false, "float"},
    {'D', XBASE_KIND_DATE,    XBASE_PAD_START, false, "date"},
    {'L', XBASE_KIND_LOGICAL, XBASE_PAD_START, false, "logical"},
    {'M', XBASE_KIND_MEMO,    XBASE_PAD_START, false, "memo"},
};
// clang-format on

constexpr xbase_type UNKNOWN = {'?', XBASE_KIND_OTHER, XBASE_PAD_START, false,
                                "unknown"};

}  // namespace

const xbase_type* xbase_type_of(char letter) {
  for (const xbase_type& type : TYPES) {
    if (type.letter == letter) return &type;
  }
  return &UNKNOWN;
}
