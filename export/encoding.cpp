/*
 * Chooses the code page of the exported file, opens the converters into it and reports at the end
 * what they replaced. export_encoding_open must succeed before the converters are used; the code
 * that converts the values then records the first replaced character's row and column, which
 * print_replaced_characters reads after the last row. locale_text_for_connection goes the other
 * way, into UTF-8, with a converter of its own.
 */
#include "export/encoding.h"

#include <langinfo.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "export/messages.h"

int export_encoding_open(const export_settings& settings,
                         export_encoding* encoding) {
  int options = 0;
  codepage_errors errors = CODEPAGE_ERRORS_REPLACE;
  if (settings.encoding) {
    const char* name = settings.encoding->c_str();
    // 0 means a usable page; other results than CODEPAGE_UNKNOWN mean a page that is known but
    // does not suit the file.
    const int found = codepage_by_name(name, &encoding->page);
    if (found == CODEPAGE_UNKNOWN) {
      std::fprintf(export_err(),
                   "Unknown encoding %s: the C library's iconv has no code "
                   "page of that name.\n",
                   name);
      return -1;
    }
    if (found != 0) {
      std::fprintf(export_err(),
                   "Encoding %s cannot be used for xbase-files: it does not "
                   "keep ASCII characters as they are, or keeps a state "
                   "between characters.\n",
                   name);
      return -1;
    }
    encoding->marked = true;
    encoding->shown = name;
    if (!settings.encoding_replace) errors = CODEPAGE_ERRORS_STOP;
  } else {
    codepage_by_name("cp1252", &encoding->page);
    // Has to follow the lookup, which fills the page: the header's driver byte must stay 0 here.
    encoding->page.driver = 0;
    encoding->marked = false;
    encoding->shown = "latin1";
    options = CODEPAGE_C1_BYTES;
  }
  // Points into encoding->page, so the page must not change until both converters are open.
  const char* iconv_name = encoding->page.iconv_name.c_str();
  if (codepage_open(&encoding->values, iconv_name, CODEPAGE_ENCODE, errors,
                    options) != 0 ||
      codepage_open(&encoding->names, iconv_name, CODEPAGE_ENCODE,
                    CODEPAGE_ERRORS_REPLACE, options) != 0) {
    std::fprintf(export_err(),
                 "Unknown encoding %s: iconv cannot convert into it.\n",
                 encoding->shown.c_str());
    return -1;
  }
  // Rows are numbered from 1, so 0 stands for no replacement yet.
  encoding->first_row = 0;
  return 0;
}

int locale_text_for_connection(const std::string& text, const char* option,
                               std::string* out) {
  // Depends on setlocale(LC_CTYPE, "") having run, as main does first; otherwise the C locale's
  // codeset is reported and the text is taken as UTF-8.
  const char* codeset = nl_langinfo(CODESET);
  // The C locale claims ASCII; what arrives beyond it is taken as UTF-8,
  // the character set of nearly every terminal and script.
  codepage page;
  const char* from = "UTF-8";
  // The name glibc gives to ASCII. A codeset that codepage_by_name does not accept also leaves
  // from at UTF-8. page is declared outside this block because from may point into it.
  if (std::strcmp(codeset, "ANSI_X3.4-1968") != 0 &&
      codepage_by_name(codeset, &page) == 0) {
    from = page.iconv_name.c_str();
  }
  codepage_converter c;
  if (codepage_open(&c, from, CODEPAGE_DECODE, CODEPAGE_ERRORS_STOP) != 0) {
    std::fprintf(export_err(),
                 "The locale's character set %s cannot be converted for the "
                 "server.\n",
                 codeset);
    return -1;
  }
  // One byte more than the bound, so the buffer is not empty even for an empty text.
  std::vector<char> buffer(codepage_output_bound(c, text.size()) + 1);
  codepage_span span{};
  if (codepage_convert(&c, text.data(), text.size(), buffer.data(),
                       buffer.size(), &span) != 0) {
    std::fprintf(export_err(),
                 "The text of %s is not valid in the locale's character set "
                 "%s (byte %zu).\n",
                 option, from, span.bad_offset + 1);
    // bad_offset counts from 0, the message from 1: a bad first byte is reported as byte 1.
    return -1;
  }
  out->assign(buffer.data(), span.out_size);
  return 0;
}

std::uint64_t print_replaced_characters(const export_encoding& encoding) {
  // Counts values only; replaced characters in field names get their own warning when the columns
  // are planned.
  const unsigned long long n = encoding.values.replaced;
  if (n == 0) return 0;
  if (encoding.marked) {
    std::fprintf(export_err(),
                 "Warning: %llu characters that %s cannot hold were written "
                 "as '?', the first in row %llu, column %s\n",
                 n, encoding.shown.c_str(),
                 static_cast<unsigned long long>(encoding.first_row),
                 encoding.first_column.c_str());
  } else {
    std::fprintf(export_err(),
                 "Warning: %llu characters that latin1 cannot hold were "
                 "written as '?', the first in row %llu, column %s; "
                 "--encoding=NAME writes them in another code page\n",
                 n, static_cast<unsigned long long>(encoding.first_row),
                 encoding.first_column.c_str());
  }
  return n;
}
