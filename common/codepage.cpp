#include "common/codepage.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <utility>
#include <vector>

#include "xbase/xbase.h"

// The documented language-driver bytes (dBASE IV/5, Visual FoxPro and the
// shapefile writers), by code page; the first byte of a row is the one a
// writer puts into the header. Bytes for code pages iconv cannot convert
// (Kamenicky 895, Mazovia 620, Macintosh Greek) are left out: a table
// carrying one is treated as carrying none. iconv's cp1258 keeps a shift
// state across characters and has no row.
const codepage_row CODEPAGES[] = {
    {"CP437",
     437,
     {0x01, 0x09, 0x0B, 0x0D, 0x0F, 0x11, 0x15, 0x18, 0x19, 0x1B},
     "437",
     {},
     1},
    {"CP737", 737, {0x6A, 0x86}, "737", {}, 1},
    {"CP850",
     850,
     {0x02, 0x0A, 0x0E, 0x10, 0x12, 0x14, 0x16, 0x1A, 0x1D, 0x25, 0x37},
     "850",
     {},
     1},
    {"CP852", 852, {0x64, 0x1F, 0x22, 0x23, 0x40, 0x87}, "852", {}, 1},
    {"CP855", 855, {}, "855", {}, 1},
    {"CP857", 857, {0x6B, 0x88}, "857", {}, 1},
    {"CP860", 860, {0x24}, "860", {}, 1},
    {"CP861", 861, {0x67}, "861", {}, 1},
    {"CP863", 863, {0x6C, 0x1C}, "863", {}, 1},
    {"CP865", 865, {0x66, 0x08, 0x17}, "865", {}, 1},
    {"CP866", 866, {0x65, 0x26}, "866", {}, 1},
    {"CP869", 869, {}, "869", {}, 1},
    {"CP874", 874, {0x7C, 0x50}, "874", {}, 1},
    {"CP932", 932, {0x7B, 0x13}, "932", {"SJIS", "SHIFTJIS"}, 2},
    {"CP936", 936, {0x7A, 0x4D}, "936", {"GBK"}, 2},
    {"CP949", 949, {0x79, 0x4E}, "949", {"UHC"}, 2},
    {"CP950", 950, {0x78, 0x4F}, "950", {"BIG5"}, 2},
    {"CP1250", 1250, {0xC8}, "1250", {}, 1},
    {"CP1251", 1251, {0xC9}, "1251", {}, 1},
    // 0x57 is "ANSI": the writer's Windows code page, in practice 1252.
    {"CP1252", 1252, {0x03, 0x57, 0x58, 0x59}, "1252", {}, 1},
    {"CP1253", 1253, {0xCB}, "1253", {}, 1},
    {"CP1254", 1254, {0xCA}, "1254", {}, 1},
    // iconv writes a precomposed Hebrew letter as its base letter and
    // up to two marks.
    {"CP1255", 1255, {0x7D}, "1255", {}, 3},
    {"CP1256", 1256, {0x7E}, "1256", {}, 1},
    {"CP1257", 1257, {0xCC}, "1257", {}, 1},
    // GIS readers pass a name that is not a number to iconv, which knows
    // the Macintosh pages by these names, not by their numbers.
    {"MACINTOSH",
     10000,
     {0x04},
     "MACINTOSH",
     {"MAC", "MACROMAN", "XMACROMAN"},
     1},
    {"MAC-CYRILLIC", 10007, {0x96}, "MAC-CYRILLIC", {"MACCYRILLIC"}, 1},
    {"MAC-CENTRALEUROPE",
     10029,
     {0x97},
     "MAC-CENTRALEUROPE",
     {"MACCE", "MACLATIN2"},
     1},
    {"UTF-8", 65001, {}, "UTF-8", {"UTF8"}, 4},
    {"ISO-8859-1",
     28591,
     {},
     "ISO-8859-1",
     {"88591", "ISO88591", "LATIN1", "L1"},
     1},
    {"ISO-8859-2", 28592, {}, "ISO-8859-2", {"88592", "ISO88592", "LATIN2"}, 1},
    {"ISO-8859-5", 28595, {}, "ISO-8859-5", {"88595", "ISO88595"}, 1},
    {"ISO-8859-7", 28597, {}, "ISO-8859-7", {"88597", "ISO88597"}, 1},
    {"ISO-8859-9", 28599, {}, "ISO-8859-9", {"88599", "ISO88599", "LATIN5"}, 1},
    {"ISO-8859-15",
     28605,
     {},
     "ISO-8859-15",
     {"885915", "ISO885915", "LATIN9"},
     1},
    {"KOI8-R", 20866, {}, "KOI8-R", {"KOI8R"}, 1},
    {"KOI8-U", 21866, {}, "KOI8-U", {"KOI8U"}, 1},
    {"GB18030", 54936, {}, "GB18030", {}, 4},
    {"EUC-JP", 20932, {}, "EUC-JP", {"EUCJP"}, 3},
    {"EUC-KR", 51949, {}, "EUC-KR", {"EUCKR"}, 2},
};
const std::size_t CODEPAGE_COUNT = sizeof CODEPAGES / sizeof CODEPAGES[0];

