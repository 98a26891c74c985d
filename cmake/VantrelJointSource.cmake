# Writes one source that compiles the sources of several programs together (cmake -P), for
# programs whose own sources are small beside the headers they include: the benchmarks and the
# fuzz targets' replays of the test build. Compiled one program each, they parsed the same headers
# once per program, which was most of their compile time.
#
#   -DOUTPUT=<file>
#   -DSOURCES=<name>=<source>|<name>=<source>|...
#   -DRENAMES=<identifier>|...   names each source defines once per program (`main`,
#                                 `LLVMFuzzerTestOneInput`): in the source of <name> each becomes
#                                 <identifier>_<name>, so the sources' copies never meet
#   -DFILE_SCOPE=<name>|...      sources left outside a namespace of their own (see below)
#   -DCHECK_MAIN=ON              adds a `main` that only says the program checks that the
#                                 benchmarks build
#
# The headers every source includes come first, at file scope, in the sources' order; then each
# source is included inside a namespace of its own (vjoint_<name>), so the file-scope names of two
# sources (their anonymous namespaces) never meet. The headers are guarded, so a source's own
# includes inside its namespace then add nothing. A quoted include found beside its source is
# written with its full path, as the source itself would find it first.
# A source that defines, or adds to, a namespace its headers declare cannot be put in a namespace
# of its own (FILE_SCOPE): it comes last, at file scope. Its file-scope names then meet only those
# of the other FILE_SCOPE sources, and no other source sees them.
# The file is rewritten only when its text changes, so an unchanged list costs no recompile.
cmake_minimum_required(VERSION 3.25)

string(REPLACE "|" ";" entries "${SOURCES}")
string(REPLACE "|" ";" renames "${RENAMES}")
string(REPLACE "|" ";" file_scope "${FILE_SCOPE}")
set(headers "")
set(units "")
set(file_scope_units "")
foreach(entry ${entries})
  string(REGEX REPLACE "=.*$" "" name "${entry}")
  string(REGEX REPLACE "^[^=]*=" "" source "${entry}")
  get_filename_component(dir "${source}" DIRECTORY)
  file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include")
  foreach(line ${includes})
    if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
      set(header "${CMAKE_MATCH_1}")
      if(EXISTS "${dir}/${header}")
        set(line "#include \"${dir}/${header}\"")
      endif()
    endif()
    string(APPEND headers "${line}\n")
  endforeach()
  set(define "")
  set(undefine "")
  foreach(identifier ${renames})
    string(APPEND define "#define ${identifier} ${identifier}_${name}\n")
    string(APPEND undefine "#undef ${identifier}\n")
  endforeach()
  if(name IN_LIST file_scope)
    string(APPEND file_scope_units "${define}#include \"${source}\"\n${undefine}")
  else()
    string(APPEND units "${define}namespace vjoint_${name} {\n#include \"${source}\"\n")
    string(APPEND units "} // namespace vjoint_${name}\n${undefine}")
  endif()
endforeach()

set(text "// Written by cmake/VantrelJointSource.cmake: the sources of several programs, together.\n")
string(APPEND text "${headers}\n${units}\n${file_scope_units}")
if(CHECK_MAIN)
  string(APPEND text "\n#include <cstdio>\n\nint main() {\n")
  string(APPEND text "  std::puts(\"This program only checks that every benchmark builds; \"\n")
  string(APPEND text "            \"`make bench` builds and runs them.\");\n")
  string(APPEND text "  return 0;\n}\n")
endif()
file(CONFIGURE OUTPUT "${OUTPUT}" CONTENT "${text}" @ONLY)
