// moxbatch as a program: jobs added to a job file in a folder whose name has a blank, run with GNU
// parallel two at a time, the run log recording each job's status, a rerun skipping what finished,
// the Slurm script, list and clear, and the exit statuses of wrong usage.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.hpp"
#include "support/temp_dir.hpp"
#include "tools/moxbatch/jobs/run_log.hpp"

namespace mox::testing {
namespace {

bool parallel_installed() {
  // Every PATH entry is searched for an executable named parallel, and empty entries are skipped.
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  for (std::string d; std::getline(dirs, d, ':');)
    if (!d.empty() && access((d + "/parallel").c_str(), X_OK) == 0) return true;
  return false;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // Lines are split on newlines, so a final newline adds no empty line.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class MoxbatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The blank in the folder name exercises quoting in cd lines and file names.
    folder_ = dir_.file("batch folder");
    std::filesystem::create_directories(folder_);
    jobs_ = folder_ + "/my jobs";
  }
  RunResult moxbatch(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    // Every call names the job file with --file ahead of the subcommand and runs with the temp
    // folder as its working folder.
    args.insert(args.begin(), {MOXBATCH_PROGRAM, "--file", jobs_});
    return run_program(args, dir_.path(), env);
  }
  // These three jobs are a word list full of quotes and a $ that the shell must not expand, a job
  // that succeeds, and /bin/false, which makes every run of this batch end with status 1.
  void add_three() {
    for (const std::vector<std::string>& job : {std::vector<std::string>{"/bin/echo", "two words", "it's \"quoted\"", "$HOME"},
                                                std::vector<std::string>{"/bin/true"},
                                                std::vector<std::string>{"/bin/false", "it fails"}}) {
      std::vector<std::string> args = {"add", "--"};
      args.insert(args.end(), job.begin(), job.end());
      const RunResult r = moxbatch(args);
      ASSERT_EQ(r.status, 0) << r.err;
    }
  }
  std::map<uint32_t, batch::JobResult> results() { return batch::parse_run_log(read_text(jobs_ + ".log")); }
  // One is subtracted for the header line of the log.
  size_t result_lines() { return lines_of(read_text(jobs_ + ".log")).size() - 1; }

