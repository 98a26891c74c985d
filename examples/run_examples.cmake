# Installs the current build into a scratch prefix, builds the guide's first page (docs/guide.md)
# in an empty folder and the examples as a project outside the tree, against that prefix, runs each
# one and checks its picture: the PNG exists, has the example's size, and a probe pixel is not the
# background. They start in an empty folder that must stay empty. Run by ctest as
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -DCXX_COMPILER=...
#         [-DLAUNCHER=...] [-DIMAGES_DIR=...] -P run_examples.cmake
# With IMAGES_DIR the checked pictures are also copied there (docs/images/guide for the guide).

cmake_policy(SET CMP0007 NEW)
# Quoted arguments of if() are strings, never names of variables: `name STREQUAL "first_frame"`
# compares with the text first_frame, although a variable of that name holds the page's source.
cmake_policy(SET CMP0054 NEW)

foreach(var BUILD_DIR SOURCE_DIR WORK_DIR GENERATOR CXX_COMPILER)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "run_examples.cmake needs -D${var}=...")
  endif()
endforeach()

find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(prefix ${WORK_DIR}/examples-prefix)
set(build ${WORK_DIR}/examples-build)
set(pictures ${WORK_DIR}/examples-pictures)
set(assets ${SOURCE_DIR}/examples/assets)

# Each example: its name, its arguments after the output file, and its probes (check_png.py says
# how they read), each of which fails when the example's feature is absent. Most are a pixel that
# must not show the background, or what it shows without the feature: the white wall where the
# shadow falls, the bare floor where the reflection is, the background where the hopping house is
# at the top of its hop, the pane's own colour where a block shows through it, the flat gold of the
# cube without an environment where the one with it mirrors the room (which must be lit, too: a
# capture that holds the cube itself mirrors it nearly black). The tiles of both surface-map
# squares must be lit (a normal map read with its channels exchanged shades them black), and the
# groove under a tile of the parallax square must be dark (without the parallax shift it shows the
# lit lower bevel). The far end of the mipmapped floor must be even (without mipmaps it shimmers
# as the left floor does: its luma there varies by about 75). The own mesh's foot must reach out
# lit towards the camera and its stem stand on the right: converted as a mirror image, the block
# turns its back and its foot away, and with its corners in the tool's order it shows its black
# insides. The crate loaded from the copied package must show its picture upright: on the front
# face the top left quarter dark and the top right one light (upside down, the picture shows them
# the other way round; untextured, the face is an even grey). Every picture is 320 x 240.
set(examples
    "first_frame||160,120!203040"
    "materials||60,120!203040"
    "textures|@ASSETS@/checker.png|160,120!203040"
    "post_pass||140,140!62523d"
    "shadows||185,105!ffffff"
    "mirror||150,175!0e121a"
    "environment||160,120!203040"
    "model||160,120!203040"
    "animation||225,110!203040"
    "picking||240,120!203040"
    "packages||115,160!304020"
    "textured_model||85,100:105,110<40 140,95:160,105>80"
    "own_mesh||115,130:155,140>120 195,105:205,115>100"
    "surface_maps||62,96:72,106>60 214,100:230,108>60 176,153:194,157<35"
    "mipmaps||200,95!203040 170,96:200,100~35"
    "refraction||125,110!96a7bd"
    "pbr||205,120!ffda00 205,120>60")

# The re-aimed spot's pool must light the floor beside the second marker and leave dark the floor
# where a second RotationAngle setting puts it. Each panel of the textured .v3d must show its
# picture's light quarter at its top left and dark ones at its top right and bottom left: drawn
# upside down or mirrored, a dark quarter lies there; without its texture a panel is white all over.
list(APPEND examples
    "aiming||190,88:204,100>120 232,118:250,128<40"
    "textured_v3d||60,75:90,105>200 60,125:90,160<160 110,75:145,105<160 175,75:205,105<160 175,125:205,160>200 225,125:260,160<160")

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}): ${ARGN}")
  endif()
endfunction()

file(REMOVE_RECURSE ${prefix} ${build} ${pictures})
file(MAKE_DIRECTORY ${pictures})
run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

set(launcher)
if(LAUNCHER)
  set(launcher -DCMAKE_CXX_COMPILER_LAUNCHER=${LAUNCHER})
