zr_component(blocksort_transform
  SOURCES rle1_coder.cpp reduce_dictionary.cpp bwt_forward.cpp bwt_classify.cpp bwt_bstar_sort.cpp bwt_doubling.cpp
          bwt_induce.cpp bwt_primary_index.cpp bwt_inverse.cpp
  EXPORTS exports_transform.txt)
