# Unity builds: the sources of one folder of a target are compiled together, in groups of at most
# VANTREL_UNITY_GROUP_SIZE files. Most of a source's compile time goes to the headers it includes
# and to the inline code it instantiates (the sanitizers instrument each copy), so a group pays
# for them once. Groups never span folders, so a name at file scope (anonymous namespace, static)
# needs to be unique only among the sources of its folder.
# The library's groups take a whole folder (the default size holds the largest, source/platform/rtl,
# with room to grow): split in groups of 16, each group of a folder parsed, instantiated and
# instrumented the folder's headers and inline code again, 4-17 % of the folder's CPU
# (bench/README.md, "The cost of CI"). The largest groups (source/lib/definitions,
# tests/lib/definitions) need about 1.7 GB of memory each.
option(VANTREL_UNITY "Compile the sources of each folder together" OFF)
set(VANTREL_UNITY_GROUP_SIZE 64 CACHE STRING "Most sources compiled together in one unity group")
# Test code compiles without optimisation, so most of a group's time is the headers it parses and
# the inline code it instantiates: its groups take a whole folder too (a folder split in two groups
# parsed its headers twice), with room for the largest test folders (tests/lib/definitions,
# tests/platform/rtl) to grow.
set(VANTREL_TEST_UNITY_GROUP_SIZE 64 CACHE STRING "Most test sources compiled together in one unity group")

# Puts the sources of ATarget into unity groups by folder, each folder's files spread evenly over
# as few groups as the size allows (VANTREL_UNITY_GROUP_SIZE, or the size given after the target).
# Does nothing unless VANTREL_UNITY is on.
function(vantrel_unity target)
  if(NOT VANTREL_UNITY)
    return()
  endif()
  set(group_size ${VANTREL_UNITY_GROUP_SIZE})
  if(ARGC GREATER 1)
    set(group_size ${ARGV1})
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  # Each folder by its path below the project, as a name: the group names start with it.
  set(folders)
  foreach(source ${sources})
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${source_dir})
    get_filename_component(dir ${path} DIRECTORY)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${dir})
    string(MAKE_C_IDENTIFIER "${rel}" folder)
    list(APPEND folders ${folder})
    list(APPEND files_${folder} ${source})
  endforeach()
  list(REMOVE_DUPLICATES folders)
  foreach(folder ${folders})
    list(LENGTH files_${folder} count)
    math(EXPR groups "(${count} + ${group_size} - 1) / ${group_size}")
    set(index 0)
    foreach(source ${files_${folder}})
      math(EXPR group "${index} * ${groups} / ${count}")
      set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP "${folder}_${group}")
      math(EXPR index "${index} + 1")
    endforeach()
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
endfunction()
