// A run over several table files. Each file is loaded by a process of its
// own (a fork of this one), which runs the import of one file exactly as a
// run of the program for that file would, on its own connection: nothing
// one load holds (its connection, its temporary files, its signal state)
// is another's. With --use-threads above 1 a load's lines are kept in
// files of its own and printed, in one piece, when it ends.
#include "import/many.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "common/cleanup.h"
#include "common/owners.h"
#include "common/strcase.h"
#include "common/visible.h"
#include "import/merge.h"

namespace {

bool ends_with_dbf(const char* name) {
  const std::size_t n = std::strlen(name);
  return n > 4 && strcasecmp(name + n - 4, ".dbf") == 0;
}

double now_seconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The .dbf files of the directory dir, sorted. Returns 0, or -1 after
// printing why.
int directory_files(const std::string& dir, std::vector<std::string>* out) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
  if (!d) {
    fprintf(stderr, "Cannot read directory %s: %s\n",
            visible_text(dir.c_str()).c_str(), std::strerror(errno));
    return -1;
  }
  std::vector<std::string> names;
  while (const dirent* entry = readdir(d.get())) {
    if (!ends_with_dbf(entry->d_name)) continue;
    const std::string path =
        dir + (dir.back() == '/' ? "" : "/") + entry->d_name;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    names.push_back(entry->d_name);
  }
  if (names.empty()) {
    fprintf(stderr, "Directory %s holds no .dbf file\n",
            visible_text(dir.c_str()).c_str());
    return -1;
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    out->push_back(dir + (dir.back() == '/' ? "" : "/") + name);
  }
  return 0;
}

// What became of one job.
struct job_outcome {
  file_result result;
  double seconds = 0;
  bool started = false;
};

// A load under way: its process, the pipe its result comes through, and
// the files its lines go to (none when they go straight out).
struct running_load {
  pid_t pid = -1;
  std::size_t job = 0;
  int result_fd = -1;
  FILE* out = nullptr;
  FILE* err = nullptr;
  double started = 0;
};

// Copies what file holds to the stream to.
void pass_on(FILE* file, FILE* to) {
  if (!file) return;
  rewind(file);
  char buffer[8192];
  std::size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) {
    fwrite(buffer, 1, got, to);
  }
  fclose(file);
  fflush(to);
}

// Starts the load of job in a process of its own. Returns 0, or -1 after
// printing why.
int start_load(const import_settings& settings, const file_job& job,
               std::size_t index, bool buffered, running_load* load) {
  int fds[2];
  if (pipe(fds) != 0) {
    fprintf(stderr, "Cannot start the load of %s: %s\n", job.path.c_str(),
            std::strerror(errno));
    return -1;
  }
  FILE* out = buffered ? tmpfile() : nullptr;
  FILE* err = buffered ? tmpfile() : nullptr;
  if (buffered && (!out || !err)) {
    fprintf(stderr, "Cannot start the load of %s: no temporary file\n",
            job.path.c_str());
    if (out) fclose(out);
    if (err) fclose(err);
    close(fds[0]);
    close(fds[1]);
    return -1;
  }
  fflush(stdout);
  fflush(stderr);
  const pid_t pid = fork();
  if (pid < 0) {
    fprintf(stderr, "Cannot start the load of %s: %s\n", job.path.c_str(),
            std::strerror(errno));
    if (out) fclose(out);
    if (err) fclose(err);
    close(fds[0]);
    close(fds[1]);
    return -1;
  }
  if (pid == 0) {
    close(fds[0]);
    if (buffered) {
      dup2(fileno(out), STDOUT_FILENO);
      dup2(fileno(err), STDERR_FILENO);
    }
    // The child is one run of the program: a signal ends it as it ends
    // such a run.
    cleanup_defer_signals(false);
    file_result result;
    import_file(settings, job, &result);
    fflush(stdout);
    fflush(stderr);
    const ssize_t put = write(fds[1], &result, sizeof result);
    _exit(put == static_cast<ssize_t>(sizeof result) ? result.status : 1);
  }
  close(fds[1]);
  load->pid = pid;
  load->job = index;
  load->result_fd = fds[0];
  load->out = out;
  load->err = err;
  load->started = now_seconds();
  return 0;
}

