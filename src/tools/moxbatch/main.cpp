// moxbatch add [--cd DIR | --no-cd] [--] PROGRAM ARGS...   appends one job to the job file
// moxbatch run [-j N] [--sshlogin LOGIN]... [--retry-failed] [--fresh]   runs it with GNU parallel
// moxbatch slurm [-o SCRIPT] [--max-running N] [--name NAME] [--sbatch OPTION]...
// moxbatch list | clear
// Every command takes --file JOBFILE (else $MOXBATCH_JOBS, else the default job file).
//
// The jobs are never run by a shell command built here: parallel is started with posix_spawn and
// an argv vector, and runs each line of the job file, in which every word is single-quoted.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/common/tool.hpp"
#include "tools/moxbatch/jobs/job_file.hpp"
#include "tools/moxbatch/jobs/job_line.hpp"
#include "tools/moxbatch/jobs/run_log.hpp"
#include "tools/moxbatch/jobs/slurm.hpp"

extern char** environ;

namespace mox::batch {
namespace {

using tool::kFailed;
using tool::kOk;
using tool::kUsage;

const tool::ToolInfo kInfo{
    "moxbatch", "the batch scheduler: jobs in a job file, run with GNU parallel or as a Slurm job array",
    "usage: moxbatch [--file JOBFILE] COMMAND ...\n"
    "\n"
    "  add [--cd DIR | --no-cd] [--] PROGRAM ARGS...\n"
    "        appends one job: the command line with every word single-quoted, run in DIR\n"
    "        (default: the current folder)\n"
    "  run [-j N] [--sshlogin LOGIN]... [--retry-failed] [--fresh]\n"
    "        runs the jobs with GNU parallel: N at once (default one per core), on the\n"
    "        machines named (as parallel takes them: [N/][user@]host, \":\" for this one),\n"
    "        keeping a run log (JOBFILE.log) so that a run that was stopped resumes where it\n"
    "        was: finished jobs are skipped; --retry-failed runs the failed ones again;\n"
    "        --fresh forgets the log and runs everything\n"
    "  slurm [-o SCRIPT] [--max-running N] [--name NAME] [--sbatch OPTION]...\n"
    "        writes a Slurm job-array script (task N runs job N) to SCRIPT or stdout\n"
    "  list  shows the jobs with what the run log says of each\n"
    "  clear empties the job file and forgets its run log\n"
    "\n"
    "  --file JOBFILE  the job file; else $MOXBATCH_JOBS, else\n"
    "                  $XDG_DATA_HOME/moxtools/batch.jobs (~/.local/share/moxtools/batch.jobs)\n"
    "  --help, --version\n"
    "\n"
    "Exit status: 0 done (run: every job succeeded), 1 failed (run: a job failed or did not run),\n"
    "2 wrong usage.\n"};

// Prints the problem and a short usage line to stderr and gives kUsage, so callers return it
// directly as the exit status.
int usage(const std::string& problem) {
  std::fprintf(stderr, "moxbatch: %s\nusage: moxbatch [--file JOBFILE] add|run|slurm|list|clear ... (moxbatch --help tells more)\n",
               problem.c_str());
  return kUsage;
}

// Takes only plain decimal digits forming 1 to 1000000: "0", "", "+3", "12x" and a number past the
// uint32_t range all give nothing.
std::optional<uint32_t> positive(const std::string& s) {
  uint32_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || v == 0 || v > 1000000) return std::nullopt;
  return v;
}

// Non-empty and free of line breaks, as a single #SBATCH line or a single --sshlogin value must
// be.
bool one_line(const std::string& s) { return !s.empty() && s.find_first_of("\n\r") == std::string::npos; }

// The run log sits beside the job file, so each job file has its own log and its own run lock.
std::string run_log_path(const std::string& job_file) { return job_file + ".log"; }

// A missing file counts as read and empty; any other open or read error gives false, with text
// holding whatever was read before it.
bool read_text(const std::string& path, std::string* text) {
  Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  text->clear();
  if (!fd.ok()) return errno == ENOENT;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    text->append(buf, static_cast<size_t>(n));
  }
}

