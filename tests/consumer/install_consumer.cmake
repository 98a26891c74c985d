# Installs the current build into a scratch prefix, checks that every include line of the installed
# headers names an installed header, then configures, builds and runs the consumer project against
# the prefix with find_package. Run by ctest as
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -DCXX_COMPILER=...
#         [-DLAUNCHER=...] -DBUILD_TYPE=... -P install_consumer.cmake
# Every run starts from empty folders, so files left by an earlier run cannot hide a missing one.

foreach(var BUILD_DIR SOURCE_DIR WORK_DIR GENERATOR CXX_COMPILER BUILD_TYPE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "install_consumer.cmake needs -D${var}=...")
  endif()
endforeach()

set(prefix ${WORK_DIR}/consumer-prefix)
set(build ${WORK_DIR}/consumer-build)

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}): ${ARGN}")
  endif()
endfunction()

file(REMOVE_RECURSE ${prefix} ${build})
run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# Users include "<layer>/<unit>.h" from include/vantrel3d/platform and "<subsystem>/<unit>.h" from
# include/vantrel3d/lib, as the tree does. A quoted include must resolve beside the header or under
# those roots; an angle include that names a header of the source tree (the framework, its tests
# or the demo) must have been installed.
set(root ${prefix}/include/vantrel3d)
set(include_dirs ${root}/platform ${root}/lib)
set(source_dirs ${SOURCE_DIR}/source/platform ${SOURCE_DIR}/source/lib ${SOURCE_DIR}/tests ${SOURCE_DIR}/demo)
file(GLOB_RECURSE headers LIST_DIRECTORIES false ${root}/*)
list(LENGTH headers count)
if(count EQUAL 0)
  message(FATAL_ERROR "no headers were installed under ${root}")
endif()
set(faults)
foreach(header ${headers})
  get_filename_component(dir ${header} DIRECTORY)
  file(STRINGS ${header} lines REGEX "^[ \t]*#[ \t]*include")
  foreach(line ${lines})
    if(line MATCHES "include[ \t]*\"([^\"]+)\"")
      set(searched ${dir} ${include_dirs})
      set(project_header TRUE)
    elseif(line MATCHES "include[ \t]*<([^>]+)>")
      set(searched ${include_dirs})
      set(project_header FALSE)
      foreach(source_dir ${source_dirs})
        if(EXISTS ${source_dir}/${CMAKE_MATCH_1})
          set(project_header TRUE)
        endif()
      endforeach()
    else()
      continue()
    endif()
    set(name ${CMAKE_MATCH_1})
    set(found FALSE)
    foreach(search_dir ${searched})
      if(EXISTS ${search_dir}/${name})
        set(found TRUE)
      endif()
    endforeach()
    if(project_header AND NOT found)
      file(RELATIVE_PATH shown ${root} ${header})
      list(APPEND faults "${shown} includes ${name}, which is not installed")
    endif()
  endforeach()
endforeach()
if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "installed headers include headers that are not installed:\n  ${text}")
endif()
message(STATUS "${count} installed headers include only installed headers")

set(launcher)
if(LAUNCHER)
  set(launcher -DCMAKE_CXX_COMPILER_LAUNCHER=${LAUNCHER})
endif()
run("configuring the consumer" ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/consumer -B ${build} -G ${GENERATOR}
    -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DCMAKE_CXX_COMPILER=${CXX_COMPILER} ${launcher}
    -DCMAKE_PREFIX_PATH=${prefix})
run("building the consumer" ${CMAKE_COMMAND} --build ${build})
# A program that never runs through ui::RunApplication starts as quietly as one that does: its
# context start-up, driver strings and registrations stay in the debug log, which is off unless
# VANTREL_DEBUG_LOG asks for it, so a normal run writes nothing to standard error.
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=VANTREL_DEBUG_LOG ${build}/vantrel_consumer
                RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "running the consumer failed (${result}): ${errors}")
endif()
if(NOT errors STREQUAL "")
  message(FATAL_ERROR "the consumer wrote to standard error on a normal run:\n${errors}")
endif()
# The prefix holds a copy of every library: on success it goes, on failure it stays to be looked at.
file(REMOVE_RECURSE ${prefix} ${build})
