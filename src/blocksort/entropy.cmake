# Entropy stages of the block-sorting chain: move-to-front, zero-run coding,
# multi-table Huffman encoder and decoder.
zr_component(blocksort_entropy
  SOURCES mtf_coder.cpp zrun_coder.cpp huff_encoder.cpp huff_decoder.cpp
  EXPORTS exports_entropy.txt)