// The result of read_text is not checked: an unreadable log gives empty or partial text,
// parse_run_log keeps only the complete lines, and jobs with no line show as waiting.
std::map<uint32_t, JobResult> read_results(const std::string& job_file) {
  std::string text;
  read_text(run_log_path(job_file), &text);
  return parse_run_log(text);
}

// A failure text always starts with "failed", which run cuts off with substr(6).
std::string status_text(const std::map<uint32_t, JobResult>& results, uint32_t job) {
  const auto it = results.find(job);
  if (it == results.end()) return "waiting";
  if (it->second.succeeded()) return "done";
  if (it->second.signal) return "failed (signal " + std::to_string(it->second.signal) + ")";
  return "failed (exit " + std::to_string(it->second.exit_value) + ")";
}

// ---- the commands --------------------------------------------------------------------------

int add(const std::string& job_file, const std::vector<std::string>& args) {
  std::optional<std::string> dir;
  bool cd = true;
  size_t i = 0;
  // add's own switches come first: the first other word, or the word after "--", starts the job,
  // so "add ls -l" keeps -l for ls, and a lone "-" counts as a program.
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      ++i;
      break;
    } else if (a == "--cd") {
      // --cd takes the next word whatever it is; a later --cd replaces an earlier one, and --no-cd
      // overrides any --cd.
      if (++i == args.size()) return usage("--cd needs a folder");
      dir = args[i];
    } else if (a == "--no-cd") {
      cd = false;
    } else if (a.size() > 1 && a[0] == '-') {
      return usage("unknown switch of add: " + a + " (the job's own switches go after --)");
    } else {
      break;
    }
  }
  const std::vector<std::string> argv(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  if (argv.empty()) return usage("add needs a program to run");
  if (argv[0].empty()) return usage("the program's name is empty");
  std::string folder;
  if (cd) {
    std::error_code ec;
    // A relative --cd folder is made absolute against the current folder now, so the job's cd does
    // not depend on where the job is later started.
    const std::filesystem::path p = dir ? std::filesystem::absolute(*dir, ec) : std::filesystem::current_path(ec);
    if (ec) {
      tool::Error("cannot tell the folder to run the job in: " + ec.message());
      return kFailed;
    }
    // lexically_normal only rewrites the text, without looking at the disk: /w/./x/../y becomes
    // /w/y, and symbolic links are not followed.
    folder = p.lexically_normal().string();
  }
  const std::optional<std::string> line = job_line(argv, folder);
  // argv is not empty here, so job_line gives nothing only for a line break, a carriage return or
  // a NUL in a word or the folder.
  if (!line) return usage("a word of the job holds a line break, which one line of the job file cannot carry");
  std::string error;
  if (!append_job(job_file, *line, &error)) {
    tool::Error(error);
    return kFailed;
  }
  return kOk;
}

int list(const std::string& job_file, const std::vector<std::string>& args) {
  if (!args.empty()) return usage("list takes no more words");
  std::vector<std::string> jobs;
  std::string error;
  if (!read_jobs(job_file, &jobs, &error)) {
    tool::Error(error);
    return kFailed;
  }
  const std::map<uint32_t, JobResult> results = read_results(job_file);
  // Jobs are numbered by their line in the file, from 1, matching the run log's sequence numbers.
  for (size_t n = 1; n <= jobs.size(); ++n)
    std::printf("%4zu  %-18s %s\n", n, status_text(results, static_cast<uint32_t>(n)).c_str(), jobs[n - 1].c_str());
  // An empty job file still ends with kOk; the note goes to stderr, so stdout holds only job
  // lines.
  if (jobs.empty()) std::fprintf(stderr, "moxbatch: no jobs in %s\n", job_file.c_str());
  return kOk;
}

