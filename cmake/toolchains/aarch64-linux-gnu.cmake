# 64-bit Arm Linux with Debian's cross compiler; tests run under qemu-user.
# Peer libraries come from the arm64 multiarch folders, or from Debian
# packages unpacked under ZR_PEER_ROOT when they cannot be installed beside
# the host's (scripts/ci/qemu.sh does this).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(zr_emulator exec qemu-aarch64 -L /usr/aarch64-linux-gnu)
set(ZR_PEER_ROOT "$ENV{ZR_PEER_ROOT}" CACHE PATH "Unpacked peer packages for the target (optional)")
if(ZR_PEER_ROOT AND IS_DIRECTORY "${ZR_PEER_ROOT}")
  list(APPEND CMAKE_FIND_ROOT_PATH "${ZR_PEER_ROOT}")
  list(APPEND zr_emulator -E "LD_LIBRARY_PATH=${ZR_PEER_ROOT}/lib/aarch64-linux-gnu")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/emulator.cmake)
zr_use_emulator(run-aarch64 ${zr_emulator})
# qemu-user hangs in a dynamically linked libgomp's thread start here, so
# the programs on the static test library are linked statically.
set(ZERORO_STATIC_TESTS ON)
