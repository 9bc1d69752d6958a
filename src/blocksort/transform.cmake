zr_component(blocksort_transform
  SOURCES rle1_coder.cpp reduce_dictionary.cpp bwt_forward.cpp bwt_inverse.cpp
  EXPORTS exports_transform.txt)
