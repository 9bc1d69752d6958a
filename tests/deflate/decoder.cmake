# Decoder tests: interop with zlib (and libdeflate / isa-l when present) as
# the encoder, chunked feeding, pinned edge cases and malformed streams.
zr_test(deflate_decode deflate_decode_test
  SOURCES decode_support.cpp decode_interop_test.cpp decode_edge_test.cpp decode_malformed_test.cpp
          decode_copy_test.cpp decode_exact_room_test.cpp decode_variant_test.cpp
          decode_tables_test.cpp)
if(TARGET deflate_decode_test)
  zr_link_peers(deflate_decode_test zlib libdeflate isal)
  # The whole suite once more on the portable build of the fast loops.
  add_test(NAME deflate_decode_portable_loops COMMAND deflate_decode_test)
  set_tests_properties(deflate_decode_portable_loops PROPERTIES ENVIRONMENT ZR_LOOP_VARIANT=portable TIMEOUT 600)
endif()

# The decoder's fuzz target compares with zlib's inflate when zlib is found.
# It is defined in the fuzz folder, which is read after this one, so the link
# is added once the test folder is complete.
function(zr_deflate_decode_fuzz_oracle)
  if(TARGET fuzz_deflate_decode)
    zr_link_peers(fuzz_deflate_decode zlib)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR}/tests CALL zr_deflate_decode_fuzz_oracle)
