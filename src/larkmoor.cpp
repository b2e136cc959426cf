// SPDX-FileCopyrightText: 2026 The Larkmoor developers
//
// SPDX-License-Identifier: MIT

// larkmoor: write this process's environment to standard output, exactly as received.

#include <cerrno>
#include <cstring>
#include <iostream>

#include <unistd.h>

int main([[maybe_unused]] int argc, [[maybe_unused]] char *argv[]) {
  for (char **ep = environ; *ep != nullptr; ++ep) {
    std::cout << "\n  " << *ep;
  }
  std::cout << "\n\n";

  // Once a write fails the stream stops writing, so errno still holds that write's error here.
  // Flush now rather than at exit, where a failure could no longer change the exit status.
  std::cout.flush();
  if (!std::cout) {
    std::cerr << "larkmoor: write error: " << std::strerror(errno) << '\n';
    return 1;
  }
  return 0;
}
