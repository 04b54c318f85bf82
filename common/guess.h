// Guessing the code page of text that carries no mark. Each candidate code
// page decodes a sample of the text; a candidate that cannot decode every
// byte drops out, and the others are scored by how the characters they make
// read as text: letters beside letters of one script, upper case only at
// the start of a word or throughout it, the letters each language uses
// often (Russian letter frequencies; the accents of the western languages),
// box drawing beside box drawing or blanks, and no control characters or
// stray symbols between letters. Candidates that decode the sample to the
// same characters are one answer: the first of them in the list wins, and
// the margin is taken over the best candidate that reads it otherwise.
//
// Single-byte DOS, Windows, ISO and Macintosh pages and UTF-8 are
// candidates; the multi-byte East Asian pages are not.
#ifndef COMMON_GUESS_H
#define COMMON_GUESS_H

#include <cstddef>
#include <string>
#include <vector>

// Below these the guess is declined: the best reading's score a
// character, its lead in all over the next different reading, and the
// characters above ASCII it rests on.
constexpr double GUESS_MIN_SCORE = 0.6;
constexpr double GUESS_MIN_LEAD = 2.0;
constexpr std::size_t GUESS_MIN_CHARACTERS = 3;

struct codepage_guess {
  std::string best;            // iconv name of the choice; empty: declined
  double score = 0;            // of the best reading, a character
  std::string runner_up;       // the best reading that differs; may be empty
  double margin = 0;           // the best's lead over it, a character
  std::size_t characters = 0;  // characters above ASCII scored
  std::vector<std::string> likely;  // the best readings, for a warning
};

// Scores the candidates over sample (bytes of character values, memo
// texts). Returns 0 when sample holds no byte above 0x7F (nothing to
// guess), else 1 with *guess filled: best set, or empty when the guess is
// declined (likely names the leading candidates then).
int codepage_guess_text(const std::string& sample, codepage_guess* guess);

#endif  // COMMON_GUESS_H
