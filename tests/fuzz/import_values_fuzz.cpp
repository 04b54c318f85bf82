// Fuzz target of the importer's record transfer: arbitrary bytes as an
// xBase file, every record written as the values of an INSERT statement,
// of an SQL script statement or as a quick-mode line, in a buffer exactly as
// large as the importer reserves for the table. The first byte picks the
// options (-q, -n, -r, -u, -l, --sql). Checks that the text stays inside the
// buffer (the address sanitizer sees every byte past it) and that it parses
// back into exactly one value per selected field: no byte of a value can end
// its string early or add to the statement.
#include <fcntl.h>
#include <mysql.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/guess.h"
#include "import/settings.h"
#include "import/values.h"
#include "tests/fuzz/fuzz_file.h"
#include "xbase/xbase.h"

namespace {

// Reads one value at text[pos]: a quoted string (a backslash takes the next
// byte as it is, a quote ends it), NULL or \N, or an unquoted number of
// digits, signs, points, exponents and blanks (spaces and tabs, white
// space to SQL).
// Returns the position after it, or std::string::npos when no value stands
// there.
std::size_t skip_value(const std::string& text, std::size_t pos, bool script) {
  if (script) {
    // Quotes doubled inside, no backslash escapes; or a hex literal.
    constexpr char HEX_HEAD[] = "_latin1 X'";
    if (text.compare(pos, sizeof HEX_HEAD - 1, HEX_HEAD) == 0) {
      pos += sizeof HEX_HEAD - 1;
      while (pos < text.size() &&
             std::isxdigit(static_cast<unsigned char>(text[pos]))) {
        pos++;
      }
      return pos < text.size() && text[pos] == '\'' ? pos + 1
                                                    : std::string::npos;
    }
    if (pos < text.size() && text[pos] == '\'') {
      for (pos++; pos < text.size(); pos++) {
        const unsigned char c = static_cast<unsigned char>(text[pos]);
        // Such bytes go as hex literals only.
        if (c < 0x20 || c == '\\' || c == 0x7F) return std::string::npos;
        if (c != '\'') continue;
        if (pos + 1 < text.size() && text[pos + 1] == '\'') {
          pos++;
        } else {
          return pos + 1;
        }
      }
      return std::string::npos;
    }
  } else if (pos < text.size() && text[pos] == '\'') {
    for (pos++; pos < text.size(); pos++) {
      if (text[pos] == '\\') {
        pos++;
      } else if (text[pos] == '\'') {
        return pos + 1;
      }
    }
    return std::string::npos;
  }
  for (const char* word : {"NULL", "\\N"}) {
    if (text.compare(pos, std::strlen(word), word) == 0) {
      return pos + std::strlen(word);
    }
  }
  const std::size_t start = pos;
  while (pos < text.size() && text[pos] != '\0' &&
         std::strchr("0123456789+-.eE \t", text[pos])) {
    pos++;
  }
  return pos > start ? pos : std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 1) return 0;
  const unsigned char options = data[0];
  std::vector<std::string> words = {"xbimport"};
  if (options & 1) words.push_back("-q");
  if (options & 2) words.push_back("-n");
  if (options & 4) words.push_back("-r");
  if (options & 8) words.push_back(options & 16 ? "-u" : "-l");
  const bool script = (options & 32) != 0;
  if (script) words.push_back("--sql=script.sql");
  // --typed: numbers read anew, dates and logicals checked; a value that
  // is none refuses its record.
  const bool typed = (options & 64) != 0;
  if (typed) words.push_back("--typed");
  words.push_back("table.dbf");
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  import_settings settings;
  fuzz_check(
      read_options(static_cast<int>(words.size()), argv.data(), &settings) > 0,
      "options");

  memory_file file;
  file.write_all(data + 1, size - 1);
  xbase_table* table = xbase_open(file.path.c_str(), O_RDONLY);
  if (table == xbase_fail<xbase_table>()) return 0;

  // Escaping needs a handle, not a connection.
  static MYSQL* conn = mysql_init(nullptr);
  fuzz_check(conn != nullptr, "mysql_init");

  column_plan plan;
  plan_init(table, &plan);
  plan_finish(settings, table, &plan);
  const std::size_t named = plan.selected;
  conversion cvt;
  init_conversion(&cvt);
  const value_context context = make_value_context(settings, conn, &cvt);
  const std::size_t bytes = values_size(table, &context);
  std::unique_ptr<char[]> buffer(new char[bytes]);
  const std::uint32_t records =
      table->record_count < 64 ? table->record_count : 64;
  for (std::uint32_t n = 0; n < records; n++) {
    xbase_record record;
    if (xbase_read_view(table, n, &record) == XBASE_VALID) {
      char* end =
          write_record_values(context, plan, table, record, buffer.get());
      if (typed && end == nullptr) continue;  // refused
      fuzz_check(end >= buffer.get() && end < buffer.get() + bytes,
                 "values inside the buffer");
      const std::string text(buffer.get(), end);
      std::size_t values = 0;
      if (named > 0) {
        std::size_t pos = skip_value(text, 0, script);
        values = 1;
        while (pos != std::string::npos && pos < text.size()) {
          fuzz_check(text[pos] == ',', "comma between values");
          pos = skip_value(text, pos + 1, script);
          values++;
        }
        fuzz_check(pos == text.size(), "one value per field");
      } else {
        fuzz_check(text.empty(), "no value without fields");
      }
      fuzz_check(values == named, "as many values as fields");
    }
  }
  xbase_close(table);

  // The code-page guess takes any bytes; a choice is one of its candidates
  // and reads the bytes whole.
  codepage_guess guess;
  const std::string sample(reinterpret_cast<const char*>(data), size);
  if (codepage_guess_text(sample, &guess) == 1 && !guess.best.empty()) {
    codepage page;
    fuzz_check(codepage_by_name(guess.best.c_str(), &page) == 0,
               "a guess names a code page");
  }
  return 0;
}