namespace {

// A name reduced to its capital letters and digits: "iso-8859-1",
// "ISO_8859-1" and " ISO 8859 1" all give "ISO88591".
std::string squeeze(const char* text, std::size_t size) {
  std::string key;
  for (std::size_t i = 0; i < size; i++) {
    char ch = text[i];
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
    if ((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')) key += ch;
  }
  return key;
}

// The code page number of a key such as "1252", "CP1252", "WINDOWS1252",
// "ANSI1251", "OEM866", "IBM866", "DOS850"; 0 when it is none of these.
int number_of(const std::string& key) {
  static const char* const PREFIXES[] = {"WINDOWS", "ANSI", "OEM", "CP",
                                         "IBM",     "DOS",  "MS",  ""};
  for (const char* prefix : PREFIXES) {
    const std::size_t n = std::strlen(prefix);
    if (key.compare(0, n, prefix) != 0 || key.size() == n) continue;
    if (key.size() - n > 5) return 0;
    int number = 0;
    for (std::size_t i = n; i < key.size(); i++) {
      if (key[i] < '0' || key[i] > '9') return 0;
      number = number * 10 + (key[i] - '0');
    }
    return number;
  }
  return 0;
}

const codepage_row* row_of_key(const std::string& key) {
  if (key.empty()) return nullptr;
  for (std::size_t i = 0; i < CODEPAGE_COUNT; i++) {
    const codepage_row& row = CODEPAGES[i];
    const char* name = row.iconv_name;
    if (squeeze(name, std::strlen(name)) == key) return &row;
    for (const char* alias : row.aliases) {
      if (alias != nullptr && key == alias) return &row;
    }
  }
  const int number = number_of(key);
  for (std::size_t i = 0; number != 0 && i < CODEPAGE_COUNT; i++) {
    if (CODEPAGES[i].number == number) return &CODEPAGES[i];
  }
  return nullptr;
}

std::string trimmed(const char* text, std::size_t size) {
  std::size_t begin = 0, end = size;
  while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ') begin++;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ') end--;
  return std::string(text + begin, end - begin);
}

// Owns an iconv descriptor.
struct iconv_guard {
  iconv_t cd;
  explicit iconv_guard(iconv_t c) : cd(c) {}
  ~iconv_guard() {
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
  }
  iconv_guard(const iconv_guard&) = delete;
  iconv_guard& operator=(const iconv_guard&) = delete;
};

// Converts all of text with cd from its initial state and returns the
// state to it. Returns the bytes written, or -1 when text does not convert
// whole, or -2 when returning to the initial state writes bytes: the code
// page has shift states.
int convert_alone(iconv_t cd, const char* text, std::size_t size, char* out,
                  std::size_t room) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(text);
  char* o = out;
  std::size_t left = size, out_left = room;
  if (iconv(cd, &in, &left, &o, &out_left) == static_cast<std::size_t>(-1) ||
      left != 0) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    return -1;
  }
  const std::size_t before = out_left;
  iconv(cd, nullptr, nullptr, &o, &out_left);
  if (out_left != before) return -2;
  return static_cast<int>(room - out_left);
}

int utf8_put(std::uint32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | cp >> 6);
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | cp >> 12);
    out[1] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | cp >> 18);
  out[1] = static_cast<char>(0x80 | (cp >> 12 & 0x3F));
  out[2] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

}  // namespace

