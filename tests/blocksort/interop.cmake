# .bz2 interop of the whole chain: needs both block-sorting components built
# and libbz2 as the peer.
get_property(zr_bs_built GLOBAL PROPERTY ZR_BUILT_COMPONENTS)
if(BZIP2_FOUND AND "blocksort_transform" IN_LIST zr_bs_built AND "blocksort_entropy" IN_LIST zr_bs_built)
  zr_test(blocksort_entropy blocksort_interop_test SOURCES interop_bz2_test.cpp)
  zr_link_peers(blocksort_interop_test bz2)
endif()