  TempDir dir_;
  std::string folder_, jobs_;
};

TEST_F(MoxbatchTest, AddWritesQuotedLinesThatListShows) {
  add_three();
  const std::vector<std::string> lines = lines_of(read_text(jobs_));
  ASSERT_EQ(lines.size(), 3u);
  const std::string cd = "cd -- '" + std::filesystem::current_path().string() + "' && ";
  EXPECT_EQ(lines[0], cd + "'/bin/echo' 'two words' 'it'\\''s \"quoted\"' '$HOME'");
  EXPECT_EQ(lines[1], cd + "'/bin/true'");
  EXPECT_EQ(lines[2], cd + "'/bin/false' 'it fails'");

  // Words after the program, such as --help, belong to the job. --cd picks the folder it runs in.
  ASSERT_EQ(moxbatch({"add", "--cd", folder_, "/bin/echo", "--help"}).status, 0);
  // --no-cd writes the line without any cd, and "--" keeps -n as the job's word.
  ASSERT_EQ(moxbatch({"add", "--no-cd", "--", "/bin/echo", "-n"}).status, 0);
  const std::vector<std::string> more = lines_of(read_text(jobs_));
  ASSERT_EQ(more.size(), 5u);
  EXPECT_EQ(more[3], "cd -- '" + folder_ + "' && '/bin/echo' '--help'");
  EXPECT_EQ(more[4], "'/bin/echo' '-n'");

  const RunResult list = moxbatch({"list"});
  EXPECT_EQ(list.status, 0);
  const std::vector<std::string> shown = lines_of(list.out);
  ASSERT_EQ(shown.size(), 5u);
  // list shows the job number right-aligned in four columns, then a padded status, then the job
  // line.
  EXPECT_EQ(shown[0], "   1  waiting            " + lines[0]);
  EXPECT_EQ(shown[4], "   5  waiting            " + more[4]);

  // The job file of the environment when no --file is given.
  const RunResult env_add = run_program({MOXBATCH_PROGRAM, "add", "/bin/true"}, dir_.path(),
                                        {{"MOXBATCH_JOBS", dir_.file("env.jobs")}});
  EXPECT_EQ(env_add.status, 0) << env_add.err;
  EXPECT_EQ(lines_of(read_text(dir_.file("env.jobs"))).size(), 1u);
  // And the default under XDG_DATA_HOME, made with its folders.
  const RunResult xdg_add = run_program({MOXBATCH_PROGRAM, "add", "/bin/true"}, dir_.path(),
                                        {{"XDG_DATA_HOME", dir_.file("data")}, {"MOXBATCH_JOBS", ""}});
  EXPECT_EQ(xdg_add.status, 0) << xdg_add.err;
  EXPECT_EQ(lines_of(read_text(dir_.file("data/moxtools/batch.jobs"))).size(), 1u);
}

TEST_F(MoxbatchTest, RunRecordsEachJobAndAResumeSkipsFinishedOnes) {
  if (!parallel_installed()) GTEST_SKIP() << "GNU parallel is not installed (scripts/setup installs it)";
  add_three();
  // This runs two jobs at a time. Job 3 fails, so the run ends with status 1.
  const RunResult first = moxbatch({"run", "-j", "2"});
  EXPECT_EQ(first.status, 1) << "one job fails";
  EXPECT_NE(first.out.find("two words it's \"quoted\" $HOME\n"), std::string::npos) << first.out;
  EXPECT_NE(first.err.find("3 jobs: 2 done, 1 failed, 0 not run"), std::string::npos) << first.err;
  EXPECT_NE(first.err.find("job 3 (exit 1)"), std::string::npos) << first.err;
  std::map<uint32_t, batch::JobResult> r = results();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_TRUE(r[1].succeeded());
  EXPECT_TRUE(r[2].succeeded());
  EXPECT_EQ(r[3].exit_value, 1);
  EXPECT_EQ(result_lines(), 3u);

  const RunResult list = moxbatch({"list"});
  const std::vector<std::string> shown = lines_of(list.out);
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].substr(0, 24), "   1  done              ");
  EXPECT_EQ(shown[2].substr(0, 24), "   3  failed (exit 1)   ");

  // A new job, then a rerun: only the new one runs; the failure still counts against the batch.
  ASSERT_EQ(moxbatch({"add", "/bin/echo", "fourth job"}).status, 0);
  const RunResult again = moxbatch({"run", "-j", "2"});
  EXPECT_EQ(again.status, 1);
  // Jobs that are already logged as done or failed are skipped, so only the new echo prints.
  EXPECT_EQ(again.out, "fourth job\n");
  EXPECT_NE(again.err.find("4 jobs: 3 done, 1 failed, 0 not run"), std::string::npos) << again.err;
  EXPECT_EQ(result_lines(), 4u);

  // --retry-failed runs the failed job (only it) once more.
  const RunResult retry = moxbatch({"run", "--retry-failed"});
  EXPECT_EQ(retry.status, 1);
  EXPECT_EQ(retry.out, "");
  EXPECT_EQ(result_lines(), 5u);

  // --fresh forgets the log and runs everything again.
  const RunResult fresh = moxbatch({"run", "--fresh", "-j", "1"});
  EXPECT_EQ(fresh.status, 1);
  EXPECT_NE(fresh.out.find("two words"), std::string::npos);
  EXPECT_NE(fresh.out.find("fourth job"), std::string::npos);
  EXPECT_EQ(result_lines(), 4u);

  // A batch with every job done ends 0 (here through the machine list, ":" being this machine).
  ASSERT_EQ(moxbatch({"clear"}).status, 0);
  ASSERT_EQ(moxbatch({"add", "/bin/true"}).status, 0);
  // ":" stands for the local machine in GNU parallel's login list.
  const RunResult clean = moxbatch({"run", "--sshlogin", ":"});
  EXPECT_EQ(clean.status, 0) << clean.err;
  EXPECT_NE(clean.err.find("1 job: 1 done, 0 failed, 0 not run"), std::string::npos) << clean.err;
}

TEST_F(MoxbatchTest, RunWithoutParallelSaysSo) {
  add_three();
  // With PATH pointing at a folder that does not exist, parallel cannot be found. That gives
  // status 1, not a usage error.
  const RunResult r = moxbatch({"run"}, {{"PATH", dir_.file("nothing here")}});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("GNU parallel is not installed"), std::string::npos) << r.err;
}

