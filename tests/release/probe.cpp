// SPDX-FileCopyrightText: 2026 The Larkmoor developers
//
// SPDX-License-Identifier: MIT

// Stands in for larkmoor where a launcher starts it: writes what the launcher handed over, as the kernel
// keeps it in /proc/self/environ, as one line of hex on standard output, then becomes the program under
// test with the same arguments and environment. One launch, so that values which change from one launch
// to the next, such as a container's host name or an ssh client's port, are the same in both.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#ifndef PROGRAM_UNDER_TEST
#error "PROGRAM_UNDER_TEST names the program that the probe becomes"
#endif

namespace {

bool write_all(const std::string &text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t written = write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (written < 0) {
      return false;
    }
    done += static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace

int main(int /*argc*/, char *argv[]) {
  const int environ_file = open("/proc/self/environ", O_RDONLY | O_CLOEXEC);
  if (environ_file < 0) {
    perror("probe: /proc/self/environ");
    return 127;
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string line;
  unsigned char buffer[4096];
  ssize_t got = 0;
  while ((got = read(environ_file, buffer, sizeof buffer)) > 0) {
    for (ssize_t at = 0; at < got; ++at) {
      line += digits[buffer[at] >> 4U];
      line += digits[buffer[at] & 15U];
    }
  }
  line += '\n';
  if (got < 0 || !write_all(line)) {
    perror("probe");
    return 127;
  }
  execv(PROGRAM_UNDER_TEST, argv);
  perror("probe: " PROGRAM_UNDER_TEST);
  return 127;
}
