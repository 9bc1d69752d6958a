# 64-bit big-endian s390x Linux with Debian's cross compiler; tests run
# under qemu-user. Peer libraries come from the s390x multiarch folders, or
# from Debian packages unpacked under ZR_PEER_ROOT when they cannot be
# installed beside the host's (scripts/ci/qemu.sh does this).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(CMAKE_C_COMPILER s390x-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER s390x-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE s390x-linux-gnu)
set(CMAKE_FIND_ROOT_PATH /usr/s390x-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(zr_emulator exec qemu-s390x -L /usr/s390x-linux-gnu)
set(ZR_PEER_ROOT "$ENV{ZR_PEER_ROOT}" CACHE PATH "Unpacked peer packages for the target (optional)")
if(ZR_PEER_ROOT AND IS_DIRECTORY "${ZR_PEER_ROOT}")
  list(APPEND CMAKE_FIND_ROOT_PATH "${ZR_PEER_ROOT}")
  list(APPEND zr_emulator -E "LD_LIBRARY_PATH=${ZR_PEER_ROOT}/lib/s390x-linux-gnu")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/emulator.cmake)
zr_use_emulator(run-s390x ${zr_emulator})
