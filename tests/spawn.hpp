// SPDX-FileCopyrightText: 2026 The Larkmoor developers
//
// SPDX-License-Identifier: MIT

// Starts a program with an exact argv and envp, as a parent that builds them itself would,
// and collects what it wrote.
#pragma once

#include <string>
#include <vector>

enum class Stdout {
  pipe,          // captured
  regular_file,  // captured, read back after exit
  dev_full,      // every write fails with ENOSPC
  widowed_pipe,  // a pipe whose read end is already closed
  closed,        // descriptor 1 is not open
};

struct Launch {
  std::vector<std::string> argv{"larkmoor"};  // empty: argc is 0
  std::vector<std::string> envp;
  Stdout stdout_to = Stdout::pipe;
  bool close_stderr = false;
  bool ignore_sigpipe = false;  // otherwise SIGPIPE is at its default action
  std::string stdin_bytes;      // waiting on a pipe on standard input: at most a pipe's 64 KiB
  std::string root;             // when set, chroot here first, in a user namespace unless root; the program
                                // is then a path inside it
};

struct Outcome {
  std::string out;           // standard output, when captured
  std::string err;           // standard error, unless closed
  std::string unread_stdin;  // what the program left on standard input
  int status = 0;            // as waitpid reports it
};

Outcome spawn(const std::string &program, const Launch &launch);
