// SPDX-FileCopyrightText: 2026 The Larkmoor developers
//
// SPDX-License-Identifier: MIT

// larkmoor, run from outside as a launcher would start it: exact argv and envp, captured output,
// and standard output sent wherever a user might send it.

#include "spawn.hpp"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The program under test: the one built beside the tests, or an installed one that LARKMOOR_TEST_PROGRAM
// names, as a distribution's tests of its package would run them.
std::string program_under_test() {
  const char *named = std::getenv("LARKMOOR_TEST_PROGRAM");
  return named != nullptr && *named != '\0' ? named : LARKMOOR_PATH;
}

const std::string larkmoor = program_under_test();

// What larkmoor must write for envp: a line feed and two spaces before each entry, two line feeds at the end.
std::string listing(const std::vector<std::string> &envp) {
  std::string bytes;
  for (const std::string &entry : envp) bytes += "\n  " + entry;
  return bytes + "\n\n";
}

std::string every_byte() {
  std::string bytes;
  for (int byte = 1; byte <= 255; ++byte) bytes += static_cast<char>(byte);
  return bytes;
}

// The kernel passes at most 131072 bytes per string, its terminating zero included.
std::string longest_entry() { return "LONG=" + std::string(131071 - 5, 'v'); }

// About 1.5 MB in 24,000 entries: far more than any stream buffer.
std::vector<std::string> large_environment() {
  std::vector<std::string> envp;
  for (int i = 0; i < 24000; ++i) {
    std::string entry = "LARKMOOR_" + std::to_string(i) + "=";
    envp.push_back(entry + std::string(64 - entry.size(), static_cast<char>('a' + i % 26)));
  }
  return envp;
}

// Equal bytes, or where they first differ: a whole listing in a failure message helps nobody.
testing::AssertionResult same_bytes(const std::string &actual, const std::string &expected) {
  if (actual == expected) return testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  return testing::AssertionFailure() << "got " << actual.size() << " bytes, expected " << expected.size()
                                     << "; first difference at offset " << at << ": got \""
                                     << actual.substr(at, 24) << "\", expected \"" << expected.substr(at, 24)
                                     << "\"";
}

// How a run ended, in words that read well in a failure message.
std::string ending(int status) {
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("killed by SIG") + sigabbrev_np(WTERMSIG(status));
  return "wait status " + std::to_string(status);
}

struct ListingCase {
  std::string name;
  std::vector<std::string> envp;
  std::string expected;
};

std::vector<ListingCase> listing_cases() {
  const std::vector<std::string> invalid_utf8{"BAD=\xff\xfe", "CUT=\xc3", "OVERLONG=\xc0\xaf",
                                              "SURROGATE=\xed\xa0\x80", "\x80\x80=\x80"};
  return {
      {"empty", {}, "\n\n"},
      {"one_entry", {"A=1"}, "\n  A=1\n\n"},
      {"in_order", {"X=1", "Y=2"}, "\n  X=1\n  Y=2\n\n"},
      {"reverse_order", {"Y=2", "X=1"}, "\n  Y=2\n  X=1\n\n"},
      {"empty_value", {"EMPTY="}, "\n  EMPTY=\n\n"},
      {"no_equals_sign_and_empty_entry",
       {"NOEQUALS", "", "=", "=leading"},
       "\n  NOEQUALS\n  \n  =\n  =leading\n\n"},
      {"line_feed_in_value", {"TEXT=one\ntwo", "CRLF=a\r\n"}, "\n  TEXT=one\ntwo\n  CRLF=a\r\n\n\n"},
      {"name_twice", {"D=1", "OTHER=x", "D=2"}, "\n  D=1\n  OTHER=x\n  D=2\n\n"},
      {"same_entry_in_a_row",
       {"SAME=1", "SAME=1", "SAME=1", "", "", "END=1"},
       "\n  SAME=1\n  SAME=1\n  SAME=1\n  \n  \n  END=1\n\n"},
      {"every_byte_value",
       {"ALL=" + every_byte(), every_byte()},
       listing({"ALL=" + every_byte(), every_byte()})},
      {"invalid_utf8", invalid_utf8, listing(invalid_utf8)},
      {"longest_entry", {"A=1", longest_entry(), "Z=26"}, listing({"A=1", longest_entry(), "Z=26"})},
      {"large_environment", large_environment(), listing(large_environment())},
  };
}

class Listing : public testing::TestWithParam<std::tuple<ListingCase, Stdout>> {};

TEST_P(Listing, IsExactOnStdoutAndNothingElse) {
  const auto &[test, stdout_to] = GetParam();
  Launch launch;
  launch.envp = test.envp;
  launch.stdout_to = stdout_to;
  const Outcome run = spawn(larkmoor, launch);
  EXPECT_TRUE(same_bytes(run.out, test.expected));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(ending(run.status), "exit 0");
}

std::string listing_name(const testing::TestParamInfo<Listing::ParamType> &test) {
  const auto &[listing_case, stdout_to] = test.param;
  return listing_case.name + (stdout_to == Stdout::pipe ? "_to_pipe" : "_to_file");
}

