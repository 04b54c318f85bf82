// The conversion file of -e: line 1 holds the number of entries, each of
// the next lines one entry of two numbers (source and target code, low
// eight bits kept).
#ifndef IMPORT_CONVERSION_H
#define IMPORT_CONVERSION_H

// The conversion table as a map from every byte to what it becomes.
//
// The table the file describes is the byte string source 1, target 1,
// source 2, target 2, ..., ended by a zero byte; a byte is translated when
// its first occurrence in that string is a source, into the byte behind
// it. So with 65 66 and 66 67, A becomes B but B stays B: it occurs first
// as a target. A code of 0 ends the string there; a source translated into
// 0 ends the value at that byte. Working the string out once into a map
// gives each value byte the same result with one look-up.
struct conversion {
  unsigned char map[256];
  bool seen[256];  // occurs in the string so far
  bool ended;      // a zero code has ended the string
  int entries;     // complete entry lines read
  bool on;         // the file declared at least one entry
  int warnings;    // warning lines printed about the file
};

// Sets c to the map that changes nothing, off.
void init_conversion(conversion* c);

// Loads the conversion file path into c. A file that breaks off or holds a
// line without two numbers is warned about and the table keeps the entries
// before that line; a file that cannot be opened leaves c off (with a
// message). Prints the table's size at verbosity 2. Returns 0, or -1 after
// the message when path is no regular file (a FIFO would block the run).
int load_conversion(const char* path, int verbosity, conversion* c);

#endif  // IMPORT_CONVERSION_H
