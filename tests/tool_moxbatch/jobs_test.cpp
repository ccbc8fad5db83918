// The batch scheduler's pieces: shell quoting proven by a real shell, job lines, the job file
// under concurrent adds, and reading the run log.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/run_program.hpp"
#include "support/temp_dir.hpp"
#include "tools/moxbatch/jobs/job_file.hpp"
#include "tools/moxbatch/jobs/job_line.hpp"
#include "tools/moxbatch/jobs/run_log.hpp"

namespace mox::batch {
namespace {

// Each word hits a shell special case: emptiness, single and double quotes, backslash, the
// expansions $, ` and $(), globs, separators, a tab, bytes above 0x7F, a leading dash, tilde, #
// and !.
const std::vector<std::string> kAwkwardWords = {
    "plain", "", "two words", "it's", "'", "''", "\"double\"", "back\\slash", "$HOME", "`date`", "$(id)",
    "*", "a;b|c&d", "{}", "tab\there", "caf\xC3\xA9", "-n", "~", "#not a comment", "!bang"};

TEST(ShellQuote, AShellGivesBackEveryWordAsItWas) {
  const mox::testing::TempDir dir;
  // printf '%s\0' ends each argument with a NUL, so words holding blanks or tabs split back
  // unambiguously.
  std::string script = "printf '%s\\0'";
  for (const std::string& w : kAwkwardWords) script += " " + shell_quote(w);
  const mox::testing::RunResult r = mox::testing::run_program({"/bin/sh", "-c", script}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> got;
  size_t start = 0;
  // The output is split at each NUL. Every word ends in one, so no text is left over at the end.
  for (size_t end; (end = r.out.find('\0', start)) != std::string::npos; start = end + 1)
    got.push_back(r.out.substr(start, end - start));
  EXPECT_EQ(got, kAwkwardWords);
}

TEST(JobLine, QuotesEveryWordAfterTheFolder) {
  // Each word is single-quoted, and an embedded ' becomes '\''. The folder goes through "cd --" so
  // a leading dash cannot read as an option.
  EXPECT_EQ(job_line({"/bin/echo", "a b", "it's"}, "/data/my clips"),
            "cd -- '/data/my clips' && '/bin/echo' 'a b' 'it'\\''s'");
  // An empty folder drops the cd prefix.
  EXPECT_EQ(job_line({"quab", "in.y4m"}, ""), "'quab' 'in.y4m'");
  // Empty argv or a line break (LF or CR) in any word or in the folder gives no line, because the
  // job file holds one job per line.
  EXPECT_EQ(job_line({}, "/tmp"), std::nullopt);
  EXPECT_EQ(job_line({"/bin/echo", "two\nlines"}, ""), std::nullopt);
  EXPECT_EQ(job_line({"/bin/echo", "carriage\rreturn"}, ""), std::nullopt);
  EXPECT_EQ(job_line({"/bin/echo"}, "/a\nb"), std::nullopt);
}

TEST(JobFile, ConcurrentAddsKeepWholeLines) {
  const mox::testing::TempDir dir;
  // The folders along this path do not exist yet, so append_job has to create them.
  const std::string path = dir.file("deep/er/batch.jobs");
  // 5000-character words make lines long enough that a write split or interleaved between threads
  // would show.
  const std::string long_word(5000, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        std::string error;
        EXPECT_TRUE(append_job(path, "'job' '" + std::to_string(t) + "' '" + long_word + "'", &error)) << error;
      }
    });
  for (std::thread& t : threads) t.join();
  std::vector<std::string> jobs;
  std::string error;
  ASSERT_TRUE(read_jobs(path, &jobs, &error)) << error;
  // 4 threads times 50 adds is 200 lines. Exactly 4 distinct lines, each seen 50 times, proves
  // that no line was torn or merged.
  ASSERT_EQ(jobs.size(), 200u);
  std::map<std::string, int> seen;
  for (const std::string& j : jobs) ++seen[j];
  ASSERT_EQ(seen.size(), 4u);
  for (int t = 0; t < 4; ++t) EXPECT_EQ(seen["'job' '" + std::to_string(t) + "' '" + long_word + "'"], 50);
}

TEST(JobFile, AnUnfinishedLastLineIsEndedFirstAndClearEmpties) {
  const mox::testing::TempDir dir;
  const std::string path = dir.file("batch.jobs");
  // The file ends without a newline, so the append must end that line first.
  mox::testing::write_text(path, "'first'");
  std::string error;
  ASSERT_TRUE(append_job(path, "'second'", &error)) << error;
  EXPECT_EQ(mox::testing::read_text(path), "'first'\n'second'\n");
  ASSERT_TRUE(clear_jobs(path, &error)) << error;
  // The vector starts non-empty to show that read_jobs replaces its content rather than adding to
  // it.
  std::vector<std::string> jobs{"stale"};
  ASSERT_TRUE(read_jobs(path, &jobs, &error));
  EXPECT_TRUE(jobs.empty());
  // Clearing or reading a missing job file succeeds and counts as no jobs.
  ASSERT_TRUE(clear_jobs(dir.file("missing.jobs"), &error)) << error;
  ASSERT_TRUE(read_jobs(dir.file("missing.jobs"), &jobs, &error));
  EXPECT_TRUE(jobs.empty());
}

TEST(JobFile, OneRunAtATime) {
  const mox::testing::TempDir dir;
  bool busy = false;
  std::string error;
  // first stays in scope and keeps its lock, so the second lock on the same log fails and reports
  // busy.
  const Fd first = lock_run_log(dir.file("batch.jobs.log"), &busy, &error);
  ASSERT_TRUE(first.ok()) << error;
  const Fd second = lock_run_log(dir.file("batch.jobs.log"), &busy, &error);
  EXPECT_FALSE(second.ok());
  EXPECT_TRUE(busy);
}

TEST(RunLog, ReadsTheLastResultOfEachJob) {
  // The tab-separated columns are those of GNU parallel's --joblog.
  const std::string header = "Seq\tHost\tStarttime\tJobRuntime\tSend\tReceive\tExitval\tSignal\tCommand\n";
  struct Case {
    const char* name;
    std::string text;
    std::map<uint32_t, std::pair<int32_t, int32_t>> want;  // job -> exit value, signal
  };
  const Case cases[] = {
      {"empty", "", {}},
      {"header only", header, {}},
      {"three jobs", header + "1\t:\t1.0\t0.1\t0\t5\t0\t0\t'echo' 'a\tb'\n2\t:\t1.0\t0.1\t0\t0\t1\t0\t'false'\n"
                                   "3\tserver\t1.0\t0.1\t0\t0\t-1\t9\t'sleep' '9'\n",
       {{1, {0, 0}}, {2, {1, 0}}, {3, {-1, 9}}}},
      {"a rerun overrides", header + "2\t:\t1\t0\t0\t0\t1\t0\tx\n2\t:\t2\t0\t0\t0\t0\t0\tx\n", {{2, {0, 0}}}},
      {"padded numbers", header + "   7\t:\t1\t   0.004\t0\t0\t   3\t 0\tx\n", {{7, {3, 0}}}},
      {"cut last line", header + "1\t:\t1\t0\t0\t0\t0\t0\tx\n2\t:\t1\t0\t0\t0\t0", {{1, {0, 0}}}},
      {"malformed lines", "x\t:\t1\t0\t0\t0\t0\t0\tx\n0\t:\t1\t0\t0\t0\t0\t0\tx\n5\t:\t1\n"
                          "99999999999\t:\t1\t0\t0\t0\t0\t0\tx\n6\t:\t1\t0\t0\t0\t1x\t0\tx\n4\t\t\t\t\t\t2\t0\t\n",
       {{4, {2, 0}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::map<uint32_t, JobResult> got = parse_run_log(c.text);
    std::map<uint32_t, std::pair<int32_t, int32_t>> flat;
    for (const auto& [job, r] : got) flat[job] = {r.exit_value, r.signal};
    EXPECT_EQ(flat, c.want);
  }
}

}  // namespace
}  // namespace mox::batch
