// What read_options returns when the run must not go on, in both programs;
// any other result is the index of the first word that is not an option.
#ifndef COMMON_OPTIONS_H
#define COMMON_OPTIONS_H

constexpr int OPTIONS_FAILED = -1;  // usage and reason printed: status 1
constexpr int OPTIONS_DONE = -2;    // --help or --version answered: status 0

#endif  // COMMON_OPTIONS_H
