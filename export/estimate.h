// The number of rows a whole-table export (-t) will write, as the server
// estimates it, for the progress line's total and time left.
#ifndef EXPORT_ESTIMATE_H
#define EXPORT_ESTIMATE_H

#include <mysql.h>

#include <cstdint>

#include "export/settings.h"

// True when the progress line of settings will be shown.
bool progress_wanted(const export_settings& settings);

// The server's estimate of the rows of the -t table in the selected
// database (information_schema: exact for MyISAM and Aria, an estimate for
// InnoDB). 0 when the statement is not the whole table of -t, the name is
// qualified, or the server gives no figure. Sends one query; prints nothing.
std::uint64_t estimate_rows(MYSQL* conn, const export_settings& settings);

#endif  // EXPORT_ESTIMATE_H
