// SPDX-FileCopyrightText: 2026 The Larkmoor developers
//
// SPDX-License-Identifier: MIT

#include "spawn.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Takes the error from errno as it stands, so call it straight after the failing call, before
// anything that could change errno.
[[noreturn]] void fail(const char *what) { throw std::system_error(errno, std::generic_category(), what); }

// A descriptor owned by the parent, always close-on-exec and never 0, 1 or 2, so that the
// child's dup2 calls onto the standard descriptors cannot clobber one another.
class Fd {
public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {
    if (fd_ < 0) fail("open");
    // If the parent itself runs with descriptor 1 closed, open may return 1. F_DUPFD_CLOEXEC then
    // copies it to the lowest free number from 3 up, and the low one is closed.
    if (fd_ <= STDERR_FILENO) {
      const int high = fcntl(fd_, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
      ::close(fd_);
      fd_ = high;
      if (fd_ < 0) fail("fcntl");
    }
  }
  Fd(Fd &&other) noexcept : fd_(other.release()) {}
  Fd &operator=(Fd &&other) noexcept {
    // The other object gives up its descriptor before reset closes ours, so even a self-move keeps
    // the descriptor open.
    reset(other.release());
    return *this;
  }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  ~Fd() { reset(); }

  [[nodiscard]] int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

private:
  int fd_ = -1;
};

struct Pipe {
  Fd read, write;
};

// Close-on-exec keeps these ends out of the started program, which gets only the copies that dup2
// makes.
Pipe make_pipe() {
  std::array<int, 2> ends{};
  if (pipe2(ends.data(), O_CLOEXEC) != 0) fail("pipe2");
  return {Fd(ends[0]), Fd(ends[1])};
}

void write_all(int fd, const std::string &bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno != EINTR) fail("write");
    // A write may take only part of the bytes, so the next one starts at done. An interrupted
    // write adds nothing and is tried again.
    if (n > 0) done += static_cast<std::size_t>(n);
  }
}

// Reads one chunk into sink; false at end of file.
bool read_some(int fd, std::string &sink) {
  std::array<char, 65536> chunk{};
  ssize_t n = ::read(fd, chunk.data(), chunk.size());
  while (n < 0 && errno == EINTR) n = ::read(fd, chunk.data(), chunk.size());
  if (n < 0) fail("read");
  sink.append(chunk.data(), static_cast<std::size_t>(n));
  return n > 0;
}

std::string read_to_end(int fd) {
  std::string bytes;
  while (read_some(fd, bytes)) {
  }
  return bytes;
}

// Both pipes are drained together: a child blocked writing one while we wait on the other
// would never finish.
void drain(Fd &out, std::string &out_bytes, Fd &err, std::string &err_bytes) {
  // An Fd holding -1, whether reset or never opened, is passed over by poll, which leaves its
  // revents at 0.
  while (out.get() >= 0 || err.get() >= 0) {
    std::array<pollfd, 2> fds{{{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}}};
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      fail("poll");
    }
    // Tests for any event, not just POLLIN: a closed write end can show as POLLHUP alone, and the
    // read then returns 0 and ends this stream.
    if (fds[0].revents != 0 && !read_some(out.get(), out_bytes)) out.reset();
    if (fds[1].revents != 0 && !read_some(err.get(), err_bytes)) err.reset();
  }
}

Fd regular_file() {
  const char *tmpdir = std::getenv("TMPDIR");
  std::string path = tmpdir != nullptr ? tmpdir : "/tmp";
  path += "/larkmoor-test-XXXXXX";
  // mkostemp fills in the X's within path itself, so unlink removes the real name. The file lives
  // on until its last descriptor closes.
  Fd file(mkostemp(path.data(), O_CLOEXEC));
  unlink(path.c_str());
  return file;
}

