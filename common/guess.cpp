#include "common/guess.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "common/codepage.h"

namespace {

// The candidates, in the order that settles a tie between pages that read
// the sample alike: UTF-8 first, then the pages most files use.
constexpr const char* CANDIDATES[] = {
    "UTF-8",       "CP1252",       "CP850",     "CP437",
    "CP1251",      "CP866",        "KOI8-R",    "CP1250",
    "CP852",       "ISO-8859-2",   "CP1253",    "CP737",
    "ISO-8859-7",  "CP1254",       "CP857",     "ISO-8859-9",
    "CP1257",      "CP865",        "CP860",     "CP863",
    "CP861",       "CP855",        "CP869",     "KOI8-U",
    "ISO-8859-5",  "MAC-CYRILLIC", "MACINTOSH", "MAC-CENTRALEUROPE",
    "ISO-8859-15", "ISO-8859-1",
};

enum script { OTHER, LATIN, GREEK, CYRILLIC };

// Letters by script, and their case, for the code points single-byte
// pages make.
script script_of(char32_t c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return LATIN;
  if (c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7) return LATIN;
  if (c >= 0x386 && c <= 0x3CE) return GREEK;
  if (c >= 0x400 && c <= 0x4FF) return CYRILLIC;
  return OTHER;
}

bool is_letter(char32_t c) {
  return script_of(c) != OTHER || c == 0xAA || c == 0xBA || c == 0xB5;
}

bool is_upper(char32_t c) {
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= 0xC0 && c <= 0xDE) return c != 0xD7;
  if (c >= 0x100 && c <= 0x17F) return c % 2 == 0;
  if (c >= 0x386 && c <= 0x3AB) return true;
  if (c >= 0x400 && c <= 0x42F) return true;
  if (c >= 0x460 && c <= 0x4FF) return c % 2 == 0;
  return false;
}

bool is_lower(char32_t c) { return is_letter(c) && !is_upper(c); }

// The lower-case letter of a Cyrillic capital.
char32_t cyrillic_lower(char32_t c) {
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  return c;
}

// Russian letters by frequency, per thousand letters (а to я).
constexpr int RUSSIAN[32] = {80, 16, 45, 17,  30, 85, 9,  16, 74, 12, 35,
                             44, 32, 67, 110, 28, 47, 55, 63, 26, 3,  10,
                             5,  14, 7,  4,   1,  19, 17, 3,  6,  20};

// Accented letters the western languages use most, those they use less,
// and letters that mostly come from a wrong reading.
constexpr char32_t FREQUENT_LATIN[] = {0xE9, 0xE8, 0xE0, 0xE4, 0xF6, 0xFC,
                                       0xDF, 0xE7, 0xF1, 0xE1, 0xF3, 0xED,
                                       0xFA, 0xC9, 0xC4, 0xD6, 0xDC};
constexpr char32_t COMMON_LATIN[] = {
    0xEA,  0xF4,  0xE2,  0xEE,  0xFB,  0xF9,  0xEB,  0xEF,  0xE3,  0xF5,
    0xE5,  0xE6,  0xF8,  0xC7,  0xD1,  0xC5,  0xD8,  0xC6,  0xEC,  0xF2,
    0x15F, 0x11F, 0x131, 0x142, 0x105, 0x119, 0x17C, 0x107, 0x144, 0x161,
    0x10D, 0x17E, 0x159, 0x11B, 0x16F, 0x160, 0x17D, 0x10C, 0x141};
constexpr char32_t RARE_LATIN[] = {0xD0, 0xF0, 0xDE, 0xFE, 0xDD, 0xFD,
                                   0xFF, 0xC3, 0xC2, 0xCE, 0xCF, 0xCA,
                                   0xCB, 0xCC, 0xCD, 0xD2, 0xD3, 0xD5};
