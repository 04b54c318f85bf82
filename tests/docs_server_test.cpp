// The bash completion of -d against the throwaway server: the databases it
// lists, with the connection options of the command line.
#include <gtest/gtest.h>

#include <string>

#include "tests/test_util.h"

TEST(BashCompletionServer, OffersTheServersDatabasesAfterD) {
  scoped_database db;
  const std::string script = "source '" XB_SOURCE_DIR
                             "/completion/xbtools.bash' || exit 1\n"
                             "COMP_WORDS=('" XBIMPORT_PATH
                             "' -c -d 't_bashcompletionserver_')\n"
                             "COMP_CWORD=3\n"
                             "_xbtools_complete\n"
                             "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
  const run_result r =
      run_program({"bash", "--norc", "--noprofile", "-c", script});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(db.name + "\n", r.out);
  EXPECT_EQ("", r.err);
}
