# glimmora_glob(<var> <dir>...): every .cpp/.h below the folders, re-globbed when files are added.
function(glimmora_glob var)
  set(files)
  foreach(dir IN LISTS ARGN)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
      "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp"
      "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.h"
      "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.qrc")
    list(APPEND files ${found})
  endforeach()
  set(${var} ${files} PARENT_SCOPE)
endfunction()

# glimmora_autogen_follows_sources(<dir>...): Qt's moc step of every target made in the folders reruns when
# the target's source list changes. CMake 3.25's Ninja rule for it only follows the files it saw last
# time, so a globbed file added later (by a merge) never got its .moc file in an existing build folder.
function(glimmora_autogen_follows_sources)
  foreach(dir IN LISTS ARGN)
    get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(automoc ${target} AUTOMOC)
      if(NOT automoc)
        continue()
      endif()
      get_target_property(sources ${target} SOURCES)
      get_target_property(binary_dir ${target} BINARY_DIR)
      set(list_file "${binary_dir}/CMakeFiles/${target}_autogen_sources.txt")
      string(REPLACE ";" "\n" content "${sources}")
      set(previous "")
      if(EXISTS "${list_file}")
        file(READ "${list_file}" previous)
      endif()
      if(NOT previous STREQUAL content)
        file(WRITE "${list_file}" "${content}")
        # Without its stamp the moc step runs again at the next build.
        file(REMOVE "${binary_dir}/${target}_autogen/timestamp")
      endif()
    endforeach()
  endforeach()
endfunction()