// The pointers borrow from strings, which must outlive them unchanged. An empty vector gives a
// lone null pointer.
std::vector<char *> null_terminated(const std::vector<std::string> &strings) {
  std::vector<char *> pointers;
  pointers.reserve(strings.size() + 1);
  for (const std::string &s : strings) pointers.push_back(const_cast<char *>(s.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// Puts each descriptor in place as the child's 0, 1 and 2 (-1: closed) and runs the program.
// This runs between fork and execve, so it makes async-signal-safe calls only.
[[noreturn]] void exec_child(const std::string &program, std::vector<char *> &argv, std::vector<char *> &envp,
                             const Launch &launch, std::array<int, 3> stdio) {
  // An ignored signal stays ignored across execve, so both cases are set outright rather than
  // inherited from the parent.
  bool ready = signal(SIGPIPE, launch.ignore_sigpipe ? SIG_IGN : SIG_DFL) != SIG_ERR;
  for (std::size_t i = 0; ready && i < stdio.size(); ++i) {
    const int target = static_cast<int>(i);
    // EBADF means the target was already closed, which is the state wanted. The copy dup2 makes is
    // not close-on-exec, so it survives execve.
    ready = stdio[i] < 0 ? close(target) == 0 || errno == EBADF : dup2(stdio[i], target) == target;
  }
  // Another user may chroot only in a user namespace of its own, where it holds the capability.
  if (ready && !launch.root.empty() && geteuid() != 0) ready = unshare(CLONE_NEWUSER) == 0;
  if (ready && !launch.root.empty()) ready = chroot(launch.root.c_str()) == 0 && chdir("/") == 0;
  if (ready) execve(program.c_str(), argv.data(), envp.data());
  // _exit skips the exit handlers and stdio buffers copied from the parent. Any failed step above
  // ends here as status 127.
  _exit(127);
}

}  // namespace

Outcome spawn(const std::string &program, const Launch &launch) {
  Pipe in = make_pipe();
  // Nobody reads yet, so bytes beyond the pipe's capacity would block here for good.
  write_all(in.write.get(), launch.stdin_bytes);
  in.write.reset();

  Pipe out;
  Pipe err;
  Fd child_stdout;
  switch (launch.stdout_to) {
  case Stdout::pipe:
    out = make_pipe();
    child_stdout = std::move(out.write);
    break;
  case Stdout::regular_file:
    child_stdout = regular_file();
    break;
  case Stdout::dev_full:
    child_stdout = Fd(open("/dev/full", O_WRONLY | O_CLOEXEC));
    break;
  case Stdout::widowed_pipe: {
    // The read end closes with this scope, before the fork, leaving a write end without a reader.
    Pipe widowed = make_pipe();
    child_stdout = std::move(widowed.write);
    break;
  }
  case Stdout::closed:
    break;
  }
  if (!launch.close_stderr) err = make_pipe();

  // Built before the fork because allocating memory in the child would not be async-signal-safe.
  std::vector<char *> argv = null_terminated(launch.argv);
  std::vector<char *> envp = null_terminated(launch.envp);

  const pid_t pid = fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    exec_child(program, argv, envp, launch, {in.read.get(), child_stdout.get(), err.write.get()});
  }

  Outcome outcome;
  // While the parent holds a write end, drain never sees end of file. The regular file stays open
  // to be read back below.
  if (launch.stdout_to != Stdout::regular_file) child_stdout.reset();
  err.write.reset();
  drain(out.read, outcome.out, err.read, outcome.err);
  while (waitpid(pid, &outcome.status, 0) < 0) {
    if (errno != EINTR) fail("waitpid");
  }
  if (launch.stdout_to == Stdout::regular_file) {
    // The child's copy shares this file offset, which its writes moved to the end.
    if (lseek(child_stdout.get(), 0, SEEK_SET) != 0) fail("lseek");
    outcome.out = read_to_end(child_stdout.get());
  }
  outcome.unread_stdin = read_to_end(in.read.get());
  return outcome;
}
