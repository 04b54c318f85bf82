/*
 * Settles which code page the table's text is in and converts text between character sets.
 * import_encoding_open takes the page from the option, from what the file declares or from a
 * guess, then opens the converter kept in the import_encoding. import_encoding_names relies on the
 * page and the on flag left there, so it has to run afterwards. command_line_text stands apart: it
 * uses no import_encoding and goes from the locale's character set by way of UTF-8 to that of the
 * connection.
 */
#include "import/encoding.h"

#include <langinfo.h>

#include <cstdio>
#include <cstring>

#include "common/visible.h"

namespace {

// Code pages whose text loads right as latin1: no warning without
// --encoding.
bool is_latin1(const codepage& page) {
  // The comparison is exact, so a page matches only under one of these spellings of its iconv
  // name.
  const std::string& name = page.iconv_name;
  return name == "CP1252" || name == "ISO-8859-1" || name == "LATIN1" ||
         name == "ISO-8859-15" || name == "ASCII";
}

// The code page a file declares: by its .cpg, else by header byte 29.
// Returns 1 with *page and *source set, 0 when it declares none, -1 after
// printing why a .cpg cannot be used. With warnings given (no --encoding:
// the text loads as latin1 whatever the .cpg says) such a .cpg is only
// warned about, counted in *warnings, and declares nothing.
int declared(const char* path, const xbase_table* table, codepage* page,
             std::string* source, unsigned char* unknown_driver,
             std::uint64_t* warnings) {
  std::string cpg_path, text;
  const int found = codepage_find_cpg(path, &cpg_path, &text);
  if (found < 0) {
    if (warnings) {
      printf(
          "Warning: couldn't read the code page file %s; the text is loaded "
          "as latin1\n",
          visible_text(cpg_path.c_str()).c_str());
      (*warnings)++;
      return 0;
    }
    fprintf(stderr, "Couldn't read the code page file %s\n",
            visible_text(cpg_path.c_str()).c_str());
    return -1;
  }
  // An empty .cpg marks nothing.
  bool blank = true;
  // A .cpg of nothing but blanks, line ends or other control bytes, such as a lone CR LF, falls
  // through to the header byte. The cast matters: where char is signed, a byte from 0x80 up would
  // be negative and count as blank.
  for (char c : text) blank = blank && static_cast<unsigned char>(c) <= ' ';
  if (found > 0 && !blank) {
    if (codepage_by_cpg(text.data(), text.size(), page) != 0) {
      // The file's bytes, never raw on a terminal.
      const std::string shown = visible_bytes(text.data(), text.size());
      if (warnings) {
        printf(
            "Warning: unknown code page '%s' in %s; the text is loaded as "
            "latin1\n",
            shown.c_str(), visible_text(cpg_path.c_str()).c_str());
        (*warnings)++;
        return 0;
      }
      fprintf(stderr, "Unknown code page '%s' in %s\n", shown.c_str(),
              visible_text(cpg_path.c_str()).c_str());
      return -1;
    }
    *source = "the code page file " + cpg_path;
    return 1;
  }
  const unsigned char driver = table->language_driver;
  if (driver == 0) return 0;
  const codepage_row* row = codepage_by_driver(driver);
  // An unlisted driver byte returns 0 like a file without a mark, but the byte is handed back so
  // that the caller can tell the two apart: --encoding=auto warns about it and then makes no
  // guess.
  if (!row) {
    *unknown_driver = driver;
    return 0;
  }
  codepage_from_row(row, page);
  char text_source[64];
  std::snprintf(text_source, sizeof text_source,
                "the language driver byte 0x%02X", driver);
  *source = text_source;
  return 1;
}

}  // namespace

int import_encoding_open(const import_settings& settings, const char* path,
                         xbase_table* table, import_encoding* encoding,
                         std::uint64_t* warnings) {
  codepage page;
  std::string source;
  unsigned char unknown_driver = 0;
  // Without the option the page is looked up only for the warning. encoding is left untouched, so
  // on keeps its default of false and no converter is opened.
  if (!settings.encoding) {
    const int found =
        declared(path, table, &page, &source, &unknown_driver, warnings);
    if (found < 0) return -1;
    if (found > 0 && !is_latin1(page)) {
      printf(
          "Warning: the file declares code page %s (by %s); its text is "
          "loaded as latin1 unless --encoding=auto or --encoding=NAME is "
          "given\n",
          page.iconv_name.c_str(), source.c_str());
      (*warnings)++;
    }
    return 0;
  }
  if (*settings.encoding == "auto") {
    // The null pointer makes a .cpg that cannot be used an error here instead of a warning: the
    // text is to be converted by what the file says, so neither the driver byte nor a guess steps
    // in for it.
    const int found =
        declared(path, table, &page, &source, &unknown_driver, nullptr);
    if (found < 0) return -1;
    if (found == 0) {
      if (unknown_driver != 0) {
        printf(
            "Warning: the language driver byte 0x%02X names no known code "
            "page; latin1 is taken\n",
            unknown_driver);
        (*warnings)++;
      }
      // The order of the two tests counts: an unknown driver byte goes straight to latin1, and
      // only a file without any mark is sampled. NO_CODEPAGE_MARK is set in both cases, and
      // describe_table compares against it.
      if (unknown_driver != 0 || guess_encoding(settings, path, table, &page,
                                                &source, warnings) == 0) {
        codepage_by_name("latin1", &page);
        source = NO_CODEPAGE_MARK;
      }
    }
  } else {
    const int found = codepage_by_name(settings.encoding->c_str(), &page);
    if (found == CODEPAGE_UNKNOWN) {
      fprintf(stderr, "Unknown code page '%s' for --encoding\n",
              settings.encoding->c_str());
      return -1;
    }
    if (found != 0) {
      fprintf(stderr,
              "Code page '%s' cannot be used for --encoding: xBase text must "
              "keep ASCII as it is\n",
              settings.encoding->c_str());
      return -1;
    }
    source = "--encoding";
  }
  // The converter is opened before the other members are set, so after a failure here on, page and
  // source are still what they were.
  if (codepage_open(&encoding->values, page.iconv_name.c_str(), CODEPAGE_DECODE,
                    settings.encoding_replace ? CODEPAGE_ERRORS_REPLACE
                                              : CODEPAGE_ERRORS_STOP) != 0) {
    fprintf(stderr, "Code page %s cannot be converted to UTF-8\n",
            page.iconv_name.c_str());
    return -1;
  }
  encoding->on = true;
  encoding->page = page;
  encoding->source = source;
  if (settings.verbosity >= 1) {
    printf("Code page: %s, from %s\n", page.iconv_name.c_str(), source.c_str());
  }
  return 0;
}

