// The table that the built xbimport replaces with -c: only a plain table
// under a name the server can hold, a run stopped by a signal removes its
// new table, new tables of runs that are gone are removed by the next -c,
// and a connection lost at the swap is followed by the truth.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/import_fixture.h"
#include "tests/test_util.h"

namespace {

// The tables of the scratch database, one a line.
std::string tables() { return table_text("SHOW TABLES"); }

// A table of count records, wide enough that the load takes a while.
void write_many(const std::string& path, std::size_t count) {
  std::vector<std::vector<std::string>> rows(count,
                                             {std::string(40, 'x'), "12345"});
  write_table(path, {{"TEXT", 'C', 40, 0}, {"NUM", 'N', 8, 0}}, rows);
}

// Starts xbimport with args in a process of its own, its error stream into
// the file err; returns its pid.
pid_t start_xbimport(const std::vector<std::string>& args,
                     const std::string& err) {
  std::vector<std::string> words = {XBIMPORT_PATH};
  words.insert(words.end(), args.begin(), args.end());
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const int null_fd = open("/dev/null", O_WRONLY);
    const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(null_fd, STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// Waits until the database db lists a new table of an xbimport run and
// the run has been at work for a moment. Returns false when none comes.
bool wait_for_new_table(const std::string& db) {
  for (int i = 0; i < 1000; i++) {
    if (table_text("SELECT COUNT(*) FROM information_schema.TABLES WHERE "
                   "TABLE_SCHEMA = '" +
                   db + "' AND TABLE_NAME LIKE 'xbimport\\_new\\_%'") !=
        "0\n") {
      usleep(300000);
      return true;
    }
    usleep(10000);
  }
  return false;
}

// A relay on the loopback between xbimport and the test server's TCP
// port. The first statement that holds mark cuts its connection: after it
// reached the server (its answer never reaches the client), or with
// deliver false before. Every other connection is relayed whole.
struct cutting_relay {
  int listen_fd = -1;
  int port = 0;
  std::string mark;
  bool deliver;
  std::atomic<bool> stop{false};
  std::atomic<bool> cut{false};
  std::thread acceptor;
  std::vector<std::thread> pipes;

  cutting_relay(int server_port, const std::string& m, bool d)
      : mark(m), deliver(d) {
    listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(listen_fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(listen_fd, 8) != 0 ||
        getsockname(listen_fd, reinterpret_cast<sockaddr*>(&address), &size) !=
            0) {
      return;
    }
    port = ntohs(address.sin_port);
    acceptor = std::thread([this, server_port] {
      while (!stop) {
        pollfd p{listen_fd, POLLIN, 0};
        if (poll(&p, 1, 50) != 1) continue;
        const int client = accept(listen_fd, nullptr, nullptr);
        if (client < 0) continue;
        const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<std::uint16_t>(server_port));
        if (connect(server, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
          close(client);
          close(server);
          continue;
        }
        pipes.emplace_back([this, client, server] { relay(client, server); });
      }
    });
  }

  void relay(int client, int server) {
    char buffer[65536];
    while (!stop) {
      pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      if (poll(p, 2, 50) <= 0) continue;
      for (int side = 0; side < 2; side++) {
        if (!(p[side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t got = read(p[side].fd, buffer, sizeof buffer);
        if (got <= 0) {
          close(client);
          close(server);
          return;
        }
        const bool cutting = side == 0 && !cut &&
                             memmem(buffer, static_cast<std::size_t>(got),
                                    mark.data(), mark.size());
        const int other = side == 0 ? server : client;
        if ((!cutting || deliver) &&
            write(other, buffer, static_cast<std::size_t>(got)) != got) {
          close(client);
          close(server);
          return;
        }
        if (cutting) {
          cut = true;
          // The server carries the statement out; its answer goes nowhere.
          if (deliver) usleep(500000);
          close(client);
          close(server);
          return;
        }
      }
    }
    close(client);
    close(server);
  }

  ~cutting_relay() {
    stop = true;
    if (acceptor.joinable()) acceptor.join();
    for (std::thread& t : pipes) t.join();
    if (listen_fd >= 0) close(listen_fd);
  }
};

}  // namespace

TEST(XbimportStaging, OnlyAPlainTableUnderAServerNameIsReplaced) {
  scoped_file file("in.dbf");
  ASSERT_NO_FATAL_FAILURE(
      write_table(file.path, {{"ID", 'N', 3, 0}}, {{"1"}, {"2"}}));
  const std::string long_name(65, 'n');
  struct {
    const char* what;
    std::string table;  // -t
    std::string err;
  } const cases[] = {
      {"a view", "v",
       "v is a view: -c would put a table in its place. Load without -c into "
       "the table it shows, or name another table with -t\n"},
      {"a table that a foreign key of another table references", "p",
       "Table p is referenced by the foreign key c_ibfk_1 of table "
       "DB.c: -c would leave that key on the replaced table. Load without "
       "-c (empty the table first if it is to hold the file alone)\n"},
      {"an empty name", "",
       "The table name of -t is empty: name the table to load\n"},
      {"a name longer than the server allows", long_name,
       "Table name " + long_name +
           " is longer than the 64 characters the server allows\n"},
      {"a name the server refuses", "p ",
       "Table name p  cannot be used\nDetailed report: Incorrect table name "
       "'p '\n"},
      // A table that references itself is replaced with its key.
      {"a table that references itself", "self", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    scoped_database db;
    ASSERT_TRUE(sql_exec(
        "CREATE TABLE p (ID int PRIMARY KEY); INSERT INTO p VALUES (7);"
        "CREATE TABLE c (ID int, FOREIGN KEY (ID) REFERENCES p (ID));"
        "INSERT INTO c VALUES (7); CREATE VIEW v AS SELECT * FROM p;"
        "CREATE TABLE self (ID int PRIMARY KEY, UP int,"
        " FOREIGN KEY (UP) REFERENCES self (ID))"));
    const run_result r =
        run_xbimport({"-c", "-d", db.name, "-t", c.table, file.path});
    std::string err = c.err;
    const std::size_t at = err.find("DB.");
    if (at != std::string::npos) err.replace(at, 2, db.name);
    EXPECT_EQ(err.empty() ? 0 : 1, r.status);
    EXPECT_EQ(err, r.err);
    // Nothing was loaded: the tables are those made above.
    EXPECT_EQ("c\np\nself\nv\n", tables());
    EXPECT_EQ("VIEW\n", table_text("SELECT TABLE_TYPE FROM "
                                   "information_schema.TABLES WHERE "
                                   "TABLE_SCHEMA = DATABASE() AND "
                                   "TABLE_NAME = 'v'"));
    EXPECT_EQ("7\n", table_text("SELECT * FROM p"));
    EXPECT_EQ("p\n", table_text("SELECT REFERENCED_TABLE_NAME FROM "
                                "information_schema.REFERENTIAL_CONSTRAINTS "
                                "WHERE CONSTRAINT_SCHEMA = DATABASE() AND "
                                "TABLE_NAME = 'c'"));
    EXPECT_EQ(err.empty() ? "1\n2\n" : "",
              table_text("SELECT ID FROM self ORDER BY 1"));
  }
}

TEST(XbimportStaging, ASignalStopsTheLoadAndDropsTheNewTable) {
  scoped_file file("many.dbf");
  ASSERT_NO_FATAL_FAILURE(write_many(file.path, 300000));
  scoped_file err("err.txt");
  struct {
    std::vector<std::string> transfer;
    int signal_number;
  } const cases[] = {
      {{}, SIGINT},
      {{"-q"}, SIGTERM},
      {{"-q", "--local"}, SIGHUP},
      {{"--batch=1"}, SIGINT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.transfer) + " signal " +
                 std::to_string(c.signal_number));
    scoped_database db;
    ASSERT_TRUE(
        sql_exec("CREATE TABLE keep (A int); INSERT INTO keep VALUES (7)"));
    std::vector<std::string> args = {"-c", "-d", db.name, "-t", "keep"};
    args.insert(args.end(), c.transfer.begin(), c.transfer.end());
    args.push_back(file.path);
    const pid_t pid = start_xbimport(args, err.path);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_for_new_table(db.name));
    kill(pid, c.signal_number);
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status)) << read_bytes(err.path);
    EXPECT_EQ(c.signal_number, WTERMSIG(status));
    EXPECT_EQ("Stopped by signal " + std::to_string(c.signal_number) + " (" +
                  strsignal(c.signal_number) +
                  ")\nTable keep was left as it was.\n",
              read_bytes(err.path));
    EXPECT_EQ("keep\n", tables());
    EXPECT_EQ("7\n", table_text("SELECT * FROM keep"));
  }
}

TEST(XbimportStaging, ASignalStopsARunOfSeveralFilesAndDropsItsTables) {
  scoped_dir dir("several");
  for (const char* name : {"a.dbf", "b.dbf", "c.dbf"}) {
    ASSERT_NO_FATAL_FAILURE(write_many(dir.path + "/" + name, 200000));
  }
  scoped_file err("err.txt");
  // Into one new table, and each into its own; the signal reaches the
  // parent alone, which passes it on.
  for (const bool one : {true, false}) {
    SCOPED_TRACE(one ? "one table" : "a table each");
    scoped_database db;
    ASSERT_TRUE(sql_exec("CREATE TABLE a (A int); INSERT INTO a VALUES (7)"));
    std::vector<std::string> args = {"-c", "-d", db.name, "--use-threads=2"};
    if (one) args.insert(args.end(), {"-t", "a"});
    args.push_back(dir.path);
    const pid_t pid = start_xbimport(args, err.path);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_for_new_table(db.name));
    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status)) << read_bytes(err.path);
    EXPECT_EQ(SIGTERM, WTERMSIG(status));
    EXPECT_NE(std::string::npos,
              read_bytes(err.path).find("Stopped by signal 15"));
    EXPECT_EQ("a\n", tables());
    EXPECT_EQ("7\n", table_text("SELECT * FROM a"));
  }
}

