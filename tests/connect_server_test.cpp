// Connecting with the long options to a real server: the throwaway server of
// the fixture, and a second one with a certificate of the test's own for
// TLS. The settings go through getopt_long and connect_read_option exactly
// as in the programs; connect_server then makes the connection, and the
// server says who logged in, with which character set, over which cipher.
#include <getopt.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "common/connect.h"
#include "tests/connect_terminal.h"
#include "tests/test_util.h"

namespace {

// Reads words into new connection settings *settings as the programs read
// their command line. Returns false after an ADD_FAILURE when one is
// refused.
bool read_words(const std::vector<std::string>& words,
                connect_settings* settings) {
  // getopt_long takes pointers to writable characters and skips element 0 as the program's name,
  // so the words are copied and a name goes in front.
  std::vector<std::string> copy = words;
  copy.insert(copy.begin(), "xbtest");
  std::vector<char*> argv;
  // The pointers are taken after the insertion, which may move the strings; copy must not change
  // again while argv is in use.
  for (std::string& w : copy) argv.push_back(w.data());
  argv.push_back(nullptr);
  *settings = connect_settings{};
  // With glibc, 0 rather than 1 makes getopt_long start afresh and drop its position in an earlier
  // argv, which matters because the tests parse many command lines in one process. opterr silences
  // its own messages.
  optind = 0;
  opterr = 0;
  int c;
  while ((c = getopt_long(static_cast<int>(copy.size()), argv.data(),
                          ":h:", connect_long_options, nullptr)) != -1) {
    std::string reason;
    // A code below OPT_USER is refused without a call of connect_read_option, because || stops at
    // the first true operand; reason is then empty in the message.
    if (c < OPT_USER ||
        connect_read_option(settings, c, optarg, &reason) != 0) {
      ADD_FAILURE() << "option refused: " << c << " " << reason;
      return false;
    }
  }
  // The settings keep the texts they need; argv may go.
  return true;
}

// What the server reports about a connection, or why there is none.
struct outcome {
  bool connected;
  std::string error;    // mysql_error when not connected
  std::string user;     // CURRENT_USER()
  std::string charset;  // @@character_set_client
  std::string cipher;   // the session's Ssl_cipher; empty without TLS
};

// Connects a new handle with settings, as a program does that chose charset
// (null: none) before connecting.
outcome connect_now(const connect_settings& settings, const char* host,
                    const char* group, const char* charset = nullptr) {
  outcome result{false, "", "", "", ""};
  MYSQL* conn = mysql_init(nullptr);
  if (!conn) {
    result.error = "mysql_init failed";
    return result;
  }
  // The character set has to be on the handle before connect_server, because the client names it
  // to the server while logging in.
  if (charset) mysql_optionsv(conn, MYSQL_SET_CHARSET_NAME, charset);
  if (!connect_server(conn, settings, host, group)) {
    // The text belongs to the handle, so it is copied into the string before mysql_close frees it.
    result.error = mysql_error(conn);
    mysql_close(conn);
    return result;
  }
  result.connected = true;
  const char* query =
      "SELECT CURRENT_USER(), @@character_set_client, VARIABLE_VALUE FROM "
      "information_schema.SESSION_STATUS WHERE VARIABLE_NAME = 'SSL_CIPHER'";
  if (mysql_query(conn, query) == 0) {
    if (MYSQL_RES* res = mysql_store_result(conn)) {
      if (MYSQL_ROW row = mysql_fetch_row(res)) {
        // An SQL NULL arrives as a null pointer, from which a std::string must not be built.
        result.user = row[0] ? row[0] : "";
        result.charset = row[1] ? row[1] : "";
        result.cipher = row[2] ? row[2] : "";
      }
      mysql_free_result(res);
    }
  } else {
    result.error = mysql_error(conn);
  }
  mysql_close(conn);
  return result;
}

// The account name of the effective user, which the tests expect when nothing else names a user.
// Empty when the user database has no entry.
std::string login_name() {
  const passwd* entry = getpwuid(geteuid());
  return entry ? entry->pw_name : "";
}

TEST(ConnectServer, WithoutLongOptionsReadsNoOptionFile) {
  // Option files that the library would read by itself, with a password
  // that the server refuses: a connection shows they were left alone.
  scoped_dir home("home");
  const std::string bad = "[client]\nuser=xbtest\npassword=wrong\n";
  ASSERT_TRUE(write_bytes(home.path + "/.my.cnf", bad));
  ASSERT_TRUE(write_bytes(home.path + "/my.cnf", bad));
  // HOME leads to .my.cnf and the two other variables to my.cnf, so both names are covered
  // whichever variable the library follows.
  scoped_env env_home("HOME", home.path.c_str());
  scoped_env env_mysql_home("MYSQL_HOME", home.path.c_str());
  scoped_env env_mariadb_home("MARIADB_HOME", home.path.c_str());

  // The second case has a long option that names no file: having long options at all must not
  // switch on the reading of the default files.
  const std::vector<std::string> cases[] = {{}, {"--connect-timeout=20"}};
  for (const auto& words : cases) {
    SCOPED_TRACE(words.empty() ? "no long option" : words[0]);
    connect_settings settings;
    ASSERT_TRUE(read_words(words, &settings));
    outcome o = connect_now(settings, nullptr, "xbimport");
    ASSERT_TRUE(o.connected) << o.error;
    EXPECT_EQ(login_name() + "@localhost", o.user);
  }
}

// Each case combines an option file, command line words, a host, a program group and MYSQL_PWD,
// and the account or the refusal shows which source won. With password=wrong in the file and
// --password=xbtest in the words, for example, the login as xbtest works only if the word replaced
// the line.
TEST(ConnectServer, CommandLineWinsOverTheFileAndTheFileOverDefaults) {
  const std::string port = std::to_string(test_server_port());
  ASSERT_NE("-1", port);
  const std::string login = login_name();
  scoped_file file("client.cnf");

  struct {
    const char* what;
    std::optional<std::string> file;  // content of --defaults-file
    std::vector<std::string> words;
    const char* host;
    // The file section read besides [client]: the same [xbimport] lines give the account xbtest to
    // the group xbimport and leave xbexport with the login user.
    const char* group;
    const char* mysql_pwd;
    std::string user;   // CURRENT_USER() expected; empty: refused
    std::string error;  // part of the refusal
  } const cases[] = {
      {"file gives the account",
       "[client]\nuser=xbtest\npassword=xbtest\n",
       {},
       nullptr,
       "xbimport",
       nullptr,
       "xbtest@localhost",
       ""},
      {"program group",
       "[xbimport]\nuser=xbtest\npassword=xbtest\n",
       {},
       nullptr,
       "xbimport",
       nullptr,
       "xbtest@localhost",
       ""},
      {"other program's group",
       "[xbimport]\nuser=xbtest\npassword=xbtest\n",
       {},
       nullptr,
       "xbexport",
       nullptr,
       login + "@localhost",
       ""},
      {"later line wins",
       "[client]\nuser=xbtest\n[xbexport]\npassword=xbtest\n",
       {},
       nullptr,
       "xbexport",
       nullptr,
       "xbtest@localhost",
       ""},
      {"command line password over file",
       "[client]\nuser=xbtest\npassword=wrong\n",
       {"--password=xbtest"},
       nullptr,
       "xbimport",
       nullptr,
       "xbtest@localhost",
       ""},
      {"empty command line password over file",
       "[client]\nuser=xbtest\npassword=xbtest\n",
       {"--password="},
       nullptr,
       "xbimport",
       nullptr,
       "",
       "(using password: NO)"},
      {"command line user over file",
       "[client]\nuser=nobody\npassword=xbtest\n",
       {"--user=xbtest"},
       nullptr,
       "xbimport",
       nullptr,
       "xbtest@localhost",
       ""},
      {"file host and port",
       "[client]\nhost=127.0.0.1\nport=" + port +
           "\nuser=xbtest\npassword=xbtest\n",
       {},
       nullptr,
       "xbimport",
       nullptr,
       "xbtest@127.0.0.1",
       ""},
      {"-h over file host",
       "[client]\nhost=192.0.2.1\nport=" + port + "\n",
       {},
       "127.0.0.1",
       "xbimport",
       nullptr,
       login + "@127.0.0.1",
       ""},
      {"command line port over file",
       "[client]\nport=1\n",
       {"--port=" + port},
       "127.0.0.1",
       "xbimport",
       nullptr,
       login + "@127.0.0.1",
       ""},
      {"file protocol",
       "[client]\nprotocol=1\nport=" + port + "\n",
       {},
       "localhost",
       "xbimport",
       nullptr,
       login + "@127.0.0.1",
       ""},
      {"file socket",
       "[client]\nsocket=/nonexistent/db.sock\n",
       {},
       nullptr,
       "xbimport",
       nullptr,
       "",
       "/nonexistent/db.sock"},
      {"file connect-timeout",
       "[client]\nconnect-timeout=20\n",
       {},
       nullptr,
       "xbimport",
       nullptr,
       login + "@localhost",
       ""},
      {"MYSQL_PWD",
       std::nullopt,
       {"--user=xbtest"},
       nullptr,
       "xbimport",
       "xbtest",
       "xbtest@localhost",
       ""},
      {"command line over MYSQL_PWD",
       std::nullopt,
       {"--user=xbtest", "--password=wrong"},
       nullptr,
       "xbimport",
       "xbtest",
       "",
       "Access denied for user 'xbtest'@'localhost'"},
      {"file over MYSQL_PWD",
       "[client]\npassword=wrong\n",
       {"--user=xbtest"},
       nullptr,
       "xbimport",
       "xbtest",
       "",
       "Access denied"},
      {"port means TCP",
       std::nullopt,
       {"--port=" + port},
       nullptr,
       "xbimport",
       nullptr,
       login + "@127.0.0.1",
       ""},
      {"socket beside port",
       std::nullopt,
       {"--port=" + port,
        "--socket=" + std::string(getenv("MYSQL_UNIX_PORT")
                                      ? getenv("MYSQL_UNIX_PORT")
                                      : "")},
       nullptr,
       "xbimport",
       nullptr,
       login + "@localhost",
       ""},
      {"command line socket",
       std::nullopt,
       {"--socket=/nonexistent/db.sock"},
       nullptr,
       "xbimport",
       nullptr,
       "",
       "/nonexistent/db.sock"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> words = c.words;
    if (c.file) {
      // One path serves all the cases, so its content is replaced before each connection that
      // names it. A case without content passes no path, and text left by an earlier case has no
      // effect.
      ASSERT_TRUE(write_bytes(file.path, *c.file));
      words.push_back("--defaults-file=" + file.path);
    }
    // The client library takes this password from the environment while connecting, so it has to
    // be set before connect_now.
    scoped_env pwd("MYSQL_PWD", c.mysql_pwd);
    connect_settings settings;
    ASSERT_TRUE(read_words(words, &settings));
    outcome o = connect_now(settings, c.host, c.group);
    if (c.user.empty()) {
      EXPECT_FALSE(o.connected);
      // The text matters as much as the refusal: "(using password: NO)" for the empty --password=
      // shows that the file's xbtest was replaced by nothing rather than kept, and a socket path
      // shows which socket was tried.
      EXPECT_NE(std::string::npos, o.error.find(c.error)) << o.error;
    } else {
      EXPECT_TRUE(o.connected) << o.error;
      EXPECT_EQ(c.user, o.user);
    }
  }
}

// The program's choice has to survive the reading of the file. The same [client] section with
// utf8mb4 yields latin1 when the program chose latin1 first, and utf8mb4 when it chose nothing.
TEST(ConnectServer, ProgramCharacterSetWinsOverTheFile) {
  scoped_file file("client.cnf");
  struct {
    const char* program;  // set by the program before connecting
    const char* file;     // null: no option file, only --connect-timeout
    const char* expected;
  } const cases[] = {
      {"latin1", "[client]\ndefault-character-set=utf8mb4\n", "latin1"},
      {"latin1", "[xbimport]\ndefault-character-set=utf8mb4\n", "latin1"},
      {nullptr, "[client]\ndefault-character-set=latin1\n", "latin1"},
      {nullptr, "[client]\ndefault-character-set=utf8mb4\n", "utf8mb4"},
      {"latin1", "[client]\n", "latin1"},
      {"latin1", nullptr, "latin1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.program ? c.program : "none") << " / "
                                    << (c.file ? c.file : "no file"));
    std::vector<std::string> words = {"--connect-timeout=20"};
    if (c.file) {
      ASSERT_TRUE(write_bytes(file.path, c.file));
      words.push_back("--defaults-file=" + file.path);
    }
    connect_settings settings;
    ASSERT_TRUE(read_words(words, &settings));
    outcome o = connect_now(settings, nullptr, "xbimport", c.program);
    ASSERT_TRUE(o.connected) << o.error;
    EXPECT_EQ(c.expected, o.charset);
  }
}

TEST(ConnectServer, RefusalNeverShowsThePassword) {
  connect_settings settings;
  // The password must be a text that the message cannot contain for another reason: xbtest would
  // be found in the user name there.
  ASSERT_TRUE(read_words({"--user=xbtest", "--password=Wr0ngPa55"}, &settings));
  outcome o = connect_now(settings, nullptr, "xbimport");
  EXPECT_FALSE(o.connected);
  EXPECT_NE(std::string::npos,
            o.error.find("Access denied for user 'xbtest'@'localhost'"))
      << o.error;
  EXPECT_EQ(std::string::npos, o.error.find("Wr0ngPa55")) << o.error;
}

// A connection must not use up the settings. If it cleared the password, the second pass with the
// same object would be refused; the copy, made before the first connection, must work as well. In
// the second case the user comes from the file and the password from the command line, and each
// connection needs both.
TEST(ConnectServer, EveryConnectionOfTheSettingsLogsInTheSameWay) {
  scoped_file file("client.cnf");
  ASSERT_TRUE(write_bytes(file.path, "[client]\nuser=xbtest\n"));
  ASSERT_EQ(0, chmod(file.path.c_str(), 0600));
  struct {
    const char* what;
    std::vector<std::string> words;
  } const cases[] = {
      {"command line password", {"--user=xbtest", "--password=xbtest"}},
      {"option file and password",
       {"--defaults-file=" + file.path, "--password=xbtest"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    connect_settings settings;
    ASSERT_TRUE(read_words(c.words, &settings));
    // Several connections of one run, and of the copies that the run makes
    // of its settings (one per file, one per process).
    connect_settings copy = settings;
    for (const connect_settings* s : {&settings, &settings, &copy}) {
      outcome o = connect_now(*s, nullptr, "xbimport");
      EXPECT_TRUE(o.connected) << o.error;
      EXPECT_EQ("xbtest@localhost", o.user);
    }
  }
}

// The child process logs in and the parent compares. A failure that gtest records in the child
// would not count in the parent, so the outcome travels as an exit code: 0 to 2 are the results
// that the cases expect, 3 is a refused word, 4 a failed prompt, 5 another account and 6 another
// error.
TEST(ConnectServer, TypedPasswordLogsInWithoutEcho) {
  struct {
    std::string typed;
    int status;  // 0: connected, 1: refused with a password, 2: without
  } const cases[] = {
      {"xbtest\n", 0},
      {"xbtes\n", 1},
      // Ctrl-D at once: an empty password, which is no password at all.
      {"\x04", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    terminal_run run = run_on_terminal(
        [] {
          connect_settings settings;
          // --password without a value leaves the password to be asked for, so the prompt has to
          // come before connect_now.
          if (!read_words({"--user=xbtest", "--password"}, &settings)) {
            return 3;
          }
          if (connect_prompt_password(&settings) != 0) return 4;
          outcome o = connect_now(settings, nullptr, "xbimport");
          if (o.connected) return o.user == "xbtest@localhost" ? 0 : 5;
          // The server states whether a password was sent. The typed "xbtes" gives YES and so 1;
          // Ctrl-D gives an empty password, NO, and so 2.
          if (o.error.find("(using password: YES)") != std::string::npos) {
            return 1;
          }
          return o.error.find("(using password: NO)") != std::string::npos ? 2
                                                                           : 6;
        },
        "Enter password: ", c.typed);
    EXPECT_EQ(c.status, run.status) << run.screen;
    // The prompt, then only the line end that the hidden Enter did not echo.
    EXPECT_EQ("Enter password: \r\n", run.screen);
  }
}

// Stops the server in dir when the guard ends, also after a failed ASSERT.
struct server_guard {
  std::string dir;
  ~server_guard() { run_program({"bash", XB_TEST_SERVER_SCRIPT, "stop", dir}); }
};

// Runs argv and fails the test unless it ends with status 0.
void run_ok(const std::vector<std::string>& argv) {
  // ASSERT_EQ leaves only this function, so a caller that must stop too wraps the call in
  // ASSERT_NO_FATAL_FAILURE. argv needs at least two elements, because the message prints argv[1].
  run_result r = run_program(argv);
  ASSERT_EQ(0, r.status) << argv[0] << " " << argv[1] << "\n" << r.out << r.err;
}

// Builds the certificates, starts a second server with them, runs the cases and last the exporter.
// The order matters: the server needs its files at the start, and the account xbcert must exist
// before the cases that use it.
TEST(ConnectTls, VerifiesTheServerCertificate) {
  // A certificate authority of the test's own, a server certificate for
  // localhost that it signs, a client certificate it signs, and a second
  // authority that signs nothing here.
  scoped_dir pki("pki");
  const std::string d = pki.path + "/";
  // -nodes leaves the private keys without a passphrase, so neither openssl nor the server has to
  // ask for one.
  const std::vector<std::string> new_key = {
      "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
  auto request = [&](std::vector<std::string> argv) {
    // The key words go in after the first two, so "openssl req -x509 ..." becomes "openssl req
    // -newkey ec ... -nodes -x509 ...". argv is taken by value, so the insertion changes only the
    // lambda's own list.
    argv.insert(argv.begin() + 2, new_key.begin(), new_key.end());
    run_ok(argv);
  };
  ASSERT_TRUE(write_bytes(d + "server.ext", "subjectAltName=DNS:localhost\n"));
  ASSERT_NO_FATAL_FAILURE(request({"openssl", "req", "-x509", "-days", "2",
                                   "-subj", "/CN=xbtools test CA", "-keyout",
                                   d + "ca-key.pem", "-out", d + "ca.pem"}));
  ASSERT_NO_FATAL_FAILURE(request(
      {"openssl", "req", "-x509", "-days", "2", "-subj", "/CN=xbtools other CA",
       "-keyout", d + "other-key.pem", "-out", d + "other-ca.pem"}));
  // Each of these certificates takes two steps: req writes a key and a signing request, then x509
  // signs the request with the authority's key.
  for (const std::string name : {"server", "client"}) {
    ASSERT_NO_FATAL_FAILURE(request(
        {"openssl", "req", "-subj",
         "/CN=" + std::string(name == "server" ? "localhost" : "xbcert"),
         "-keyout", d + name + "-key.pem", "-out", d + name + ".csr"}));
    std::vector<std::string> sign = {"openssl",
                                     "x509",
                                     "-req",
                                     "-days",
                                     "2",
                                     "-in",
                                     d + name + ".csr",
                                     "-CA",
                                     d + "ca.pem",
                                     "-CAkey",
                                     d + "ca-key.pem",
                                     "-CAcreateserial",
                                     "-out",
                                     d + name + ".pem"};
    if (name == "server") {
      sign.push_back("-extfile");
      sign.push_back(d + "server.ext");
    }
    ASSERT_NO_FATAL_FAILURE(run_ok(sign));
  }

  const std::string dir = XB_TLS_SERVER_DIR;
  // The guard stands before the start, so a start that fails halfway is followed by a stop too.
  // Declared after pki, it is destroyed first, and the server stops while its certificate files
  // are still there.
  server_guard stop{dir};
  ASSERT_NO_FATAL_FAILURE(run_ok(
      {"bash", XB_TEST_SERVER_SCRIPT, "start", dir, "--ssl-ca=" + d + "ca.pem",
       "--ssl-cert=" + d + "server.pem", "--ssl-key=" + d + "server-key.pem"}));
  // Both files hold one line.
  std::string port = read_bytes(dir + "/port");
  std::string socket = read_bytes(dir + "/socket");
  // Takes off the line end, which would otherwise be part of the port and the path; pop_back on an
  // empty string is undefined.
  if (!port.empty()) port.pop_back();
  if (!socket.empty()) socket.pop_back();
  {
    // An account that logs in by its certificate alone.
    MYSQL* admin = mysql_init(nullptr);
    ASSERT_NE(nullptr, mysql_real_connect(admin, nullptr, nullptr, nullptr,
                                          nullptr, 0, socket.c_str(), 0))
        << mysql_error(admin);
    EXPECT_EQ(
        0, mysql_query(admin, "CREATE USER 'xbcert'@'127.0.0.1' REQUIRE X509"))
        << mysql_error(admin);
    mysql_close(admin);
  }
  const std::string plain_port = std::to_string(test_server_port());
  scoped_file file("tls.cnf");

  const std::string account[] = {"--user=xbtest", "--password=xbtest"};
  const std::string ca = "--ssl-ca=" + d + "ca.pem";
  const std::string verify = "--ssl-verify-server-cert";
  // The client library reads a bare ssl-verify-server-cert line as 0.
  const std::string file_tls =
      "[client]\nssl-ca=" + d + "ca.pem\nssl-verify-server-cert=1\n";
  struct {
    const char* what;
    std::string port;
    const char* host;
    std::vector<std::string> words;
    std::optional<std::string> file;
    std::string user;   // expected CURRENT_USER(); empty: refused
    std::string error;  // part of the refusal
  } const cases[] = {
      // The certificate names localhost, not 127.0.0.1. --port makes even
      // localhost a TCP connection.
      {"verified",
       port,
       "localhost",
       {ca, verify},
       std::nullopt,
       "xbtest@127.0.0.1",
       ""},
      {"host name not in the certificate",
       port,
       "127.0.0.1",
       {ca, verify},
       std::nullopt,
       "",
       "TLS/SSL error"},
      {"encrypted, host name not checked",
       port,
       "127.0.0.1",
       {ca},
       std::nullopt,
       "xbtest@127.0.0.1",
       ""},
      {"no authority to verify with",
       port,
       "localhost",
       {verify},
       std::nullopt,
       "",
       "TLS/SSL error"},
      {"other authority",
       port,
       "localhost",
       {"--ssl-ca=" + d + "other-ca.pem", verify},
       std::nullopt,
       "",
       "TLS/SSL error"},
      {"command line authority over file",
       port,
       "localhost",
       {ca, verify},
       "[client]\nssl-ca=" + d + "other-ca.pem\n",
       "xbtest@127.0.0.1",
       ""},
      {"file settings",
       port,
       "localhost",
       {},
       file_tls,
       "xbtest@127.0.0.1",
       ""},
      {"file verification",
       port,
       "127.0.0.1",
       {},
       file_tls,
       "",
       "TLS/SSL error"},
      {"client certificate",
       port,
       "localhost",
       {"--user=xbcert", "--password=", ca, verify,
        "--ssl-cert=" + d + "client.pem", "--ssl-key=" + d + "client-key.pem"},
       std::nullopt,
       "xbcert@127.0.0.1",
       ""},
      {"no client certificate",
       port,
       "localhost",
       {"--user=xbcert", "--password=", ca, verify},
       std::nullopt,
       "",
       "Access denied for user 'xbcert'"},
      {"server without TLS",
       plain_port,
       "localhost",
       {ca, verify},
       std::nullopt,
       "",
       "TLS/SSL error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> words(std::begin(account), std::end(account));
    words.insert(words.end(), c.words.begin(), c.words.end());
    words.push_back("--port=" + c.port);
    if (c.file) {
      ASSERT_TRUE(write_bytes(file.path, *c.file));
      words.push_back("--defaults-file=" + file.path);
    }
    connect_settings settings;
    ASSERT_TRUE(read_words(words, &settings));
    outcome o = connect_now(settings, c.host, "xbexport");
    if (c.user.empty()) {
      EXPECT_FALSE(o.connected);
      EXPECT_NE(std::string::npos, o.error.find(c.error)) << o.error;
    } else {
      ASSERT_TRUE(o.connected) << o.error;
      EXPECT_EQ(c.user, o.user);
      // A login alone would not prove encryption; a session without TLS leaves the cipher empty.
      EXPECT_NE("", o.cipher);
    }
  }

  // The programs, end to end: an export over a verified connection.
  scoped_file out("out.dbf");
  // The other authority did not sign the server's certificate, so the export must end with status
  // 1 and the TLS error rather than go on unverified.
  struct {
    std::string ca;
    int status;
  } const runs[] = {{d + "ca.pem", 0}, {d + "other-ca.pem", 1}};
  for (const auto& r : runs) {
    SCOPED_TRACE(r.ca);
    run_result result = run_program(
        {XBEXPORT_PATH, "-h", "localhost", "--port=" + port, "--user=xbtest",
         "--password=xbtest", "--ssl-ca=" + r.ca, "--ssl-verify-server-cert",
         "-d", "test", "-q", "SELECT 1 AS n", out.path});
    EXPECT_EQ(r.status, result.status) << result.out << result.err;
    if (r.status != 0) {
      EXPECT_NE(std::string::npos, result.err.find("TLS/SSL error"))
          << result.err;
    }
  }
}

}  // namespace
