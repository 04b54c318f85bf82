// Reading the long connection options, without a server: the option table as
// getopt_long sees it, the checks of the values, hiding a password in argv,
// the warning and the prompt without a terminal.
#include <getopt.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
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

// Reads args into new connection settings *settings, as the programs do:
// every code from OPT_USER on, with getopt's own optarg. Returns the reason
// of the first refusal, or nullopt when every option was taken.
std::optional<std::string> read_connection_options(writable_argv& args,
                                                   connect_settings* settings) {
  *settings = connect_settings{};
  optind = 0;
  opterr = 0;
  int c;
  while ((c = getopt_long(args.argc(), args.argv(), ":h:v",
                          connect_long_options, nullptr)) != -1) {
    if (c < OPT_USER) continue;
    std::string reason = "(no reason)";
    if (connect_read_option(settings, c, optarg, &reason) != 0) return reason;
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
    connect_settings settings;
    std::string reason;
    int status = connect_read_option(&settings, c.code, c.arg, &reason);
    if (c.reason) {
      EXPECT_EQ(-1, status);
      EXPECT_EQ(c.reason, reason);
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
    connect_settings settings;
    std::string reason;
    int status = connect_read_option(&settings, OPT_DEFAULTS_FILE,
                                     c.path.c_str(), &reason);
    if (c.reason.empty()) {
      EXPECT_EQ(0, status);
      EXPECT_STREQ(c.path.c_str(), connect_option_file(settings));
    } else {
      EXPECT_EQ(-1, status);
      // /dev/tty: refused either way, as no terminal or as a device.
      EXPECT_EQ(c.reason, reason.substr(0, c.reason.size()));
      EXPECT_EQ(nullptr, connect_option_file(settings));
    }
  }

  // The superuser reads every file: the permission check is the kernel's,
  // and only an ordinary user can see it refused.
  if (geteuid() != 0) {
    connect_settings settings;
    std::string reason;
    EXPECT_EQ(-1, connect_read_option(&settings, OPT_DEFAULTS_FILE,
                                      locked.path.c_str(), &reason));
    EXPECT_EQ("Can't read option file " + locked.path + ": Permission denied",
              reason);
  }
}

TEST(ConnectOptions, RefusesCodesThatAreNoConnectionSettings) {
  for (int code : {int{OPT_HELP}, int{OPT_VERSION}, int{'h'}, 0}) {
    SCOPED_TRACE(code);
    connect_settings settings;
    std::string reason;
    EXPECT_EQ(-1, connect_read_option(&settings, code, nullptr, &reason));
    EXPECT_NE("", reason);
  }
}

TEST(ConnectOptions, CopiesShareThePasswordAndTheOptionFileClosesOnce) {
  scoped_file first("first.cnf");
  ASSERT_TRUE(write_bytes(first.path, "[client]\n"));
  scoped_file second("second.cnf");
  ASSERT_TRUE(write_bytes(second.path, "[client]\n"));
  for (const std::string& path : {first.path, second.path}) {
    ASSERT_EQ(0, chmod(path.c_str(), 0600));
  }
  // The file open at fd, or "" when fd is not open.
  auto open_file = [](int fd) {
    char target[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = readlink(link.c_str(), target, sizeof target);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n))
                 : std::string();
  };
  auto real_path = [](const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
  };

  int first_fd = -1;
  int second_fd = -1;
  {
    connect_settings settings;
    std::string reason;
    ASSERT_EQ(0, connect_read_option(&settings, OPT_DEFAULTS_FILE,
                                     first.path.c_str(), &reason));
    ASSERT_TRUE(settings.option_file);
    first_fd = settings.option_file->fd;
    EXPECT_EQ(real_path(first.path), open_file(first_fd));
    // A later --defaults-file takes the place of the earlier one, which is
    // closed at once (its number may serve the new one).
    ASSERT_EQ(0, connect_read_option(&settings, OPT_DEFAULTS_FILE,
                                     second.path.c_str(), &reason));
    second_fd = settings.option_file->fd;
    EXPECT_NE(real_path(first.path), open_file(first_fd));
    EXPECT_EQ(real_path(second.path), open_file(second_fd));
    ASSERT_EQ(0,
              connect_read_option(&settings, OPT_PASSWORD, "s3cret", &reason));
    {
      const connect_settings copy = settings;
      EXPECT_EQ(settings.password, copy.password);
      EXPECT_EQ(second_fd, copy.option_file->fd);
    }
    // The copy is gone; the settings still hold the file and the password.
    EXPECT_EQ(real_path(second.path), open_file(second_fd));
    ASSERT_TRUE(settings.password);
    EXPECT_STREQ("s3cret", settings.password->text.get());

    // Settings read anew drop the old ones; a copy made before keeps them.
    const connect_settings kept = settings;
    settings = connect_settings{};
    EXPECT_EQ(real_path(second.path), open_file(second_fd));
    ASSERT_TRUE(kept.password);
    EXPECT_STREQ("s3cret", kept.password->text.get());
    EXPECT_STREQ(second.path.c_str(), connect_option_file(kept));
  }
  // The last holder closed the descriptor.
  EXPECT_EQ("", open_file(second_fd));
  prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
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
    connect_settings settings;
    ASSERT_EQ(std::nullopt, read_connection_options(args, &settings));
    connect_hide_password(settings, args.argc(), args.argv());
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
    connect_settings settings;
    ASSERT_EQ(std::nullopt, read_connection_options(args, &settings));
    testing::internal::CaptureStderr();
    int status = connect_prompt_password(&settings);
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
    connect_settings settings;
    ASSERT_EQ(std::nullopt, read_connection_options(args, &settings));
    // An ignored file is no input of the run.
    EXPECT_EQ(c.err.empty(), connect_option_file(settings) != nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, connect_prompt_password(&settings));
    // Once only.
    EXPECT_EQ(0, connect_prompt_password(&settings));
    EXPECT_EQ(c.err, testing::internal::GetCapturedStderr());
  }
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
    connect_settings settings;
    ASSERT_EQ(std::nullopt, read_connection_options(args, &settings));
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, connect_prompt_password(&settings));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.dumpable, prctl(PR_GET_DUMPABLE, 0, 0, 0, 0));
  }
  prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
}

TEST(ConnectOptions, PromptFailsWithoutATerminal) {
  // A new session has no controlling terminal, as under cron or a service.
  EXPECT_EXIT(
      {
        if (setsid() < 0) std::_Exit(3);
        writable_argv args({"--password"});
        connect_settings settings;
        if (read_connection_options(args, &settings)) std::_Exit(4);
        std::_Exit(connect_prompt_password(&settings) == -1 ? 1 : 0);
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