TEST(XbimportStaging, NewTablesOfRunsThatAreGoneAreDroppedByTheNextCreate) {
  scoped_database db;
  scoped_file file("many.dbf");
  ASSERT_NO_FATAL_FAILURE(write_many(file.path, 300000));
  scoped_file err("err.txt");
  // A run killed outright cannot clean up: its new table stays.
  const pid_t pid =
      start_xbimport({"-c", "-d", db.name, "-t", "t", file.path}, err.path);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(wait_for_new_table(db.name));
  kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  const std::string stale = "xbimport_new_" + std::to_string(pid) + "_t";
  EXPECT_EQ(stale + "\n", tables());
  // New tables of a run still alive (this process), and of a process of
  // that number on another host, stay.
  const std::string alive = "xbimport_new_" + std::to_string(getpid()) + "_t";
  char host[256] = {};
  ASSERT_EQ(0, gethostname(host, sizeof host - 1));
  ASSERT_TRUE(sql_exec("CREATE TABLE " + alive +
                       " (A int) COMMENT 'xbimport run on " + host +
                       ", process " + std::to_string(getpid()) +
                       "'; CREATE TABLE xbimport_new_1_t (A int) COMMENT "
                       "'xbimport run on elsewhere.example, process 1'"));

  scoped_file small("small.dbf");
  ASSERT_NO_FATAL_FAILURE(write_table(small.path, {{"A", 'N', 3, 0}}, {{"5"}}));
  const run_result r =
      run_xbimport({"-c", "-d", db.name, "-t", "t", small.path});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("Dropped " + stale +
                ", the new table of an earlier run of process " +
                std::to_string(pid) + " that was stopped\n",
            r.out);
  // SHOW TABLES sorts by name.
  std::vector<std::string> left = {"t", alive, "xbimport_new_1_t"};
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left[0] + "\n" + left[1] + "\n" + left[2] + "\n", tables());
  EXPECT_EQ("5\n", table_text("SELECT * FROM t"));
  // The table put in place keeps no mark of the run.
  EXPECT_EQ("\n", table_text("SELECT TABLE_COMMENT FROM information_schema."
                             "TABLES WHERE TABLE_SCHEMA = DATABASE() AND "
                             "TABLE_NAME = 't'"));
}