// Waits for one of the loads to end; its lines are printed and its result
// taken into outcomes. Returns the index of the job that ended, or
// NO_JOB when a signal was noted first (the caller passes it on).
constexpr std::size_t NO_JOB = static_cast<std::size_t>(-1);
std::size_t reap_one(const std::vector<file_job>& jobs,
                     std::vector<running_load>* loads,
                     std::vector<job_outcome>* outcomes, bool watch_signals) {
  int status = 0;
  pid_t pid;
  // The signal handler restarts waitpid: a short sleep between looks lets
  // a noted signal through at once.
  for (;;) {
    pid = waitpid(-1, &status, WNOHANG);
    if (pid > 0) break;
    if (pid < 0 && errno != EINTR) {
      // No process left to wait for: the first load is lost.
      const std::size_t job = loads->front().job;
      close(loads->front().result_fd);
      pass_on(loads->front().out, stdout);
      pass_on(loads->front().err, stderr);
      (*outcomes)[job].result.status = 1;
      loads->erase(loads->begin());
      return job;
    }
    if (watch_signals && cleanup_stop_requested() != 0) return NO_JOB;
    const timespec pause{0, 2000000};
    nanosleep(&pause, nullptr);
  }
  auto it = std::find_if(loads->begin(), loads->end(),
                         [pid](const running_load& l) { return l.pid == pid; });
  if (it == loads->end()) {
    // Not a load of ours: the next one is.
    return reap_one(jobs, loads, outcomes, watch_signals);
  }
  job_outcome& outcome = (*outcomes)[it->job];
  outcome.seconds = now_seconds() - it->started;
  file_result result;
  ssize_t got;
  do {
    got = read(it->result_fd, &result, sizeof result);
  } while (got < 0 && errno == EINTR);
  close(it->result_fd);
  if (got == static_cast<ssize_t>(sizeof result)) {
    outcome.result = result;
  } else {
    // The load ended without a word: by a signal, or worse.
    outcome.result = file_result{};
    outcome.result.status = 1;
  }
  if (WIFSIGNALED(status)) outcome.result.status = 1;
  pass_on(it->out, stdout);
  pass_on(it->err, stderr);
  if (WIFSIGNALED(status) && WTERMSIG(status) != SIGINT &&
      WTERMSIG(status) != SIGTERM && WTERMSIG(status) != SIGHUP) {
    fprintf(stderr, "The load of %s ended by signal %d\n",
            visible_text(jobs[it->job].path.c_str()).c_str(), WTERMSIG(status));
  }
  const std::size_t job = it->job;
  loads->erase(it);
  return job;
}

}  // namespace

