// A run over several table files: the paths of the command line (a
// directory stands for its .dbf files, in name order), the table each one
// loads into, and the loads themselves, up to --use-threads at once, each
// in a process of its own with its own connection; a closing summary.
#ifndef IMPORT_MANY_H
#define IMPORT_MANY_H

#include <string>
#include <vector>

#include "import/run.h"
#include "import/settings.h"

// The files the words of the command line name, in order: a directory
// gives its regular files whose name ends in .dbf in any case
// (subdirectories are not read), sorted by name. Returns 0, or -1 after
// printing why (a directory that cannot be read, a directory without
// tables).
// *from_directory tells whether a directory was among the words.
int collect_files(const std::vector<std::string>& words,
                  std::vector<std::string>* files, bool* from_directory);

// The table a file loads into when several files load each into its own:
// its base name without the extension, lower-cased, with every '.' made
// '_' (a '.' would name a database).
std::string table_for_file(const std::string& path);

// The jobs of the run: with -t, every file into that table; without it,
// each into the table named after it (a single file named on the command
// line keeps the default).
// Two files that map to one table are refused, naming it. Returns 0, or
// -1 after printing why.
int plan_jobs(const import_settings& settings,
              const std::vector<std::string>& files, bool from_directory,
              std::vector<file_job>* jobs);

// Loads every job and prints the summary. Returns the exit status: 1 when
// any file failed.
int import_many(const import_settings& settings, std::vector<file_job>* jobs);

#endif  // IMPORT_MANY_H