TEST(XbimportStaging, ALostAnswerIsFollowedByTheTruth) {
  const int server_port = test_server_port();
  ASSERT_GT(server_port, 0);
  scoped_file file("in.dbf");
  ASSERT_NO_FATAL_FAILURE(
      write_table(file.path, {{"A", 'N', 3, 0}}, {{"1"}, {"2"}}));
  const std::string swapped =
      "The connection was lost at the swap, which was made all the same: "
      "table t holds the new rows\\.\n";
  struct {
    const char* what;
    const char* mark;  // the statement at which the connection is cut
    bool deliver;      // it reaches the server
    bool existing;     // a table t (A int) holding 7 is there before
    bool create;       // -c
    int status;
    std::string err;   // a regular expression
    const char* rows;  // of t afterwards
  } const cases[] = {
      {"the answer to the swap", "RENAME TABLE", true, true, true, 0, swapped,
       "1\n2\n"},
      {"the answer to the swap without an old table", "RENAME TABLE", true,
       false, true, 0, swapped, "1\n2\n"},
      {"the swap itself", "RENAME TABLE", false, true, true, 1,
       "Error replacing table t!\nDetailed report: .+\n"
       "Table t was left as it was\\.\n",
       "7\n"},
      {"the answer to the DROP of the old table", "DROP TABLE", true, true,
       true, 0, "", "1\n2\n"},
      {"the existence check", "SHOW TABLES", false, true, false, 0, "",
       "1\n2\n7\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    scoped_database db;
    if (c.existing) {
      ASSERT_TRUE(sql_exec("CREATE TABLE t (A int); INSERT INTO t VALUES (7)"));
    }
    cutting_relay relay(server_port, c.mark, c.deliver);
    ASSERT_GT(relay.port, 0);
    std::vector<std::string> args = {
        "-h", "127.0.0.1", "--port=" + std::to_string(relay.port),
        "-d", db.name,     "-t",
        "t",  file.path};
    if (c.create) args.insert(args.begin(), "-c");
    const run_result r = run_xbimport(args);
    EXPECT_TRUE(relay.cut);
    EXPECT_EQ(c.status, r.status) << r.err;
    EXPECT_TRUE(std::regex_match(r.err, std::regex(c.err))) << r.err;
    // Nothing of the run is left beside the table.
    EXPECT_EQ("t\n", tables());
    EXPECT_EQ(c.rows, table_text("SELECT * FROM t ORDER BY 1"));
  }
}

TEST(XbimportStaging, ASignalWithoutCreateEndsTheRunAndItsSession) {
  scoped_database db;
  ASSERT_TRUE(sql_exec("CREATE TABLE t (TEXT varchar(40), NUM int)"));
  scoped_file file("many.dbf");
  ASSERT_NO_FATAL_FAILURE(write_many(file.path, 300000));
  scoped_file err("err.txt");
  const pid_t pid = start_xbimport(
      {"--batch=100", "-d", db.name, "-t", "t", file.path}, err.path);
  ASSERT_GT(pid, 0);
  // Stopped once the first transaction is committed and more are sent.
  bool going = false;
  for (int i = 0; i < 1000 && !going; i++) {
    usleep(10000);
    going = table_text("SELECT COUNT(*) > 0 FROM t") == "1\n";
  }
  ASSERT_TRUE(going);
  usleep(200000);
  kill(pid, SIGINT);
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFSIGNALED(status)) << read_bytes(err.path);
  EXPECT_EQ(SIGINT, WTERMSIG(status));
  EXPECT_EQ("Stopped by signal 2 (Interrupt)\n", read_bytes(err.path));
  // The run's session ends with it (its open transaction rolled back):
  // what is in the table stays as it is, part of the file.
  for (int i = 0; i < 500; i++) {
    if (table_text("SELECT COUNT(*) FROM information_schema.PROCESSLIST "
                   "WHERE DB = '" +
                   db.name + "' AND ID <> CONNECTION_ID()") == "0\n") {
      break;
    }
    usleep(10000);
  }
  const std::string rows = table_text("SELECT COUNT(*) FROM t");
  EXPECT_GT(std::stol(rows), 0);
  EXPECT_LT(std::stol(rows), 300000);
  usleep(500000);
  EXPECT_EQ(rows, table_text("SELECT COUNT(*) FROM t"));
  EXPECT_EQ("0\n", table_text("SELECT COUNT(*) FROM information_schema."
                              "PROCESSLIST WHERE DB = '" +
                              db.name + "' AND ID <> CONNECTION_ID()"));
}
