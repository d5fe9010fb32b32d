# cmake -DSOURCE_DIR=... -DOUTPUT=.../zevra_commit.h -P write_commit_header.cmake
# Writes the commit the tree is at into a header, rewriting it only when the
# commit changes, so that a build at the same commit compiles nothing again.
# Outside a git checkout (a source archive) the commit is empty.
set(commit "")
find_program(GIT git)
if(GIT)
  execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} rev-parse --short=12 HEAD
                  OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
  if(failed)
    set(commit "")
  else()
    execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} status --porcelain --untracked-files=no
                    OUTPUT_VARIABLE changes ERROR_QUIET)
    if(NOT changes STREQUAL "")
      string(APPEND commit " with local changes")
    endif()
  endif()
endif()
set(text "// Written by the build: the commit this program was built from.\n#pragma once\n\n"
         "namespace zevra::tool {\ninline constexpr char kBuiltFromCommit[] = \"${commit}\";\n}\n")
set(old "")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUTPUT} "${text}")
endif()
