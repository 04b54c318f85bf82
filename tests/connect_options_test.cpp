// Reading the long connection options, without a server: the option table as
// getopt_long sees it, the checks of the values, hiding a password in argv,
// the warning and the prompt without a terminal.
#include <getopt.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/connect.h"
#include "tests/test_util.h"

namespace {

// A command line that getopt may permute and the code may write to, as a
// program's own argv.
struct writable_argv {
  std::vector<std::string> words;
  std::vector<char*> pointers;
  explicit writable_argv(std::vector<std::string> w) : words(std::move(w)) {
    words.insert(words.begin(), "xbtest");
    for (std::string& word : words) pointers.push_back(word.data());
    pointers.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(words.size()); }
  char** argv() { return pointers.data(); }
  // The words as they stand now, program name left out, in the original
  // order (getopt permutes the pointers, never the texts).
  std::vector<std::string> texts() const {
    return std::vector<std::string>(words.begin() + 1, words.end());
  }
};

// One result of getopt_long: the code and its argument (nullopt for none).
using parsed = std::pair<int, std::optional<std::string>>;

// Reads args the way the programs do: a leading ':' and letters of their
// own beside the long options. Returns the codes in order and, through
// rest, the words that are no options.
std::vector<parsed> parse(writable_argv& args, std::vector<std::string>* rest) {
  std::vector<parsed> result;
  optind = 0;
  opterr = 0;
  int c;
  while ((c = getopt_long(args.argc(), args.argv(), ":h:v",
                          connect_long_options, nullptr)) != -1) {
    result.emplace_back(
        c, optarg ? std::optional<std::string>(optarg) : std::nullopt);
  }
  if (rest) {
    for (int i = optind; i < args.argc(); i++) rest->push_back(args.argv()[i]);
  }
  return result;
}

// Reads args into the connection settings, as the programs do: every code
// from OPT_USER on, with getopt's own optarg. Returns the reason of the
// first refusal, or nullopt when every option was taken.
std::optional<std::string> read_connection_options(writable_argv& args) {
  connect_reset();
  optind = 0;
  opterr = 0;
  int c;
  while ((c = getopt_long(args.argc(), args.argv(), ":h:v",
                          connect_long_options, nullptr)) != -1) {
    if (c < OPT_USER) continue;
    const char* reason = nullptr;
    if (connect_read_option(c, optarg, &reason) != 0) {
      return std::string(reason ? reason : "(no reason)");
    }
  }
  return std::nullopt;
}

const int MISSING = ':';
const int UNKNOWN = '?';

TEST(ConnectOptions, GetoptLongReadsEveryFormOfTheTable) {
  struct {
    std::vector<std::string> words;
    std::vector<parsed> codes;
    std::vector<std::string> rest;
  } const cases[] = {
      {{"--user=bob"}, {{OPT_USER, "bob"}}, {}},
      {{"--user", "bob"}, {{OPT_USER, "bob"}}, {}},
      {{"--user"}, {{MISSING, std::nullopt}}, {}},
      {{"--password"}, {{OPT_PASSWORD, std::nullopt}}, {}},
      // The word after a bare --password is the file path, not a password.
      {{"--password", "out.dbf"}, {{OPT_PASSWORD, std::nullopt}}, {"out.dbf"}},
      {{"--password=s3cret"}, {{OPT_PASSWORD, "s3cret"}}, {}},
      {{"--password="}, {{OPT_PASSWORD, ""}}, {}},
      {{"--pass=s3cret"}, {{OPT_PASSWORD, "s3cret"}}, {}},
      {{"--port=3307"}, {{OPT_PORT, "3307"}}, {}},
      {{"--port", "3307"}, {{OPT_PORT, "3307"}}, {}},
      // --p could be --password or --port.
      {{"--p=1"}, {{UNKNOWN, std::nullopt}}, {}},
      {{"--socket=/run/db.sock"}, {{OPT_SOCKET, "/run/db.sock"}}, {}},
      {{"--connect-timeout=5"}, {{OPT_CONNECT_TIMEOUT, "5"}}, {}},
      {{"--defaults-file", "my.cnf"}, {{OPT_DEFAULTS_FILE, "my.cnf"}}, {}},
      {{"--ssl-ca=ca.pem"}, {{OPT_SSL_CA, "ca.pem"}}, {}},
      {{"--ssl-cert=c.pem"}, {{OPT_SSL_CERT, "c.pem"}}, {}},
      {{"--ssl-key=k.pem"}, {{OPT_SSL_KEY, "k.pem"}}, {}},
      {{"--ssl-verify-server-cert"},
       {{OPT_SSL_VERIFY_SERVER_CERT, std::nullopt}},
       {}},
      {{"--ssl-verify-server-cert=1"}, {{UNKNOWN, std::nullopt}}, {}},
      {{"--help"}, {{OPT_HELP, std::nullopt}}, {}},
      {{"--version"}, {{OPT_VERSION, std::nullopt}}, {}},
      {{"--colour"}, {{UNKNOWN, std::nullopt}}, {}},
      // The letters keep working beside the long options, in any order.
      {{"-vh", "db.example", "--user=a", "in.dbf", "-v"},
       {{'v', std::nullopt},
        {'h', "db.example"},
        {OPT_USER, "a"},
        {'v', std::nullopt}},
       {"in.dbf"}},
      {{"--user=a", "--", "--password"}, {{OPT_USER, "a"}}, {"--password"}},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const std::string& w : c.words) line += w + " ";
    SCOPED_TRACE(line);
    writable_argv args(c.words);
    std::vector<std::string> rest;
    EXPECT_EQ(c.codes, parse(args, &rest));
    EXPECT_EQ(c.rest, rest);
  }
}

