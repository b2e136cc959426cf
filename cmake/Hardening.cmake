# SPDX-FileCopyrightText: 2026 The Larkmoor developers
#
# SPDX-License-Identifier: MIT

# Debian's hardening flags, by default: each one that the caller's flags do not already choose, as a
# distribution's flags do, and that the compiler or linker takes for the target: the compiler's for every
# target, the linker's for those that link_hardened() links. LARKMOOR_HARDENING=OFF leaves all of them to
# the caller.
include_guard(GLOBAL)
include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)
option(LARKMOOR_HARDENING "Add the hardening flags that the caller's flags do not choose" ON)

# Links TARGET with the linker's hardening flags.
function(link_hardened target)
  get_property(options GLOBAL PROPERTY larkmoor_hardening_link_options)
  target_link_options(${target} PRIVATE ${options})
endfunction()

if(NOT LARKMOOR_HARDENING)
  return()
endif()
string(TOUPPER "${CMAKE_BUILD_TYPE}" build_type)
set(caller_flags "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${build_type}}")

# Adds FLAG unless the caller's flags match CHOSEN, if the compiler takes it.
function(harden flag chosen)
  if(caller_flags MATCHES "${chosen}")
    return()
  endif()
  string(MAKE_C_IDENTIFIER "compiler_takes${flag}" takes)
  check_cxx_compiler_flag(${flag} ${takes})
  if(${takes})
    add_compile_options(${flag})
  endif()
endfunction()
harden(-fstack-protector-strong "-f(no-)?stack-protector")
harden(-fstack-clash-protection "-f(no-)?stack-clash-protection")
harden(-fcf-protection "-f(no-)?cf-protection")  # x86 only
add_compile_options(-Wformat -Werror=format-security)
# _FORTIFY_SOURCE checks only where the compiler optimises, and without optimisation glibc only warns: it is
# added when the last -O of the build's flags optimises, as a release build's -O3 or a distribution's -O2
# does, and not for a debug build or a distribution's -O0 (Debian's noopt).
string(REGEX MATCHALL "(^| )-O[^ ]*" optimisations "${caller_flags}")
list(POP_BACK optimisations optimisation)
string(STRIP "${optimisation}" optimisation)
if(NOT caller_flags MATCHES "_FORTIFY_SOURCE" AND optimisation AND NOT optimisation STREQUAL "-O0")
  add_compile_options(-D_FORTIFY_SOURCE=2)
endif()

# Full RELRO and a stack that is not executable.
foreach(flag IN ITEMS LINKER:-z,relro LINKER:-z,now LINKER:-z,noexecstack)
  string(MAKE_C_IDENTIFIER "linker_takes${flag}" takes)
  check_linker_flag(CXX ${flag} ${takes})
  if(${takes})
    set_property(GLOBAL APPEND PROPERTY larkmoor_hardening_link_options ${flag})
  endif()
endforeach()