// Symbols that text holds; the others of Latin-1 and the general
// punctuation mostly come from a wrong reading.
constexpr char32_t COMMON_SYMBOLS[] = {
    0xA0,   0xAB,   0xBB,   0xB0,   0xA7,   0xA3,   0x20AC, 0xB7,   0x2013,
    0x2014, 0x2018, 0x2019, 0x201C, 0x201D, 0x201E, 0x2026, 0x2022, 0xB1,
    0xBD,   0xBC,   0xB2,   0xA9,   0xAE,   0x2122, 0x2116, 0xBF,   0xA1};

// Letters of the western languages that the central European ones (which
// write with the letters of Latin Extended-A) do not use: a reading that
// holds both kinds is most often a wrong one.
constexpr char32_t WESTERN_ONLY[] = {
    0xE8, 0xE0, 0xE7, 0xEA, 0xEB, 0xEF, 0xFB, 0xF9, 0xF1, 0xE3, 0xF5, 0xE5,
    0xE6, 0xF8, 0xEC, 0xF2, 0xC8, 0xC0, 0xC7, 0xD1, 0xC5, 0xC6, 0xD8};

bool in(const char32_t* list, std::size_t n, char32_t c) {
  return std::find(list, list + n, c) != list + n;
}

bool is_box(char32_t c) { return c >= 0x2500 && c <= 0x25A0; }

bool is_cyrillic_consonant(char32_t c) {
  const char32_t l = cyrillic_lower(c);
  if (l < 0x430 || l > 0x44F) return false;
  // а е и о у ы э ю я, and the signs ъ ь that stand between consonants.
  static constexpr char32_t NOT[] = {0x430, 0x435, 0x438, 0x43E, 0x443, 0x44B,
                                     0x44D, 0x44E, 0x44F, 0x44A, 0x44C};
  return std::find(std::begin(NOT), std::end(NOT), l) == std::end(NOT);
}

bool is_blank_or_ascii_punct(char32_t c) {
  return c < 0x80 && !(c >= '0' && c <= '9') && script_of(c) == OTHER;
}

// The score of character i of text (a code point above ASCII).
double score_at(const std::vector<char32_t>& text, std::size_t i) {
  const char32_t c = text[i];
  const char32_t p = i > 0 ? text[i - 1] : U' ';
  const char32_t n = i + 1 < text.size() ? text[i + 1] : U' ';
  if (c < 0xA0 || c == 0xFFFD || (c >= 0xE000 && c <= 0xF8FF)) return -4;
  if (is_letter(c)) {
    double s = 1.0;
    // Runs of one letter are rows of a table drawn with the wrong page.
    if (c == p && c == n) s -= 2.5;
    // So are words without vowels.
    if (is_cyrillic_consonant(c) && i >= 3 &&
        is_cyrillic_consonant(text[i - 1]) &&
        is_cyrillic_consonant(text[i - 2]) &&
        is_cyrillic_consonant(text[i - 3])) {
      s -= 1.5;
    }
    const script own = script_of(c);
    const bool by_letter = is_letter(p) || is_letter(n);
    if (by_letter) s += 0.5;
    if ((is_letter(p) && script_of(p) != own) ||
        (is_letter(n) && script_of(n) != own)) {
      s -= 2.0;
    }
    // Capitals inside a word of small letters.
    if (is_upper(c) && is_lower(p)) s -= 2.0;
    if (is_upper(c) && is_lower(n) && is_letter(p)) s -= 1.0;
    if (own == CYRILLIC) {
      const char32_t l = cyrillic_lower(c);
      if (l >= 0x430 && l <= 0x44F) {
        s += 0.6 * std::log(RUSSIAN[l - 0x430] / 30.0);
      } else if (l != 0x451) {
        s -= 0.5;  // letters of other Cyrillic alphabets
      }
    } else if (own == LATIN) {
      if (in(FREQUENT_LATIN, std::size(FREQUENT_LATIN), c)) s += 0.7;
      if (in(COMMON_LATIN, std::size(COMMON_LATIN), c)) s += 0.2;
      if (in(RARE_LATIN, std::size(RARE_LATIN), c)) s -= 0.7;
    }
    return s;
  }
  if (is_box(c)) {
    double s = 0.5;
    if (is_box(p) || is_box(n)) s += 1.0;
    if (is_letter(p) || is_letter(n)) s -= 1.5;
    return s;
  }
  if (in(COMMON_SYMBOLS, std::size(COMMON_SYMBOLS), c)) {
    double s = 0.2;
    if (is_letter(p) && is_letter(n) && c != 0x2019) s -= 1.2;
    return s;
  }
  double s = -1.0;
  if (is_letter(p) || is_letter(n)) s -= 0.5;
  if (is_blank_or_ascii_punct(p) && is_blank_or_ascii_punct(n)) s += 0.5;
  return s;
}