TEST(ConnectOptions, RefusesBadNumbers) {
  struct {
    int code;
    const char* arg;
    const char* reason;  // null: accepted
  } const cases[] = {
      {OPT_PORT, "1", nullptr},
      {OPT_PORT, "3306", nullptr},
      {OPT_PORT, "65535", nullptr},
      {OPT_PORT, "65536", "Invalid port number: 65536"},
      {OPT_PORT, "0", "Invalid port number: 0"},
      {OPT_PORT, "", "Invalid port number: "},
      {OPT_PORT, "-1", "Invalid port number: -1"},
      {OPT_PORT, "+80", "Invalid port number: +80"},
      {OPT_PORT, " 80", "Invalid port number:  80"},
      {OPT_PORT, "80 ", "Invalid port number: 80 "},
      {OPT_PORT, "8O", "Invalid port number: 8O"},
      {OPT_PORT, "0x50", "Invalid port number: 0x50"},
      {OPT_PORT, "18446744073709551696",
       "Invalid port number: 18446744073709551696"},
      {OPT_CONNECT_TIMEOUT, "1", nullptr},
      {OPT_CONNECT_TIMEOUT, "2147483", nullptr},
      {OPT_CONNECT_TIMEOUT, "2147484", "Invalid connect timeout: 2147484"},
      {OPT_CONNECT_TIMEOUT, "0", "Invalid connect timeout: 0"},
      {OPT_CONNECT_TIMEOUT, "-5", "Invalid connect timeout: -5"},
      {OPT_CONNECT_TIMEOUT, "1.5", "Invalid connect timeout: 1.5"},
      {OPT_CONNECT_TIMEOUT, "", "Invalid connect timeout: "},
      {OPT_CONNECT_TIMEOUT, "ten", "Invalid connect timeout: ten"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "code " << c.code << " value '" << c.arg << "'");
    connect_reset();
    const char* reason = nullptr;
    int status = connect_read_option(c.code, c.arg, &reason);
    if (c.reason) {
      EXPECT_EQ(-1, status);
      ASSERT_NE(nullptr, reason);
      EXPECT_STREQ(c.reason, reason);
    } else {
      EXPECT_EQ(0, status);
    }
  }
}

