zr_test(blocksort_entropy blocksort_entropy_test
  SOURCES entropy_mtf_zrun_test.cpp entropy_huff_test.cpp)
