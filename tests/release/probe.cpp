// SPDX-FileCopyrightText: 2026 The Larkmoor developers
//
// SPDX-License-Identifier: MIT

// Stands in for larkmoor where a launcher starts it: writes what the launcher handed over, as the kernel
// keeps it in /proc/self/environ, as one line of hex on standard output, then becomes the program under
// test, larkmoor-under-test in the probe's own folder, with the same arguments and environment. One
// launch, so that values which change from one launch to the next, such as a container's host name or an
// ssh client's port, are the same in both.
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <string>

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
  // The probe's own file, not argv[0], which may name a link to it, such as a git hook.
  char self[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length < 0) {
    perror("probe: /proc/self/exe");
    return 127;
  }
  std::string program(self, static_cast<std::size_t>(length));
  program.replace(program.rfind('/') + 1, std::string::npos, "larkmoor-under-test");
  execv(program.c_str(), argv);
  perror(("probe: " + program).c_str());
  return 127;
}
