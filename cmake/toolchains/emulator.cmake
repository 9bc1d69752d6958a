# Included by the cross toolchain files: writes a one-word launcher for the
# target's programs into the build folder and makes it the emulator, so
# ctest and test discovery run the cross-built programs unchanged.
# (CMake 3.25's gtest_discover_tests passes an emulator with arguments as a
# single word, so the arguments live in the launcher.)
function(zr_use_emulator name)
  set(launcher "${CMAKE_BINARY_DIR}/${name}")
  list(JOIN ARGN " " cmd)
  file(WRITE "${launcher}.tmp" "#!/bin/sh\n${cmd} \"$@\"\n")
  file(COPY_FILE "${launcher}.tmp" "${launcher}" ONLY_IF_DIFFERENT)
  file(REMOVE "${launcher}.tmp")
  file(CHMOD "${launcher}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                       WORLD_READ WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${launcher}" PARENT_SCOPE)
endfunction()
