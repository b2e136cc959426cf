// SPDX-FileCopyrightText: 2026 The Larkmoor developers
//
// SPDX-License-Identifier: MIT

// The empty listing in one write system call, with no C library to start: the least any program pays.

namespace {

constexpr long write_call = 1;
constexpr long exit_group_call = 231;

long system_call(long number, long first, const void *second, long third) {
  long result = 0;
  asm volatile("syscall"
               : "=a"(result)
               : "a"(number), "D"(first), "S"(second), "d"(third)
               : "rcx", "r11", "memory");
  return result;
}

}  // namespace

extern "C" [[noreturn]] void _start() {
  const long written = system_call(write_call, 1, "\n\n", 2);
  system_call(exit_group_call, written == 2 ? 0 : 1, nullptr, 0);
  __builtin_unreachable();
}