int import_encoding_names(import_encoding* encoding, column_plan* plan) {
  if (!encoding->on) return 0;
  // Names get a converter of their own that stops at errors, even when the one for values replaces
  // bad bytes: a column name is either converted exactly or refused.
  codepage_converter names;
  if (codepage_open(&names, encoding->page.iconv_name.c_str(), CODEPAGE_DECODE,
                    CODEPAGE_ERRORS_STOP) != 0) {
    return -1;
  }
  for (plan_column& column : plan->columns) {
    if (column.name.empty()) continue;
    std::vector<char> out(codepage_output_bound(names, column.name.size()) + 1);
    codepage_span span{};
    if (codepage_convert(&names, column.name.data(), column.name.size(),
                         out.data(), out.size(), &span) != 0) {
      fprintf(stderr, "Field name %s is no %s text\n",
              visible_text(column.name.c_str()).c_str(),
              encoding->page.iconv_name.c_str());
      return -1;
    }
    // The name is replaced in place, so a second call would decode UTF-8 as if it were still in
    // the file's code page. When a later name fails, the earlier ones are already converted.
    column.name.assign(out.data(), span.out_size);
  }
  return 0;
}

int command_line_text(const std::string& text, const char* option, bool utf8,
                      std::string* out) {
  bool ascii = true;
  // ASCII has the same bytes in UTF-8 and latin1, so such text passes without a look at the
  // locale.
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    *out = text;
    return 0;
  }
  const char* codeset = nl_langinfo(CODESET);
  // This is the name glibc gives the character set of the C locale. There, and for a codeset that
  // codepage_by_name does not accept, the text is tried as UTF-8.
  const bool c_locale = std::strcmp(codeset, "ANSI_X3.4-1968") == 0;
  codepage page;
  const char* from = "UTF-8";
  if (!c_locale && codepage_by_name(codeset, &page) == 0) {
    // from points into page, so page must stay unchanged until the last use of from in the message
    // below.
    from = page.iconv_name.c_str();
  }
  // Locale text to UTF-8.
  codepage_converter decode;
  std::string utf8_text;
  if (codepage_open(&decode, from, CODEPAGE_DECODE, CODEPAGE_ERRORS_STOP) ==
      0) {
    std::vector<char> buffer(codepage_output_bound(decode, text.size()) + 1);
    codepage_span span{};
    if (codepage_convert(&decode, text.data(), text.size(), buffer.data(),
                         buffer.size(), &span) == 0) {
      utf8_text.assign(buffer.data(), span.out_size);
    } else if (c_locale) {
      // The C locale says nothing of bytes above ASCII: taken as they are.
      *out = text;
      return 0;
    } else {
      fprintf(stderr,
              "The text of %s is no text of the locale's character "
              "set %s\n",
              option, from);
      return -1;
    }
  }
  if (utf8) {
    *out = utf8_text;
    return 0;
  }
  // UTF-8 to the latin1 of the connection.
  codepage_converter encode;
  // UTF-8 is the middle step for both targets: in a UTF-8 locale an e with acute arrives as C3 A9
  // and leaves here as the single byte E9. A character that ISO-8859-1 lacks, such as the euro
  // sign, ends in the error below.
  if (codepage_open(&encode, "ISO-8859-1", CODEPAGE_ENCODE,
                    CODEPAGE_ERRORS_STOP) != 0) {
    return -1;
  }
  std::vector<char> buffer(codepage_output_bound(encode, utf8_text.size()) + 1);
  codepage_span span{};
  if (codepage_convert(&encode, utf8_text.data(), utf8_text.size(),
                       buffer.data(), buffer.size(), &span) != 0) {
    fprintf(stderr,
            "The text of %s holds characters that latin1 cannot hold; "
            "--encoding talks UTF-8 to the server\n",
            option);
    return -1;
  }
  out->assign(buffer.data(), span.out_size);
  return 0;
}