TEST(ConnectOptions, RequiresAReadableOptionFile) {
  scoped_file readable("client.cnf");
  ASSERT_TRUE(write_bytes(readable.path, "[client]\nuser=bob\n"));
  scoped_file empty("empty.cnf");
  ASSERT_TRUE(write_bytes(empty.path, ""));
  scoped_file locked("locked.cnf");
  ASSERT_TRUE(write_bytes(locked.path, "[client]\n"));
  ASSERT_EQ(0, chmod(locked.path.c_str(), 0));
  scoped_dir folder("folder.cnf");
  scoped_file missing("missing.cnf");
  // A named pipe without a writer: reading it would wait forever.
  scoped_file pipe("pipe.cnf");
  ASSERT_EQ(0, mkfifo(pipe.path.c_str(), 0600));

  struct {
    std::string path;
    std::string reason;  // empty: accepted
  } const cases[] = {
      {readable.path, ""},
      {empty.path, ""},
      {missing.path, "Can't read option file " + missing.path +
                         ": No such file or directory"},
      {folder.path,
       "Can't read option file " + folder.path + ": Is a directory"},
      {pipe.path,
       "Can't read option file " + pipe.path + ": Not a regular file"},
      {"/dev/zero", "Can't read option file /dev/zero: Not a regular file"},
      {"/dev/tty", "Can't read option file /dev/tty: "},
      // The client tools' way to read no option file.
      {"/dev/null", ""},
      {"", "Can't read option file : No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    connect_reset();
    const char* reason = nullptr;
    int status =
        connect_read_option(OPT_DEFAULTS_FILE, c.path.c_str(), &reason);
    if (c.reason.empty()) {
      EXPECT_EQ(0, status);
    } else {
      EXPECT_EQ(-1, status);
      ASSERT_NE(nullptr, reason);
      // /dev/tty: refused either way, as no terminal or as a device.
      EXPECT_EQ(c.reason, std::string(reason).substr(0, c.reason.size()));
    }
  }
  connect_reset();

  // The superuser reads every file: the permission check is the kernel's,
  // and only an ordinary user can see it refused.
  if (geteuid() != 0) {
    connect_reset();
    const char* reason = nullptr;
    EXPECT_EQ(-1, connect_read_option(OPT_DEFAULTS_FILE, locked.path.c_str(),
                                      &reason));
    EXPECT_EQ("Can't read option file " + locked.path + ": Permission denied",
              std::string(reason ? reason : ""));
  }
}

TEST(ConnectOptions, RefusesCodesThatAreNoConnectionSettings) {
  for (int code : {int{OPT_HELP}, int{OPT_VERSION}, int{'h'}, 0}) {
    SCOPED_TRACE(code);
    connect_reset();
    const char* reason = nullptr;
    EXPECT_EQ(-1, connect_read_option(code, nullptr, &reason));
    EXPECT_NE(nullptr, reason);
  }
}

TEST(ConnectOptions, HidesTheCommandLinePasswordInArgv) {
  struct {
    std::vector<std::string> words;
    std::vector<std::string> after;
  } const cases[] = {
      {{"--password=s3cret", "out.dbf"}, {"--password=xxxxxx", "out.dbf"}},
      {{"--pass=s3cret"}, {"--pass=xxxxxx"}},
      // Only the word the password came from, not the same text elsewhere.
      {{"s3cret", "--user=s3cret", "--password=s3cret"},
       {"s3cret", "--user=s3cret", "--password=xxxxxx"}},
      // An earlier password is as visible as the one that counts.
      {{"--password=first", "-v", "--password=2nd"},
       {"--password=xxxxx", "-v", "--password=xxx"}},
      {{"--password=s3cret", "--password"},
       {"--password=xxxxxx", "--password"}},
      {{"--password=", "out.dbf"}, {"--password=", "out.dbf"}},
      {{"--password", "out.dbf"}, {"--password", "out.dbf"}},
      {{"--user=bob", "out.dbf"}, {"--user=bob", "out.dbf"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words.back());
    writable_argv args(c.words);
    ASSERT_EQ(std::nullopt, read_connection_options(args));
    connect_hide_password(args.argc(), args.argv());
    EXPECT_EQ(c.after, args.texts());
  }
}

TEST(ConnectOptions, WarnsOnceAboutACommandLinePassword) {
  const std::string warning =
      "Warning: a password on the command line can be seen by other users of "
      "this machine.\n";
  struct {
    std::vector<std::string> words;
    std::string err;
  } const cases[] = {
      {{"--password=s3cret"}, warning},
      {{"--password=a", "--password=b"}, warning},
      {{"--password="}, ""},
      {{"--user=bob"}, ""},
      {{}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.words.size() << " words");
    writable_argv args(c.words);
    ASSERT_EQ(std::nullopt, read_connection_options(args));
    testing::internal::CaptureStderr();
    int status = connect_prompt_password();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(0, status);
    EXPECT_EQ(c.err, err);
    EXPECT_EQ(std::string::npos, err.find("s3cret"));
  }
}

TEST(ConnectOptions, WorldWritableOptionFileIsIgnoredWithTheClientsWarning) {
  scoped_file file("shared.cnf");
  ASSERT_TRUE(write_bytes(file.path, "[client]\npassword=s3cret\n"));
  const std::string warning =
      "Warning: World-writable config file '" + file.path + "' is ignored\n";
  struct {
    mode_t mode;
    std::string err;
  } const cases[] = {
      {0666, warning},
      {0602, warning},
      {0664, ""},
      {0600, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << c.mode);
    ASSERT_EQ(0, chmod(file.path.c_str(), c.mode));
    writable_argv args({"--defaults-file=" + file.path});
    ASSERT_EQ(std::nullopt, read_connection_options(args));
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, connect_prompt_password());
    // Once only.
    EXPECT_EQ(0, connect_prompt_password());
    EXPECT_EQ(c.err, testing::internal::GetCapturedStderr());
  }
  connect_reset();
}

TEST(ConnectOptions, NotDumpableOnceAPasswordMayBeHeld) {
  scoped_file file("client.cnf");
  ASSERT_TRUE(write_bytes(file.path, "[client]\npassword=s3cret\n"));
  ASSERT_EQ(0, chmod(file.path.c_str(), 0600));
  scoped_file shared("shared.cnf");
  ASSERT_TRUE(write_bytes(shared.path, "[client]\npassword=s3cret\n"));
  ASSERT_EQ(0, chmod(shared.path.c_str(), 0666));
  struct {
    const char* what;
    std::vector<std::string> words;
    const char* mysql_pwd;
    int dumpable;  // after the options and the prompt step
  } const cases[] = {
      {"no option", {}, nullptr, 1},
      {"user alone", {"--user=bob"}, nullptr, 1},
      {"password", {"--password=s3cret"}, nullptr, 0},
      {"empty password", {"--password="}, nullptr, 0},
      {"option file", {"--defaults-file=" + file.path}, nullptr, 0},
      {"ignored option file", {"--defaults-file=" + shared.path}, nullptr, 1},
      {"MYSQL_PWD", {}, "s3cret", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(0, prctl(PR_SET_DUMPABLE, 1, 0, 0, 0));
    scoped_env pwd("MYSQL_PWD", c.mysql_pwd);
    writable_argv args(c.words);
    ASSERT_EQ(std::nullopt, read_connection_options(args));
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, connect_prompt_password());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.dumpable, prctl(PR_GET_DUMPABLE, 0, 0, 0, 0));
  }
  connect_reset();
  prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
}

TEST(ConnectOptions, PromptFailsWithoutATerminal) {
  // A new session has no controlling terminal, as under cron or a service.
  EXPECT_EXIT(
      {
        if (setsid() < 0) std::_Exit(3);
        writable_argv args({"--password"});
        if (read_connection_options(args)) std::_Exit(4);
        std::_Exit(connect_prompt_password() == -1 ? 1 : 0);
      },
      testing::ExitedWithCode(1),
      "^Can't ask for the password: there is no terminal.\n$");
}

TEST(ConnectOptions, HelpHasALineForEveryLongOption) {
  testing::internal::CaptureStdout();
  connect_print_long_usage();
  connect_print_program_usage();
  std::string help = testing::internal::GetCapturedStdout();
  for (const option* o = connect_long_options; o->name; o++) {
    SCOPED_TRACE(o->name);
    std::string start = std::string("\n  --") + o->name;
    std::size_t at = ("\n" + help).find(start);
    ASSERT_NE(std::string::npos, at);
    char after = ("\n" + help)[at + start.size()];
    EXPECT_EQ(o->has_arg == no_argument
                  ? ' '
                  : (o->has_arg == optional_argument ? '[' : '='),
              after);
  }
}

}  // namespace