int collect_files(const std::vector<std::string>& words,
                  std::vector<std::string>* files, bool* from_directory) {
  *from_directory = false;
  for (const std::string& word : words) {
    struct stat st {};
    if (stat(word.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      *from_directory = true;
      if (directory_files(word, files) != 0) return -1;
    } else {
      // Anything else is the import's to open, or to refuse.
      files->push_back(word);
    }
  }
  return 0;
}

std::string table_for_file(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  name = lowered(name);
  for (char& c : name) {
    if (c == '.') c = '_';
  }
  return name;
}

int plan_jobs(const import_settings& settings,
              const std::vector<std::string>& files, bool from_directory,
              std::vector<file_job>* jobs) {
  const bool named =
      !settings.table_given && (files.size() > 1 || from_directory);
  std::map<std::string, std::string> taken;  // table -> the file it is for
  for (const std::string& path : files) {
    file_job job;
    job.path = path;
    job.table = named ? table_for_file(path) : settings.table_name;
    if (named) {
      auto [at, fresh] = taken.emplace(job.table, path);
      if (!fresh) {
        fprintf(stderr,
                "Files %s and %s both load into table %s: load them into "
                "one table with -t, or in runs of their own\n",
                visible_text(at->second.c_str()).c_str(),
                visible_text(path.c_str()).c_str(),
                visible_text(job.table.c_str()).c_str());
        return -1;
      }
    }
    jobs->push_back(std::move(job));
  }
  return 0;
}

namespace {

void print_summary(const std::vector<file_job>& jobs,
                   const std::vector<job_outcome>& outcomes, bool staged,
                   double seconds) {
  printf("Summary:\n");
  transfer_counts total{};
  std::size_t failed = 0, skipped = 0;
  for (std::size_t i = 0; i < jobs.size(); i++) {
    const job_outcome& o = outcomes[i];
    if (!o.started) {
      skipped++;
      printf("  %s: not loaded\n", visible_text(jobs[i].path.c_str()).c_str());
      continue;
    }
    const transfer_counts& c = o.result.counts;
    if (o.result.status != 0) failed++;
    total.read += c.read;
    total.committed += c.committed;
    total.refused += c.refused;
    printf("  %s -> %s: Records: %llu  %s: %llu  Refused: %llu  %.2f s  %s\n",
           visible_text(jobs[i].path.c_str()).c_str(),
           visible_text(jobs[i].table.c_str()).c_str(),
           static_cast<unsigned long long>(c.read),
           staged ? "Staged" : "Loaded",
           static_cast<unsigned long long>(c.committed),
           static_cast<unsigned long long>(c.refused), o.seconds,
           o.result.status == 0 ? "ok" : "failed");
  }
  printf(
      "Files: %zu  Failed: %zu  Not loaded: %zu  Records: %llu  %s: %llu  "
      "Refused: %llu  %.2f s\n",
      jobs.size(), failed, skipped, static_cast<unsigned long long>(total.read),
      staged ? "Staged" : "Loaded",
      static_cast<unsigned long long>(total.committed),
      static_cast<unsigned long long>(total.refused), seconds);
}

}  // namespace

int import_many(const import_settings& given, std::vector<file_job>* jobs) {
  import_settings settings = given;
  const double begun = now_seconds();
  const bool buffered = settings.use_threads > 1;
  // Progress lines of loads side by side would mix on one terminal.
  if (buffered) settings.progress = PROGRESS_OFF;
  // One table for every file: with -c it is made from the first file and
  // swapped in after the last; with --delete-missing (and the upsert of a
  // quick load) the records meet in a table of the run, merged at the end.
  const bool one_table = settings.table_given && !settings.dry_run;
  const bool shared_new = one_table && settings.create_level >= 1;
  const bool staged = one_table && !shared_new && merge_wanted(settings);
  connection_ptr conn(nullptr);
  table_shape shape;
  std::string target;
  merge_state merge;
  if (shared_new || staged) {
    MYSQL* made = nullptr;
    const int prepared =
        shared_new ? prepare_shared_table(settings, jobs->front(), &made,
                                          &shape, &target)
                   : merge_prepare(settings, jobs->front(), &made, &merge);
    conn.reset(made);
    if (prepared != 0) return 1;
    if (staged) target = merge.work;
    for (file_job& job : *jobs) {
      job.shared_target = target;
      job.shape = shared_new ? &shape : nullptr;
    }
    // The files load into the table of the run as into any table.
    if (staged) {
      settings.mode = MODE_INSERT;
      settings.delete_missing = 0;
    }
  }

  cleanup_defer_signals(true);
  std::vector<job_outcome> outcomes(jobs->size());
  std::vector<running_load> loads;
  std::size_t next = 0;
  bool stopping = false;
  int signal_seen = 0;
  while (next < jobs->size() || !loads.empty()) {
    if (signal_seen == 0 && cleanup_stop_requested() != 0) {
      // A signal for this process alone reaches the loads too, once: a
      // second one would end them before they clean up.
      signal_seen = cleanup_stop_requested();
      for (const running_load& l : loads) kill(l.pid, signal_seen);
      stopping = true;
    }
    if (!stopping && next < jobs->size() &&
        loads.size() < static_cast<std::size_t>(settings.use_threads)) {
      running_load load;
      if (start_load(settings, (*jobs)[next], next, buffered, &load) != 0) {
        outcomes[next].started = true;
        outcomes[next].result.status = 1;
        next++;
        if (settings.stop_on_error) stopping = true;
        continue;
      }
      outcomes[next].started = true;
      loads.push_back(load);
      next++;
      continue;
    }
    if (loads.empty()) break;
    const std::size_t ended =
        reap_one(*jobs, &loads, &outcomes, signal_seen == 0);
    if (ended == NO_JOB) continue;
    if (outcomes[ended].result.status != 0 && settings.stop_on_error) {
      stopping = true;
    }
  }
  bool all_ok = true;
  for (const job_outcome& o : outcomes) {
    if (!o.started || o.result.status != 0) all_ok = false;
  }
  int status = all_ok ? 0 : 1;
  if (shared_new) {
    if (finish_shared_table(conn.get(), given, shape.table, target, shape,
                            all_ok && signal_seen == 0) != 0) {
      status = 1;
      // Nothing of the files stayed.
      for (job_outcome& o : outcomes) o.result.counts.committed = 0;
    }
  }
  print_summary(*jobs, outcomes, staged, now_seconds() - begun);
  if (staged) {
    transfer_counts merged{};
    if (merge_finish(conn.get(), given, &merge, all_ok && signal_seen == 0,
                     &merged) != 0) {
      status = 1;
    }
    print_merge_line(given, merge, merged);
  }
  conn.reset();
  if (signal_seen != 0) {
    fflush(stdout);
    fflush(stderr);
    cleanup_reraise(signal_seen);
  }
  cleanup_defer_signals(false);
  return status;
}