// The code points of UTF-8 text (valid: it came from iconv).
std::vector<char32_t> code_points(const char* text, std::size_t size) {
  std::vector<char32_t> out;
  out.reserve(size);
  for (std::size_t i = 0; i < size;) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    int n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    char32_t c = n == 1 ? b : b & (0x7F >> n);
    for (int k = 1; k < n && i + k < size; k++) {
      c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    out.push_back(c);
    i += static_cast<std::size_t>(n);
  }
  return out;
}

struct reading {
  const char* name;
  std::vector<char32_t> text;
  double total;
  std::size_t characters;
};

}  // namespace

int codepage_guess_text(const std::string& sample, codepage_guess* guess) {
  *guess = codepage_guess{};
  bool high = false;
  for (char c : sample) high = high || static_cast<unsigned char>(c) >= 0x80;
  if (!high) return 0;

  std::vector<reading> readings;
  std::vector<char> out;
  for (const char* name : CANDIDATES) {
    codepage_converter cv;
    if (codepage_open(&cv, name, CODEPAGE_DECODE, CODEPAGE_ERRORS_STOP) != 0) {
      continue;
    }
    out.resize(codepage_output_bound(cv, sample.size()) + 1);
    codepage_span span{};
    if (codepage_convert(&cv, sample.data(), sample.size(), out.data(),
                         out.size(), &span) != 0) {
      continue;  // a byte this page does not have
    }
    reading r{name, code_points(out.data(), span.out_size), 0, 0};
    std::vector<char32_t> western, central;
    const bool utf8 = std::strcmp(name, "UTF-8") == 0;
    for (std::size_t i = 0; i < r.text.size(); i++) {
      const char32_t c = r.text[i];
      if (c < 0x80) continue;
      // Each reading is scored by the bytes it explains: a character of
      // UTF-8 counts as many times as it has bytes.
      const double bytes = !utf8 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
      r.total += bytes * score_at(r.text, i);
      r.characters++;
      if (in(WESTERN_ONLY, std::size(WESTERN_ONLY), c) &&
          !in(western.data(), western.size(), c)) {
        western.push_back(c);
      }
      if (c >= 0x100 && c <= 0x17F && !in(central.data(), central.size(), c)) {
        central.push_back(c);
      }
    }
    r.total -=
        3.0 * static_cast<double>(std::min(western.size(), central.size()));
    readings.push_back(std::move(r));
  }
  if (readings.empty()) return 1;
  // Best first; equal scores keep the order of the list.
  std::stable_sort(
      readings.begin(), readings.end(),
      [](const reading& a, const reading& b) { return a.total > b.total; });
  const reading& best = readings[0];
  const double characters =
      static_cast<double>(best.characters > 0 ? best.characters : 1);
  guess->characters = best.characters;
  guess->score = best.total / characters;
  const reading* other = nullptr;
  for (const reading& r : readings) {
    if (r.text != best.text) {
      other = &r;
      break;
    }
  }
  double lead = 1e9;
  if (other) {
    guess->runner_up = other->name;
    lead = best.total - other->total;
    guess->margin = lead / characters;
  } else {
    guess->margin = guess->score;
  }
  guess->likely.push_back(best.name);
  if (other) guess->likely.push_back(other->name);
  if (guess->score >= GUESS_MIN_SCORE && lead >= GUESS_MIN_LEAD &&
      best.characters >= GUESS_MIN_CHARACTERS) {
    guess->best = best.name;
  }
  return 1;
}