int clear(const std::string& job_file, const std::vector<std::string>& args) {
  if (!args.empty()) return usage("clear takes no more words");
  // The run log numbers jobs by their line: it must go with the jobs, and not while a run uses it.
  bool busy = false;
  std::string error;
  const std::string log = run_log_path(job_file);
  // held keeps the run-log lock until clear returns, so no run can take the log between emptying
  // the jobs and removing the log.
  Fd held;
  // The lock is taken only when a log exists, because lock_run_log would otherwise create one.
  if (access(log.c_str(), F_OK) == 0) {
    held = lock_run_log(log, &busy, &error);
    if (!held.ok()) {
      tool::Error(error);
      return kFailed;
    }
  }
  if (!clear_jobs(job_file, &error)) {
    tool::Error(error);
    return kFailed;
  }
  // The log is removed only when it was locked here; ENOENT means it is already gone.
  if (held.ok() && unlink(log.c_str()) != 0 && errno != ENOENT) {
    tool::Error("cannot remove " + log + ": " + std::strerror(errno));
    return kFailed;
  }
  return kOk;
}

int slurm(const std::string& job_file, const std::vector<std::string>& args) {
  SlurmOptions o;
  std::optional<std::string> script;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A switch in the last position has no value, so it falls through to the unknown-or-incomplete
    // message instead of reading past args.
    const bool has_value = i + 1 < args.size();
    if ((a == "-o" || a == "--script") && has_value) {
      script = args[++i];
    } else if (a == "--max-running" && has_value) {
      const std::optional<uint32_t> n = positive(args[++i]);
      if (!n) return usage("--max-running needs a whole number from 1");
      o.max_running = *n;
    } else if (a == "--name" && has_value) {
      o.job_name = args[++i];
      // The name goes unquoted into the #SBATCH lines and the output file pattern, so only this
      // set of characters is accepted.
      if (o.job_name.empty() || o.job_name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                             "0123456789_.-") != std::string::npos)
        return usage("--name takes letters, digits, '_', '.' and '-'");
    } else if (a == "--sbatch" && has_value) {
      if (!one_line(args[++i])) return usage("--sbatch needs one line of text");
      o.extra.push_back(args[i]);
    } else {
      return usage("unknown or incomplete switch of slurm: " + a);
    }
  }
  std::vector<std::string> jobs;
  std::string error;
  if (!read_jobs(job_file, &jobs, &error)) {
    tool::Error(error);
    return kFailed;
  }
  if (jobs.empty()) {
    tool::Error("no jobs in " + job_file);
    return kFailed;
  }
  std::error_code ec;
  // Made absolute because the script reads the job file from whatever folder the task starts in.
  o.job_file = std::filesystem::absolute(job_file, ec).lexically_normal().string();
  // The array size is fixed now: jobs added later get no task until the script is written again.
  o.jobs = static_cast<uint32_t>(jobs.size());
  const std::string text = slurm_script(o);
  if (!script) {
    std::fputs(text.c_str(), stdout);
    // fflush reports a write to stdout that failed, such as one into a closed pipe.
    return std::fflush(stdout) == 0 ? kOk : kFailed;
  }
  // Written beside the script's place and renamed into it only when complete.
  const std::string temp = *script + ".moxbatch-new";
  {
    // Mode 0755 makes the script executable, minus the umask; O_TRUNC empties a temporary file
    // left by an earlier attempt.
    Fd fd(open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755));
    if (!fd.ok() || write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      tool::Error("cannot write " + temp + ": " + std::strerror(errno));
      unlink(temp.c_str());
      return kFailed;
    }
  }
  // The temporary file sits in the script's folder, so rename replaces the script in one step and
  // a reader never sees half a script.
  if (rename(temp.c_str(), script->c_str()) != 0) {
    tool::Error("cannot write " + *script + ": " + std::strerror(errno));
    unlink(temp.c_str());
    return kFailed;
  }
  return kOk;
}

