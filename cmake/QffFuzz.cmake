# Instrumentation of a fuzzing build (QFF_FUZZ=ON). Every object gets
# libFuzzer's coverage hooks and the address and undefined-behaviour
# sanitizers; only the fuzz executables link libFuzzer's main (fuzz/).
# Undefined behaviour aborts like a memory error, so the fuzzer reports it.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang" OR NOT CMAKE_C_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "QFF_FUZZ needs clang (configure with CC=clang CXX=clang++)")
endif()
set(QFF_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer)
add_compile_options(-fsanitize=fuzzer-no-link ${QFF_SANITIZE_FLAGS})
add_link_options(-fsanitize=address,undefined)
