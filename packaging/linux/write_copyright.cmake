# cmake -DLICENSE=.../LICENSE -DOUTPUT=.../copyright -P write_copyright.cmake
# The Debian package's copyright file, in Debian's machine-readable format,
# from the project's LICENSE: its holder line and its text.
file(READ ${LICENSE} text)
if(NOT text MATCHES "^MIT License\n")
  message(FATAL_ERROR "${LICENSE} is no longer the MIT licence: give its Debian name (License: field) here")
endif()
if(NOT text MATCHES "\nCopyright \\(c\\) ([^\n]+)\n")
  message(FATAL_ERROR "${LICENSE} has no 'Copyright (c) ...' line")
endif()
set(holder ${CMAKE_MATCH_1})
string(FIND "${text}" "${CMAKE_MATCH_0}" at)
string(LENGTH "${CMAKE_MATCH_0}" length)
math(EXPR after "${at} + ${length}")
string(SUBSTRING "${text}" ${after} -1 body)
string(STRIP "${body}" body)
# An empty line of the text is " ." in a paragraph of the file.
string(REGEX REPLACE "\n[ \t]*\n" "\n.\n" body "${body}")
string(REPLACE "\n" "\n " body "${body}")
file(WRITE ${OUTPUT} "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: zevra-filters

Files: *
Copyright: ${holder}
License: Expat
 ${body}
")