TEST_F(MoxbatchTest, SlurmScriptRunsLineNOfTheJobFile) {
  add_three();
  const std::string script = dir_.file("batch.sh");
  // --max-running 2 becomes the %2 limit on the array, and each --sbatch value becomes its own
  // #SBATCH line.
  const RunResult r = moxbatch({"slurm", "-o", script, "--max-running", "2", "--sbatch", "--time=00:10:00"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string text = read_text(script);
  const std::vector<std::string> lines = lines_of(text);
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[0], "#!/bin/sh");
  // Every #SBATCH line comes before the first command.
  std::vector<std::string> sbatch;
  // #SBATCH lines are collected until the first non-empty line that is not a comment, so
  // directives placed after a command would not be found.
  for (const std::string& l : lines) {
    if (l.rfind("#SBATCH ", 0) == 0) {
      sbatch.push_back(l);
    } else if (!l.empty() && l[0] != '#') {
      break;
    }
  }
  EXPECT_NE(std::find(sbatch.begin(), sbatch.end(), "#SBATCH --array=1-3%2"), sbatch.end()) << text;
  EXPECT_NE(std::find(sbatch.begin(), sbatch.end(), "#SBATCH --time=00:10:00"), sbatch.end()) << text;
  // The script holds the job file path in single quotes and picks line ${task} of it with sed.
  EXPECT_NE(text.find("jobs='" + jobs_ + "'\n"), std::string::npos) << text;
  EXPECT_NE(text.find("sed -n \"${task}p\" \"$jobs\""), std::string::npos) << text;
  struct stat st {};
  ASSERT_EQ(stat(script.c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);

  // As an array task would run it: task N runs job N, with job N's status.
  struct Task {
    const char* id;
    int status;
    const char* out;
  };
  // Task 3 runs /bin/false. Task 4 is past the three jobs and still ends with 1 and no output.
  for (const Task& t : {Task{"1", 0, "two words it's \"quoted\" $HOME\n"}, Task{"2", 0, ""}, Task{"3", 1, ""},
                        Task{"4", 1, ""}}) {
    SCOPED_TRACE(t.id);
    const RunResult run = run_program({"/bin/sh", script}, dir_.path(), {{"SLURM_ARRAY_TASK_ID", t.id}});
    EXPECT_EQ(run.status, t.status) << run.err;
    EXPECT_EQ(run.out, t.out);
  }
  // An empty task id must not run a job successfully.
  const RunResult outside = run_program({"/bin/sh", script}, dir_.path(), {{"SLURM_ARRAY_TASK_ID", ""}});
  EXPECT_NE(outside.status, 0);

  // Without -o the script goes to stdout; without jobs there is no script.
  const RunResult to_stdout = moxbatch({"slurm"});
  EXPECT_EQ(to_stdout.status, 0);
  // Without --max-running the array has no % limit.
  EXPECT_NE(to_stdout.out.find("#SBATCH --array=1-3\n"), std::string::npos) << to_stdout.out;
  ASSERT_EQ(moxbatch({"clear"}).status, 0);
  const RunResult none = moxbatch({"slurm"});
  // With no jobs, slurm writes nothing and exits 1.
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
}

TEST_F(MoxbatchTest, ClearEmptiesTheJobsAndForgetsTheRunLog) {
  add_three();
  // This fake log marks job 1 as done.
  write_text(jobs_ + ".log", "Seq\tHost\tStarttime\tJobRuntime\tSend\tReceive\tExitval\tSignal\tCommand\n"
                             "1\t:\t1\t0\t0\t0\t0\t0\tx\n");
  EXPECT_EQ(lines_of(moxbatch({"list"}).out)[0].substr(0, 10), "   1  done");
  const RunResult r = moxbatch({"clear"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_text(jobs_), "");
  // clear removes the run log as well.
  EXPECT_FALSE(std::filesystem::exists(jobs_ + ".log"));
  const RunResult list = moxbatch({"list"});
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.out, "");
  EXPECT_NE(list.err.find("no jobs"), std::string::npos);
  // A new first job is not taken for the old one that finished.
  ASSERT_EQ(moxbatch({"add", "/bin/true"}).status, 0);
  // With the log gone, the new job 1 is not matched to the old finished job 1.
  EXPECT_EQ(lines_of(moxbatch({"list"}).out)[0].substr(0, 13), "   1  waiting");
}

TEST_F(MoxbatchTest, WrongUsageExitsTwo) {
  struct Case {
    std::vector<std::string> args;
    const char* err_part;
  };
  // Each case must exit 2 with this text in stderr and must not create the job file.
  const Case cases[] = {
      {{}, "no command"},
      {{"launch"}, "unknown command launch"},
      {{"--frobnicate", "list"}, "unknown switch --frobnicate"},
      {{"add"}, "needs a program"},
      {{"add", "--"}, "needs a program"},
      {{"add", "--bogus", "/bin/true"}, "unknown switch of add"},
      {{"add", "/bin/echo", "two\nlines"}, "line break"},
      {{"run", "-j", "0"}, "-j needs a whole number"},
      {{"run", "-j", "two"}, "-j needs a whole number"},
      {{"run", "-j"}, "unknown or incomplete switch of run: -j"},
      {{"run", "--sshlogin", ""}, "--sshlogin needs a login"},
      {{"slurm", "--sbatch", "--time=1\n/bin/rm"}, "one line"},
      {{"slurm", "--name", "a b"}, "--name takes"},
      {{"list", "extra"}, "takes no more words"},
      {{"clear", "extra"}, "takes no more words"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    const RunResult r = moxbatch(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.err_part), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(jobs_)) << "nothing was added";
  }
  const RunResult help = moxbatch({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--sshlogin"), std::string::npos);
  // --version after a subcommand still exits 0.
  EXPECT_EQ(moxbatch({"run", "--version"}).status, 0);
  // A job's own --help is the job's, not moxbatch's.
  ASSERT_EQ(moxbatch({"add", "/bin/echo", "--help"}).status, 0);
  EXPECT_EQ(lines_of(read_text(jobs_)).size(), 1u);
}

}  // namespace
}  // namespace mox::testing
