# The deflate-compatible LZ77 decoder: state and headers, Huffman and stored
# blocks into pairs or bytes, pair expansion.
zr_component(deflate_decode
  SOURCES decode_state.cpp decode_huff.cpp decode_expand.cpp decode_stored.cpp
  EXPORTS exports_decode.txt)