// The longest character is looked for among every character of the Basic
// Multilingual Plane and a sample of the planes above it.
int codepage_probe(const char* iconv_name, int* longest) {
  iconv_guard encode(iconv_open(iconv_name, "UTF-8"));
  iconv_guard decode(iconv_open("UTF-8", iconv_name));
  if (encode.cd == reinterpret_cast<iconv_t>(-1) ||
      decode.cd == reinterpret_cast<iconv_t>(-1)) {
    return CODEPAGE_UNKNOWN;
  }
  char ascii[127];
  for (int i = 0; i < 127; i++) ascii[i] = static_cast<char>(i + 1);
  char out[256];
  for (iconv_t cd : {encode.cd, decode.cd}) {
    const int n = convert_alone(cd, ascii, sizeof ascii, out, sizeof out);
    if (n != static_cast<int>(sizeof ascii) ||
        std::memcmp(out, ascii, sizeof ascii) != 0) {
      return CODEPAGE_UNSUITABLE;
    }
  }
  static const std::uint32_t ABOVE[] = {0x10000, 0x1F600, 0x20000,
                                        0x2A6D6, 0xE0001, 0x10FFFD};
  int most = 1;
  for (std::uint32_t i = 0x80; i < 0x10000 + std::size(ABOVE); i++) {
    if (i >= 0xD800 && i < 0xE000) continue;
    const std::uint32_t cp = i < 0x10000 ? i : ABOVE[i - 0x10000];
    char text[4];
    const int size = utf8_put(cp, text);
    const int n = convert_alone(encode.cd, text, static_cast<std::size_t>(size),
                                out, sizeof out);
    if (n == -2) return CODEPAGE_UNSUITABLE;
    if (n > most) most = n;
  }
  *longest = most;
  return 0;
}

namespace {

// The bytes of the UTF-8 character that begins text (1 for a stray byte),
// at most size.
std::size_t utf8_length(const unsigned char* text, std::size_t size) {
  std::size_t n = 1;
  if (text[0] >= 0xF0) {
    n = 4;
  } else if (text[0] >= 0xE0) {
    n = 3;
  } else if (text[0] >= 0xC0) {
    n = 2;
  }
  return n < size ? n : size;
}

}  // namespace

void codepage_from_row(const codepage_row* row, codepage* out) {
  out->row = row;
  out->iconv_name = row->iconv_name;
  out->cpg_name = row->cpg_name;
  out->driver = row->drivers[0];
  out->longest = row->longest;
}

int codepage_by_name(const char* name, codepage* out) {
  const std::string text = trimmed(name, std::strlen(name));
  if (const codepage_row* row = row_of_key(squeeze(text.data(), text.size()))) {
    codepage_from_row(row, out);
    return 0;
  }
  if (text.empty()) return CODEPAGE_UNKNOWN;
  int longest = 0;
  const int found = codepage_probe(text.c_str(), &longest);
  if (found != 0) return found;
  out->row = nullptr;
  out->iconv_name = text;
  // GIS readers give a .cpg text that is no number to iconv as it is.
  out->cpg_name = text;
  out->driver = 0;
  out->longest = longest;
  return 0;
}

int codepage_by_cpg(const char* text, std::size_t size, codepage* out) {
  const std::string name = trimmed(text, size);
  // A NUL inside would end the name early and name something else.
  if (name.find('\0') != std::string::npos) return CODEPAGE_UNKNOWN;
  return codepage_by_name(name.c_str(), out);
}

const codepage_row* codepage_by_driver(unsigned char byte) {
  if (byte == 0) return nullptr;
  for (std::size_t i = 0; i < CODEPAGE_COUNT; i++) {
    for (unsigned char d : CODEPAGES[i].drivers) {
      if (d == byte) return &CODEPAGES[i];
    }
  }
  return nullptr;
}

std::vector<std::string> codepage_list_cpg(const char* table_path) {
  return xbase_sibling_paths(table_path, "cpg");
}

int codepage_find_cpg(const char* table_path, std::string* cpg_path,
                      std::string* text) {
  const std::vector<std::string> found = codepage_list_cpg(table_path);
  if (found.empty()) return 0;
  *cpg_path = found[0];
  return xbase_cpg_read(cpg_path->c_str(), 256, text) == 0 ? 1 : -1;
}

