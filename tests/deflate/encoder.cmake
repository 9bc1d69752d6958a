zr_test(deflate_encode deflate_encode_test
        SOURCES encode_stream_test.cpp encode_units_test.cpp encode_digest_test.cpp)
if(TARGET deflate_encode_test)
  zr_link_peers(deflate_encode_test zlib libdeflate isal)
  # The whole suite, the digest table with it, on the portable bulk coder.
  add_test(NAME deflate_encode_portable_loops COMMAND deflate_encode_test)
  set_tests_properties(deflate_encode_portable_loops PROPERTIES ENVIRONMENT ZR_LOOP_VARIANT=portable TIMEOUT 600)
endif()
