# The deflate-compatible encoder: set-up, parsing, block writers, trailer.
zr_component(deflate_encode
  SOURCES encode_state.cpp encode_parse.cpp encode_huffman.cpp encode_blocks.cpp
  EXPORTS exports_encode.txt)
