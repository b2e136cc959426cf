// SPDX-FileCopyrightText: 2026 The Larkmoor developers
//
// SPDX-License-Identifier: MIT

// Times commands in rounds: each round runs every command once, with standard output on /dev/null and
// this process's environment, and prints the wall time of each run in nanoseconds, one line per round
// and one column per command. The order runs forwards in one round and backwards in the next, so that a
// drift of the machine's speed falls on every command alike and a ratio taken within a round cancels it.
// Usage: rounds WARMUP ROUNDS COMMAND [-- COMMAND]...   each COMMAND a program's path and its arguments

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

[[noreturn]] void die(const std::string &what) {
  std::cerr << "rounds: " << what << '\n';
  std::exit(2);
}

// One run of a command, from its start to the end of its process.
long long run_nanoseconds(const std::vector<char *> &command, const posix_spawn_file_actions_t &to_null) {
  const auto start = std::chrono::steady_clock::now();
  pid_t child = 0;
  const int failed = posix_spawn(&child, command.front(), &to_null, nullptr, command.data(), environ);
  if (failed != 0) die(std::string(command.front()) + ": " + std::strerror(failed));
  int status = 0;
  if (waitpid(child, &status, 0) != child) die("waitpid: " + std::string(std::strerror(errno)));
  const auto end = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die(std::string(command.front()) + " failed");
  return std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count();
}

}  // namespace

int main(int argc, char *argv[]) {
  if (argc < 4) die("usage: rounds WARMUP ROUNDS COMMAND [-- COMMAND]...");
  const std::vector<char *> args(argv + 1, argv + argc);
  const int warmup = std::stoi(args[0]);
  const int rounds = std::stoi(args[1]);
  std::vector<std::vector<char *>> commands(1);
  for (auto arg = args.begin() + 2; arg != args.end(); ++arg) {
    if (std::strcmp(*arg, "--") == 0) {
      commands.emplace_back();
    } else {
      commands.back().push_back(*arg);
    }
  }
  for (auto &command : commands) {
    if (command.empty()) die("an empty command");
    command.push_back(nullptr);
  }

  posix_spawn_file_actions_t to_null;
  posix_spawn_file_actions_init(&to_null);
  posix_spawn_file_actions_addopen(&to_null, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);

  std::vector<long long> times(commands.size());
  for (int round = -warmup; round < rounds; ++round) {
    for (std::size_t i = 0; i < commands.size(); ++i) {
      const std::size_t which = round % 2 == 0 ? i : commands.size() - 1 - i;
      times[which] = run_nanoseconds(commands[which], to_null);
    }
    if (round < 0) continue;
    for (std::size_t i = 0; i < times.size(); ++i) std::cout << (i == 0 ? "" : " ") << times[i];
    std::cout << '\n';
  }
  posix_spawn_file_actions_destroy(&to_null);
  std::cout.flush();
  return std::cout ? 0 : 1;
}