std::string codepage_cpg_path(const std::string& table_path) {
  const std::size_t slash = table_path.rfind('/');
  const std::size_t dot = table_path.rfind('.');
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  if (dot == std::string::npos || dot <= base) return table_path + ".cpg";
  bool capitals = dot + 1 < table_path.size();
  for (std::size_t i = dot + 1; i < table_path.size(); i++) {
    if (table_path[i] >= 'a' && table_path[i] <= 'z') capitals = false;
  }
  return table_path.substr(0, dot) + (capitals ? ".CPG" : ".cpg");
}

codepage_converter::~codepage_converter() {
  if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
}

int codepage_open(codepage_converter* c, const char* iconv_name,
                  codepage_direction direction, codepage_errors errors,
                  int options) {
  iconv_guard opened(direction == CODEPAGE_DECODE
                         ? iconv_open("UTF-8", iconv_name)
                         : iconv_open(iconv_name, "UTF-8"));
  if (opened.cd == reinterpret_cast<iconv_t>(-1)) return -1;
  std::uint32_t c1 = 0;
  if (direction == CODEPAGE_ENCODE && (options & CODEPAGE_C1_BYTES) != 0) {
    // The bytes the code page leaves undefined are those that do not
    // decode; cp1252 has five (0x81, 0x8D, 0x8F, 0x90, 0x9D).
    iconv_guard decode(iconv_open("UTF-8", iconv_name));
    if (decode.cd == reinterpret_cast<iconv_t>(-1)) return -1;
    for (int b = 0; b < 32; b++) {
      const char byte = static_cast<char>(0x80 + b);
      char out[8];
      if (convert_alone(decode.cd, &byte, 1, out, sizeof out) < 0) {
        c1 |= std::uint32_t{1} << b;
      }
    }
  }
  std::unique_ptr<unsigned char[]> two_byte;
  if (direction == CODEPAGE_ENCODE) {
    // U+0080 to U+07FF, the characters of two UTF-8 bytes: each one the
    // code page holds in one byte gets that byte, any other 0.
    two_byte.reset(new (std::nothrow) unsigned char[TWO_BYTE_CHARACTERS]());
    if (!two_byte) return -1;
    for (std::size_t i = 0; i < TWO_BYTE_CHARACTERS; i++) {
      const char text[2] = {static_cast<char>(0xC2 + i / 64),
                            static_cast<char>(0x80 + i % 64)};
      char byte[8];
      if (convert_alone(opened.cd, text, 2, byte, sizeof byte) == 1) {
        two_byte[i] = static_cast<unsigned char>(byte[0]);
      }
    }
  }
  if (c->cd != reinterpret_cast<iconv_t>(-1)) iconv_close(c->cd);
  c->cd = opened.cd;
  c->two_byte = std::move(two_byte);
  opened.cd = reinterpret_cast<iconv_t>(-1);
  c->direction = direction;
  c->errors = errors;
  c->c1_bytes = c1;
  c->replaced = 0;
  return 0;
}

