#include "import/outputs.h"

#include <cstdio>
#include <string>
#include <vector>

#include "common/codepage.h"
#include "common/connect.h"
#include "common/files.h"
#include "import/rejects.h"

namespace {

struct named_file {
  std::string path;
  std::string role;   // how the message names it
  file_identity id;   // what reading the path reads
  file_identity own;  // what writing the path replaces: a link itself
};

named_file named(const std::string& path, const std::string& role) {
  return {path, role, file_identity_of(path), file_identity_of(path, false)};
}

}  // namespace

int check_import_outputs(const import_settings& settings, const char* path,
                         const xbase_table* table) {
  std::vector<named_file> outputs;
  if (settings.sql_file && *settings.sql_file != "-") {
    outputs.push_back(named(*settings.sql_file, "--sql"));
  }
  if (settings.rejects_file) {
    outputs.push_back(named(*settings.rejects_file, "--rejects"));
    outputs.push_back(named(*settings.rejects_file + ".log", "--rejects"));
    // The memo file beside the rejects, in either layout (also for a table
    // whose header announces one its fields do not use).
    for (xbase_memo_format format : {XBASE_MEMO_DBT3, XBASE_MEMO_FPT}) {
      outputs.push_back(named(rejects_memo_path(*settings.rejects_file, format),
                              "--rejects"));
    }
  }
  if (outputs.empty()) return 0;

  std::vector<named_file> inputs;
  inputs.push_back(named(path, "the table"));
  if (xbase_has_memo_fields(table)) {
    // The memo file found beside the table, or the name it would have.
    char memo[4096];
    xbase_memo_path(path, table, memo, sizeof memo);
    if (memo[0] != '\0') inputs.push_back(named(memo, "the memo file"));
  }
  for (const std::string& cpg : codepage_list_cpg(path)) {
    inputs.push_back(named(cpg, "the code page file"));
  }
  if (settings.conversion_file) {
    inputs.push_back(named(*settings.conversion_file, "the convert file"));
  }
  if (const char* option_file = connect_option_file(settings.connection)) {
    inputs.push_back(named(option_file, "the option file"));
  }

  for (std::size_t i = 0; i < outputs.size(); i++) {
    const named_file& out = outputs[i];
    for (const named_file& in : inputs) {
      if (same_file(out.id, in.id)) {
        fprintf(stderr,
                "The output %s of %s is %s %s: an output may not be an "
                "input; nothing was written\n",
                out.path.c_str(), out.role.c_str(), in.role.c_str(),
                in.path.c_str());
        return -1;
      }
    }
    for (std::size_t j = 0; j < i; j++) {
      if (same_file(out.own, outputs[j].own)) {
        fprintf(stderr,
                "The output %s of %s is the output %s of %s; nothing was "
                "written\n",
                out.path.c_str(), out.role.c_str(), outputs[j].path.c_str(),
                outputs[j].role.c_str());
        return -1;
      }
    }
  }
  return 0;
}