// Starts parallel and waits for it; its exit status, or -1 (after a message) when it could not
// start or was killed.
int run_parallel(const std::vector<std::string>& argv) {
  // Every PARALLEL_SHELL entry of the environment is dropped and one naming /bin/sh is added, so
  // the user's setting cannot change the shell that reads the quoted job lines.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "PARALLEL_SHELL=", 15) != 0) env.emplace_back(*e);
  env.emplace_back("PARALLEL_SHELL=/bin/sh");  // job lines are POSIX shell text
  std::vector<char*> args, envp;
  // The pointers point into argv and env, which outlive the spawn; const_cast only fits
  // posix_spawnp's signature.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp searches PATH for args[0], "parallel", and returns an error number rather than
  // setting errno, hence strerror(rc).
  const int rc = posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), envp.data());
  if (rc != 0) {
    if (rc == ENOENT)
      tool::Error("GNU parallel is not installed (Debian package \"parallel\"; scripts/setup installs it)");
    else
      tool::Error(std::string("cannot start parallel: ") + std::strerror(rc));
    return -1;
  }
  int status = 0;
  // waitpid is called again when a signal interrupts it, so the child's status is not lost.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      tool::Error(std::string("lost parallel: ") + std::strerror(errno));
      return -1;
    }
  }
  if (WIFSIGNALED(status)) {
    tool::Error("parallel was ended by signal " + std::to_string(WTERMSIG(status)));
    return -1;
  }
  return WEXITSTATUS(status);
}

int run(const std::string& job_file, const std::vector<std::string>& args) {
  std::optional<uint32_t> jobs_at_once;
  std::vector<std::string> logins;
  bool retry_failed = false, fresh = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool has_value = i + 1 < args.size();
    if ((a == "-j" || a == "--jobs") && has_value) {
      jobs_at_once = positive(args[++i]);
      if (!jobs_at_once) return usage("-j needs a whole number from 1");
    } else if ((a == "--sshlogin" || a == "-S") && has_value) {
      if (!one_line(args[++i])) return usage("--sshlogin needs a login");
      logins.push_back(args[i]);
    } else if (a == "--retry-failed") {
      retry_failed = true;
    } else if (a == "--fresh") {
      fresh = true;
    } else {
      return usage("unknown or incomplete switch of run: " + a);
    }
  }
  std::vector<std::string> jobs;
  std::string error;
  if (!read_jobs(job_file, &jobs, &error)) {
    tool::Error(error);
    return kFailed;
  }
  // With no jobs nothing is started and no run log is made, and this is not a failure.
  if (jobs.empty()) {
    std::fprintf(stderr, "moxbatch: no jobs in %s\n", job_file.c_str());
    return kOk;
  }
  const std::string log = run_log_path(job_file);
  bool busy = false;
  // The lock is held until run returns, so a second run or a clear of the same job file fails at
  // once as busy instead of sharing the log.
  const Fd held = lock_run_log(log, &busy, &error);
  if (!held.ok()) {
    tool::Error(error);
    return kFailed;
  }
  // --fresh empties the log through the locked descriptor rather than removing it, so the lock
  // stays on the same file parallel writes to.
  if (fresh && ftruncate(held.get(), 0) != 0) {
    tool::Error("cannot empty " + log + ": " + std::strerror(errno));
    return kFailed;
  }

  // --resume skips the jobs the log records as run, and --resume-failed also runs again those that
  // failed.
  std::vector<std::string> argv = {"parallel", "--will-cite", "--joblog", log,
                                   retry_failed ? "--resume-failed" : "--resume"};
  if (jobs_at_once) argv.insert(argv.end(), {"-j", std::to_string(*jobs_at_once)});
  for (const std::string& l : logins) argv.insert(argv.end(), {"--sshlogin", l});
  argv.insert(argv.end(), {"-a", job_file});
  const int status = run_parallel(argv);
  if (status < 0) return kFailed;

  // The run log, not parallel's status, says how the batch stands: a resumed run does not count
  // the jobs that failed before it.
  const std::map<uint32_t, JobResult> results = read_results(job_file);
  uint32_t done = 0, failed = 0, waiting = 0;
  std::string failures;
  // Each line counts by its last logged result, and a line with no result counts as not run;
  // failures after the tenth are counted but not named.
  for (uint32_t n = 1; n <= jobs.size(); ++n) {
    const auto it = results.find(n);
    if (it == results.end()) {
      ++waiting;
    } else if (it->second.succeeded()) {
      ++done;
    } else {
      // For job 3 failing with exit 3, status_text gives "failed (exit 3)", and dropping its first
      // six characters adds " job 3 (exit 3),".
      if (++failed <= 10) failures += " job " + std::to_string(n) + status_text(results, n).substr(6) + ",";
    }
  }
  if (!failures.empty()) failures.pop_back();
  std::fprintf(stderr, "moxbatch: %zu job%s: %u done, %u failed, %u not run\n", jobs.size(),
               jobs.size() == 1 ? "" : "s", done, failed, waiting);
  if (failed) std::fprintf(stderr, "moxbatch: failed:%s%s\n", failures.c_str(), failed > 10 ? " ..." : "");
  // Statuses up to 101 are taken as parallel's count of failed jobs, which the log has already
  // reported; anything higher is printed and fails the run.
  if (status > 101) std::fprintf(stderr, "moxbatch: parallel ended with status %d\n", status);
  return failed == 0 && waiting == 0 && status <= 101 ? kOk : kFailed;
}

}  // namespace
}  // namespace mox::batch