namespace {

// Converts the run_size bytes at *ip (none of them ASCII) with iconv into
// *op, then writes what a decoder holds back (cp1255 waits for a combining
// mark) and returns to the initial state. Advances *ip, *op and shrinks
// *out_left by what was done. Returns 0, CODEPAGE_CONVERT_FULL or
// CODEPAGE_CONVERT_BAD (with *ip at the bad character).
int convert_run(codepage_converter* c, char** ip, std::size_t run_size,
                char** op, std::size_t* out_left) {
  std::size_t in_left = run_size;
  int status = 0;
  while (in_left > 0) {
    if (iconv(c->cd, ip, &in_left, op, out_left) !=
        static_cast<std::size_t>(-1)) {
      break;
    }
    if (errno == E2BIG) {
      status = CODEPAGE_CONVERT_FULL;
      break;
    }
    // EILSEQ: bytes that do not decode, or a character the code page has
    // no bytes for; EINVAL: a character cut off by the end of the input.
    iconv(c->cd, nullptr, nullptr, nullptr, nullptr);
    const unsigned char* bad = reinterpret_cast<const unsigned char*>(*ip);
    std::size_t skip = 1;
    const char* put = "\xEF\xBF\xBD";  // U+FFFD
    std::size_t put_size = 3;
    bool replacing = true;
    if (c->direction == CODEPAGE_ENCODE) {
      skip = utf8_length(bad, in_left);
      put = "?";
      put_size = 1;
      if (skip == 2 && bad[0] == 0xC2 && bad[1] >= 0x80 && bad[1] <= 0x9F &&
          (c->c1_bytes >> (bad[1] - 0x80) & 1) != 0) {
        put = *ip + 1;
        replacing = false;
      } else if (c->errors == CODEPAGE_ERRORS_STOP) {
        return CODEPAGE_CONVERT_BAD;
      }
    } else if (c->errors == CODEPAGE_ERRORS_STOP) {
      return CODEPAGE_CONVERT_BAD;
    }
    if (*out_left < put_size) {
      status = CODEPAGE_CONVERT_FULL;
      break;
    }
    std::memcpy(*op, put, put_size);
    *op += put_size;
    *out_left -= put_size;
    if (replacing) c->replaced++;
    *ip += skip;
    in_left -= skip;
  }
  if (iconv(c->cd, nullptr, nullptr, op, out_left) ==
      static_cast<std::size_t>(-1)) {
    status = CODEPAGE_CONVERT_FULL;
  }
  return status;
}

}  // namespace

int codepage_convert(codepage_converter* c, const char* in, std::size_t in_size,
                     char* out, std::size_t out_capacity,
                     codepage_span* result) {
  char* ip = const_cast<char*>(in);
  const char* end = in + in_size;
  char* op = out;
  std::size_t out_left = out_capacity;
  int status = 0;
  while (status == 0 && ip < end) {
    const unsigned char b = static_cast<unsigned char>(*ip);
    // Every code page accepted keeps ASCII as it is.
    if (b < 0x80) {
      if (out_left == 0) {
        status = CODEPAGE_CONVERT_FULL;
        break;
      }
      *op++ = *ip++;
      out_left--;
      continue;
    }
    // A two-byte character (Latin, Greek, Cyrillic, Hebrew, Arabic) that
    // the code page holds in one byte: from the table made at opening.
    if (c->two_byte && b >= 0xC2 && b <= 0xDF && end - ip >= 2) {
      const unsigned char t = static_cast<unsigned char>(ip[1]);
      const unsigned char m = t >= 0x80 && t <= 0xBF
                                  ? c->two_byte[(b - 0xC2) * 64 + (t - 0x80)]
                                  : 0;
      if (m != 0) {
        if (out_left == 0) {
          status = CODEPAGE_CONVERT_FULL;
          break;
        }
        *op++ = static_cast<char>(m);
        ip += 2;
        out_left--;
        continue;
      }
    }
    // The rest, up to the next ASCII byte, through iconv.
    std::size_t run = 1;
    while (ip + run < end && static_cast<unsigned char>(ip[run]) >= 0x80) {
      run++;
    }
    status = convert_run(c, &ip, run, &op, &out_left);
  }
  result->in_used = static_cast<std::size_t>(ip - in);
  result->out_size = static_cast<std::size_t>(op - out);
  result->bad_offset = result->in_used;
  return status;
}

std::size_t codepage_output_bound(const codepage_converter& c,
                                  std::size_t in_size) {
  // Decoding: at most one character per byte, of at most 4 bytes in UTF-8
  // (U+FFFD for a bad byte takes 3). Encoding: a UTF-8 character of n
  // bytes becomes at most 2n bytes (2-byte characters take 4 in GB18030).
  return c.direction == CODEPAGE_DECODE ? in_size * 4 : in_size * 2;
}

void codepage_print_names(const char* option, bool with_auto) {
  std::printf("\nCode pages of %s (any other name iconv knows is taken too):\n",
              option);
  std::string line = with_auto ? "  auto" : " ";
  for (std::size_t i = 0; i < CODEPAGE_COUNT; i++) {
    std::string name = CODEPAGES[i].iconv_name;
    for (char& c : name) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (line.size() + 1 + name.size() > 78) {
      std::printf("%s\n", line.c_str());
      line = " ";
    }
    line += " " + name;
  }
  std::printf("%s\n", line.c_str());
}
