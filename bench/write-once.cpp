// SPDX-FileCopyrightText: 2026 The Larkmoor developers
//
// SPDX-License-Identifier: MIT

// The empty listing in one write through the C library, and nothing else: what a program linked as
// larkmoor is pays to start, write and exit.

#include <unistd.h>

int main() { return write(STDOUT_FILENO, "\n\n", 2) == 2 ? 0 : 1; }