int main(int argc, char** argv) {
  using namespace mox::batch;
  std::optional<std::string> file;
  std::string command;
  std::vector<std::string> rest;
  // Words before the command belong to moxbatch; every word from the command on goes to the
  // command as it stands.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (!command.empty()) {
      rest.push_back(a);
    } else if (a == "--help" || a == "-h" || a == "--version") {
      // StandardOptions gets an argv holding only the program name and this switch, with argc 2.
      char* words[] = {argv[0], argv[i], nullptr};
      return *mox::tool::StandardOptions(kInfo, 2, words);
    } else if (a == "--file" || a == "-f") {
      // A missing or empty next word is refused as a job file name.
      if (i + 1 == argc || argv[i + 1][0] == '\0') return usage(a + " needs a job file");
      file = argv[++i];
    } else if (a.size() > 1 && a[0] == '-') {
      return usage("unknown switch " + a);
    } else {
      command = a;
    }
  }
  if (command.empty()) return usage("no command");
  // --help after a command (but not inside a job's own words) still asks for help.
  if (command != "add")
    for (const std::string& a : rest)
      if (a == "--help" || a == "-h" || a == "--version") {
        char* words[] = {argv[0], const_cast<char*>(a.c_str()), nullptr};
        return *mox::tool::StandardOptions(kInfo, 2, words);
      }

  // The job file comes from --file, else a non-empty MOXBATCH_JOBS, else default_job_file.
  if (!file)
    if (const char* env = std::getenv("MOXBATCH_JOBS"); env && *env) file = env;
  if (!file) file = default_job_file();
  if (file->empty()) {
    mox::tool::Error("no job file: set HOME, XDG_DATA_HOME or MOXBATCH_JOBS, or give --file");
    return mox::tool::kFailed;
  }
  mox::tool::Begin(kInfo);

  if (command == "add") return add(*file, rest);
  if (command == "run") return run(*file, rest);
  if (command == "slurm") return slurm(*file, rest);
  if (command == "list") return list(*file, rest);
  if (command == "clear") return clear(*file, rest);
  // An unknown command is found only here, after the job file has been settled.
  return usage("unknown command " + command);
}