INSTANTIATE_TEST_SUITE_P(Cases, Listing,
                         testing::Combine(testing::ValuesIn(listing_cases()),
                                          testing::Values(Stdout::pipe, Stdout::regular_file)),
                         listing_name);

TEST(Arguments, ChangeNothing) {
  const std::vector<std::vector<std::string>> argvs{
      {},
      {"larkmoor"},
      {"larkmoor", "--help"},
      {"larkmoor", "--version"},
      {"larkmoor", "-0", "-u", "A", "-i", "-"},
      {"/some/other/name", "", "A=2", "\n", "\xff\xfe", "%s%n"},
      std::vector<std::string>(1000, "--null"),
  };
  const std::vector<std::string> envp{"A=1", "B=2"};
  for (const auto &argv : argvs) {
    SCOPED_TRACE("argc " + std::to_string(argv.size()));
    Launch launch;
    launch.argv = argv;
    launch.envp = envp;
    const Outcome run = spawn(larkmoor, launch);
    EXPECT_TRUE(same_bytes(run.out, listing(envp)));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(ending(run.status), "exit 0");
  }
}

TEST(Stdin, IsLeftUnread) {
  Launch launch;
  launch.envp = {"A=1"};
  launch.stdin_bytes = "B=2\nnot for larkmoor\n";
  const Outcome run = spawn(larkmoor, launch);
  EXPECT_EQ(run.out, "\n  A=1\n\n");
  EXPECT_EQ(run.unread_stdin, launch.stdin_bytes);
  EXPECT_EQ(ending(run.status), "exit 0");
}

// Where standard output goes, how SIGPIPE is set, and how the run must end.
struct Failure {
  std::string name;
  Stdout stdout_to;
  bool ignore_sigpipe;
  bool close_stderr;
  std::string err;
  std::string ending;
};

const std::vector<Failure> failures{
    {"dev_full", Stdout::dev_full, true, false, "larkmoor: write error: No space left on device\n", "exit 1"},
    {"closed", Stdout::closed, true, false, "larkmoor: write error: Bad file descriptor\n", "exit 1"},
    {"widowed_pipe", Stdout::widowed_pipe, true, false, "larkmoor: write error: Broken pipe\n", "exit 1"},
    {"stdout_and_stderr_closed", Stdout::closed, true, true, "", "exit 1"},
    {"widowed_pipe_default_sigpipe", Stdout::widowed_pipe, false, false, "", "killed by SIGPIPE"},
};

// A small listing fails when the buffer is flushed at the end; a large one fails part-way through.
class WriteError : public testing::TestWithParam<std::tuple<Failure, bool>> {};

TEST_P(WriteError, IsNeverASuccess) {
  const auto &[failure, large] = GetParam();
  Launch launch;
  launch.envp = large ? large_environment() : std::vector<std::string>{"A=1"};
  launch.stdout_to = failure.stdout_to;
  launch.ignore_sigpipe = failure.ignore_sigpipe;
  launch.close_stderr = failure.close_stderr;
  const Outcome run = spawn(larkmoor, launch);
  EXPECT_EQ(run.err, failure.err);
  EXPECT_EQ(ending(run.status), failure.ending);
}

std::string write_error_name(const testing::TestParamInfo<WriteError::ParamType> &test) {
  const auto &[failure, large] = test.param;
  return failure.name + (large ? "_large" : "_small");
}

INSTANTIATE_TEST_SUITE_P(Cases, WriteError, testing::Combine(testing::ValuesIn(failures), testing::Bool()),
                         write_error_name);

// Whether this process may chroot: as root, or in a user namespace of its own, which a system may refuse,
// as a process that is itself in a chroot is refused one.
bool may_chroot() {
  if (geteuid() == 0) return true;
  const pid_t pid = fork();
  if (pid == 0) _exit(unshare(CLONE_NEWUSER) == 0 && chroot("/") == 0 ? 0 : 1);
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Containers, chroots and minimal images may hold no shared libraries at all.
TEST(StaticBuild, RunsInAnEmptyRoot) {
  if (LARKMOOR_STATIC == 0) GTEST_SKIP() << "dynamic build: it needs its shared libraries";
  if (!may_chroot()) {
    GTEST_SKIP()
        << "chroot needs root, or a user namespace, which this system refuses; run the tests as root "
           "to check the empty root";
  }
  std::string root = (std::filesystem::temp_directory_path() / "larkmoor-root-XXXXXX").string();
  ASSERT_NE(mkdtemp(root.data()), nullptr);
  std::filesystem::copy_file(larkmoor, root + "/larkmoor");
  Launch launch;
  launch.envp = {"A=1", "B=2"};
  launch.root = root;
  const Outcome run = spawn("/larkmoor", launch);
  std::filesystem::remove_all(root);
  EXPECT_EQ(run.out, "\n  A=1\n  B=2\n\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(ending(run.status), "exit 0");
}

}  // namespace
