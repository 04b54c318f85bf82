// xbimport: loads xBase table files into tables of a MySQL or MariaDB
// server. main reads the options and the paths, and runs the import of
// each file (import/run.h; several files: import/many.h).
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/cleanup.h"
#include "common/connect.h"
#include "common/files.h"
#include "common/owners.h"
#include "import/many.h"
#include "import/run.h"
#include "import/settings.h"

int main(int argc, char** argv) {
  // Command-line texts are in the locale's character set.
  setlocale(LC_CTYPE, "");

  // The client library, before anything else.
  if (mysql_library_init(0, nullptr, nullptr) != 0) {
    fprintf(stderr, "Couldn't get a connection with the designated host!\n");
    return 1;
  }
  library_guard library;

  // A signal that ends the run removes the temporary file of -q.
  cleanup_install_handlers();

  // The options, into the settings.
  import_settings settings;
  const int first = read_options(argc, argv, &settings);
  if (first == OPTIONS_DONE) return 0;
  if (first < 0) return 1;
  connect_hide_password(settings.connection, argc, argv);

  // With --sql=- the statements own standard output; everything the
  // program says goes to the error stream instead.
  int script_fd = -1;
  if (settings.sql_file && *settings.sql_file == "-") {
    fflush(stdout);
    script_fd = dup(STDOUT_FILENO);
    if (script_fd < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
      fprintf(stderr, "Cannot write the statements to standard output\n");
      return 1;
    }
  }

  // At least one file path; a directory stands for its tables.
  if (argc - first < 1) {
    print_usage();
    return 1;
  }
  std::vector<std::string> files;
  bool from_directory = false;
  if (collect_files({argv + first, argv + argc}, &files, &from_directory) !=
      0) {
    return 1;
  }
  std::vector<file_job> jobs;
  if (plan_jobs(settings, files, from_directory, &jobs) != 0) return 1;
  const bool many = jobs.size() > 1 || from_directory;
  if (many && (settings.sql_file || settings.rejects_file)) {
    fprintf(stderr,
            "--sql and --rejects write one file: give them with a single "
            "table file\n");
    return 1;
  }
  if (connect_prompt_password(&settings.connection) != 0) return 1;
  // No output may be an input; outputs not put in place go at the end.
  outputs_guard outputs;

  // Every load connects with the same account.
  if (many) return import_many(settings, &jobs);

  // A single file, as the run of the program for it.
  file_job& job = jobs.front();
  std::unique_ptr<FILE, int (*)(FILE*)> script(nullptr, fclose);
  if (settings.sql_file && !settings.dry_run) {
    // A file is written beside its path and renamed onto it at the end.
    std::string script_temp;
    const bool to_stdout = *settings.sql_file == "-";
    script.reset(to_stdout ? fdopen(script_fd, "w")
                 : output_begin(*settings.sql_file, &script_temp) == 0
                     ? fopen(script_temp.c_str(), "w")
                     : nullptr);
    if (!script) {
      fprintf(stderr, "Cannot open %s for writing\n",
              settings.sql_file->c_str());
      return 1;
    }
    job.script = script.get();
  }
  file_result result;
  const int status = import_file(settings, job, &result);
  if (status == 0) {
    // The run is complete; a signal that came during the swap ends it now.
    cleanup_defer_signals(false);
  }
  return status;
}
