#include "common/owners.h"

#include <cstdio>

void print_detailed_report(MYSQL* conn) {
  std::fprintf(stderr, "Detailed report: %s\n", mysql_error(conn));
}

MYSQL_RES* take_result(MYSQL* conn, bool stream) {
  MYSQL_RES* result =
      stream ? mysql_use_result(conn) : mysql_store_result(conn);
  if (result) return result;
  // A statement that returns no rows at all (an UPDATE, say) has no result
  // and leaves no error text.
  if (mysql_field_count(conn) == 0) {
    std::fprintf(stderr, "Query returned no result set.\n");
  } else {
    std::fprintf(stderr, "Error storing query result.\nDetailed report: %s\n",
                 mysql_error(conn));
  }
  return nullptr;
}
