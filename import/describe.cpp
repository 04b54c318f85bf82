#include "import/describe.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

void describe_table(const import_settings& settings, const char* path,
                    xbase_table* table, const import_encoding& encoding) {
  if (table->version) {
    // The year byte counts from 1900; FoxPro and some libraries write the
    // year of the century instead. No table was written before 1980.
    const int year = table->year < 80 ? 2000 + table->year : 1900 + table->year;
    printf("Version: 0x%02X, %s; last update %04d-%02d-%02d\n",
           table->version->byte, table->version->name, year, table->month,
           table->day);
  }

  // Without --encoding the text goes as latin1 bytes; the code page the
  // file declares is still worth knowing.
  if (!encoding.on) {
    import_settings probe = settings;
    probe.encoding = "auto";
    probe.verbosity = 0;
    import_encoding declared;
    std::uint64_t ignored = 0;
    if (import_encoding_open(probe, path, table, &declared, &ignored) != 0) {
      // The reason is printed; the rest of the description still helps.
    } else if (declared.source == NO_CODEPAGE_MARK) {
      printf(
          "Code page: none marked in the file; its bytes are sent as "
          "latin1\n");
    } else {
      printf(
          "Code page: %s, from %s; sent as latin1 bytes unless "
          "--encoding=auto\n",
          declared.page.iconv_name.c_str(), declared.source.c_str());
    }
  }

  if (xbase_has_memo_fields(table)) {
    char memo[4096];
    if (xbase_memo_path(path, table, memo, sizeof memo) == 0) {
      printf("Memo file: %s\n", memo);
    } else {
      printf("Memo file: %s, missing\n", memo);
    }
  } else {
    printf("Memo file: none (no memo fields)\n");
  }

  const std::vector<std::string> indexes = xbase_index_paths(path);
  if (indexes.empty()) {
    printf("Index files: none\n");
  } else {
    std::string list;
    for (const std::string& index : indexes) {
      list += (list.empty() ? "" : ", ") + index;
    }
    // The records are loaded in file order: an index adds nothing to that.
    printf("Index files: %s (not read)\n", list.c_str());
  }

  std::uint64_t in_file = 0;
  struct stat info;
  if (fstat(table->fd, &info) == 0 && table->record_length > 0 &&
      info.st_size > table->header_length) {
    in_file = static_cast<std::uint64_t>(info.st_size - table->header_length) /
              table->record_length;
  }
  printf(
      "Record count: %lu in the header, %llu whole records in the file, "
      "%u bytes each, from byte %d\n",
      static_cast<unsigned long>(table->record_count),
      static_cast<unsigned long long>(in_file), table->record_length,
      table->header_length);
}
