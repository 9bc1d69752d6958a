# 32-bit x86 Linux with Debian's i686 cross compiler; libraries and headers
# of other packages come from the i386 multiarch folders. The programs run
# natively on an x86-64 kernel, so the build is not treated as a cross build
# (no CMAKE_SYSTEM_NAME): tests, the install check and the peers' find
# modules work as on the host.
set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_FIND_ROOT_PATH /usr/i686-linux-gnu /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
