// --encoding=auto for a file without a mark: a sample of its text (character
// values and memo texts that hold bytes above ASCII, from records spread
// over the file) goes to the guesser of common/guess.h.
#include <cstdio>
#include <string>

#include "common/guess.h"
#include "import/encoding.h"

namespace {

// Records looked at, spread evenly over the file, and the bytes of text
// gathered at most.
constexpr std::uint32_t SAMPLE_RECORDS = 5000;
constexpr std::size_t SAMPLE_BYTES = 256 * 1024;
// A memo is judged by its first 16384 bytes alone, so one long memo cannot fill the sample by
// itself, and a memo whose first byte above ASCII comes later adds nothing.
constexpr std::size_t MEMO_BYTES = 16 * 1024;

bool has_high_byte(const unsigned char* data, std::size_t size) {
  for (std::size_t i = 0; i < size; i++) {
    if (data[i] >= 0x80) return true;
  }
  return false;
}

// Takes a value whole, its ASCII bytes included, as soon as one byte is above ASCII. Pure ASCII
// values are dropped because they cannot tell apart code pages that keep ASCII. The line feed
// stops the last byte of one value from standing next to the first byte of the following one.
void add(std::string* sample, const unsigned char* data, std::size_t size) {
  if (!has_high_byte(data, size)) return;
  sample->append(reinterpret_cast<const char*>(data), size);
  sample->push_back('\n');
}

// The text of table worth guessing from.
std::string sample_of(const char* path, xbase_table* table) {
  bool memo_text = false;
  for (std::size_t i = 0; i < table->field_count; i++) {
    const xbase_field& f = table->fields[i];
    if (f.info->kind == XBASE_KIND_MEMO && !(f.flags & XBASE_FIELD_BINARY)) {
      memo_text = true;
    }
  }
  // The memo file stays attached for the run.
  if (memo_text && !table->memo) {
    char memo_path[4096];
    if (xbase_memo_path(path, table, memo_path, sizeof memo_path) == 0) {
      xbase_memo_attach(table, memo_path);
    }
  }
  std::string sample;
  const std::uint32_t count = table->record_count;
  // Integer division: 12000 records give step 2 and up to 6000 reads, 9999 give step 1. A small
  // table needs the 1, since a step of 0 would never advance the loop.
  const std::uint32_t step =
      count > SAMPLE_RECORDS ? count / SAMPLE_RECORDS : 1;
  // The byte limit is tested before each record, not within one, so the values of the last record
  // can carry the sample past it.
  for (std::uint32_t n = 0; n < count && sample.size() < SAMPLE_BYTES;
       n += step) {
    xbase_record record;
    if (xbase_read_view(table, n, &record) != XBASE_VALID) continue;
    for (std::size_t i = 0; i < table->field_count; i++) {
      const xbase_field& f = table->fields[i];
      if (f.info->kind == XBASE_KIND_TEXT ||
          f.info->kind == XBASE_KIND_VARCHAR) {
        const xbase_span value = xbase_field_value(table, record, i);
        add(&sample, value.data, value.size);
      } else if (f.info->kind == XBASE_KIND_MEMO &&
                 !(f.flags & XBASE_FIELD_BINARY) && table->memo) {
        xbase_span value;
        bool binary = false;
        // A memo that cannot be read, or that turns out to be binary, is passed over and the
        // sampling goes on.
        if (xbase_memo_value(table, record, i, &value, &binary) == 0 &&
            !binary) {
          add(&sample, value.data,
              value.size < MEMO_BYTES ? value.size : MEMO_BYTES);
        }
      }
    }
  }
  return sample;
}

}  // namespace

int guess_encoding(const import_settings& settings, const char* path,
                   xbase_table* table, codepage* page, std::string* source,
                   std::uint64_t* warnings) {
  codepage_guess guess;
  if (codepage_guess_text(sample_of(path, table), &guess) == 0) return 0;
  // An empty best is a declined guess: the likely names are joined with "or" for the warning, and
  // page and source stay as the caller had them.
  if (guess.best.empty()) {
    std::string likely;
    for (const std::string& name : guess.likely) {
      likely += likely.empty() ? name : " or " + name;
    }
    printf(
        "Warning: the code page of the text cannot be told (likely %s); "
        "latin1 is taken: name it with --encoding=NAME\n",
        likely.c_str());
    (*warnings)++;
    return 0;
  }
  if (codepage_by_name(guess.best.c_str(), page) != 0) return 0;
  if (settings.verbosity >= 1) {
    if (guess.runner_up.empty()) {
      printf("Code page guessed: %s, over %zu characters\n", guess.best.c_str(),
             guess.characters);
    } else {
      printf(
          "Code page guessed: %s, %.2f a character ahead of %s, over %zu "
          "characters\n",
          guess.best.c_str(), guess.margin, guess.runner_up.c_str(),
          guess.characters);
    }
  }
  *source = "a guess from the text";
  return 1;
}
