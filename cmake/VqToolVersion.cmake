# Run at build time (cmake -P): writes the build version of the common library,
# TOOL_VERSION, into a header: release number, build letter, branch tag and short
# revision joined by "-". Without a git checkout (a source tarball) or on a detached
# checkout the branch tag is "main"; without git the revision is "local".
#   -DSOURCE_DIR=<top of the sources> -DOUTPUT=<header> -DRELEASE=<project version>

set(letter "a")
set(branch "main")
set(revision "local")

find_program(GIT_PROGRAM git)
# Only the sources' own repository counts, not one that happens to enclose a tarball.
if(GIT_PROGRAM AND EXISTS "${SOURCE_DIR}/.git")
  execute_process(COMMAND "${GIT_PROGRAM}" -C "${SOURCE_DIR}" rev-parse --short HEAD
    RESULT_VARIABLE status OUTPUT_VARIABLE text OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(status EQUAL 0 AND text MATCHES "^[0-9a-f]+$")
    set(revision "${text}")
  endif()
  execute_process(COMMAND "${GIT_PROGRAM}" -C "${SOURCE_DIR}" rev-parse --abbrev-ref HEAD
    RESULT_VARIABLE status OUTPUT_VARIABLE text OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(status EQUAL 0 AND NOT text STREQUAL "" AND NOT text STREQUAL "HEAD")
    # "-" joins the parts, so a branch name keeps only letters, digits, "." and "_".
    string(REGEX REPLACE "[^A-Za-z0-9._]" "_" branch "${text}")
  endif()
endif()

set(version "${RELEASE}-${letter}-${branch}-${revision}")
# Written only when it changed, so that an unchanged version rebuilds nothing.
file(CONFIGURE OUTPUT "${OUTPUT}" CONTENT "// Generated at build time from the project version and the source revision.
#pragma once
#define VQ_PROJECT_VERSION \"${RELEASE}\"
#define TOOL_VERSION \"${version}\"
" @ONLY)