endif()
# No build type below: the examples compile without optimisation or debug information, the
# cheapest way. First the guide's first page, literally: its CMakeLists.txt and main.cpp blocks
# in an empty folder, configured, built and run as a reader would. Its main.cpp must be
# examples/first_frame.cpp.
file(READ ${SOURCE_DIR}/docs/guide.md guide)
function(guide_block fence output)
  string(FIND "${guide}" "${fence}\n" start)
  if(start EQUAL -1)
    message(FATAL_ERROR "docs/guide.md has no ${fence} block")
  endif()
  string(LENGTH "${fence}\n" skip)
  math(EXPR start "${start} + ${skip}")
  string(SUBSTRING "${guide}" ${start} -1 rest)
  string(FIND "${rest}" "\n```" end)
  math(EXPR end "${end} + 1")
  string(SUBSTRING "${rest}" 0 ${end} block)
  set(${output} "${block}" PARENT_SCOPE)
endfunction()
guide_block("```cmake" page_cmake)
guide_block("```cpp" page_main)
file(READ ${SOURCE_DIR}/examples/first_frame.cpp first_frame)
if(NOT page_main STREQUAL first_frame)
  message(FATAL_ERROR "the guide's main.cpp differs from examples/first_frame.cpp")
endif()
set(page ${WORK_DIR}/examples-first-page)
file(REMOVE_RECURSE ${page})
file(WRITE ${page}/CMakeLists.txt "${page_cmake}")
file(WRITE ${page}/main.cpp "${page_main}")

run("configuring the guide's first page" ${CMAKE_COMMAND} -S ${page} -B ${page}/build -G ${GENERATOR}
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER} ${launcher} -DCMAKE_PREFIX_PATH=${prefix})
run("building the guide's first page" ${CMAKE_COMMAND} --build ${page}/build)

run("configuring the examples" ${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples -B ${build} -G ${GENERATOR}
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER} ${launcher}
    -DCMAKE_PREFIX_PATH=${prefix})
# Two compiles at once: the test run has other programs beside it. first_frame was built above as
# the guide's page.
set(targets)
foreach(entry ${examples})
  string(REGEX REPLACE "\\|.*" "" name "${entry}")
  if(NOT name STREQUAL "first_frame")
    list(APPEND targets ${name})
  endif()
endforeach()
run("building the examples" ${CMAKE_COMMAND} --build ${build} -j 2 --target ${targets})

# The examples start in an empty folder, which must stay empty: they write beside the program or
# where their first argument says, never into the folder they were started from.
set(start ${WORK_DIR}/examples-start)
file(REMOVE_RECURSE ${start})
file(MAKE_DIRECTORY ${start})
set(faults)
# Without arguments the guide's first page writes first_frame.png beside the program.
execute_process(COMMAND ${page}/build/first_frame WORKING_DIRECTORY ${start} RESULT_VARIABLE result
                OUTPUT_QUIET)
if(NOT result EQUAL 0 OR NOT EXISTS ${page}/build/first_frame.png)
  list(APPEND faults "first_frame without arguments wrote no first_frame.png beside itself (${result})")
endif()
foreach(entry ${examples})
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 name)
  list(GET fields 1 arguments)
  list(GET fields 2 probes)
  separate_arguments(probes UNIX_COMMAND "${probes}")
  string(REPLACE "@ASSETS@" ${assets} arguments "${arguments}")
  string(REPLACE "," ";" arguments "${arguments}")
  set(png ${pictures}/${name}.png)
  message(STATUS "running ${name}")
  set(program ${build}/${name})
  if(name STREQUAL "first_frame")
    set(program ${page}/build/first_frame)
  endif()
  execute_process(COMMAND ${program} ${png} ${arguments} WORKING_DIRECTORY ${start}
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    list(APPEND faults "${name} exited with ${result}")
    continue()
  endif()
  execute_process(COMMAND ${Python3_EXECUTABLE} ${SOURCE_DIR}/examples/check_png.py ${png} 320 240 ${probes}
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    list(APPEND faults "${name}: its picture fails the check")
  elseif(IMAGES_DIR)
    file(COPY ${png} DESTINATION ${IMAGES_DIR})
  endif()
endforeach()
file(GLOB left ${start}/*)
if(left)
  list(APPEND faults "examples wrote into the folder they were started from: ${left}")
endif()
if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "examples failed:\n  ${text}")
endif()
# The prefix holds a copy of every library: on success it goes, on failure it stays to be looked at.
file(REMOVE_RECURSE ${prefix} ${build} ${pictures} ${page} ${start})
