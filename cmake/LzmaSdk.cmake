# The LZMA SDK's C decoder, fetched by scripts/bootstrap from the distribution's 7zip
# source package. Only the decoders the payload needs are built; PPMd stays out because
# its define is off by default, and the SDK's own file layer is replaced by ours.

set(LZMA_SDK_DIR "${CMAKE_SOURCE_DIR}/.cache/lzma-sdk/C" CACHE PATH
    "Folder holding the LZMA SDK's C sources (7zDec.c and its neighbours)")

if(NOT EXISTS "${LZMA_SDK_DIR}/7zDec.c")
  message(FATAL_ERROR
    "The LZMA SDK decoder sources are missing from LZMA_SDK_DIR=${LZMA_SDK_DIR}.\n"
    "Run scripts/bootstrap to fetch them, or point LZMA_SDK_DIR at an SDK's C folder.")
endif()

set(_lzma_sources
  7zArcIn.c 7zDec.c 7zStream.c 7zAlloc.c 7zBuf.c 7zCrc.c 7zCrcOpt.c CpuArch.c
  LzmaDec.c Lzma2Dec.c Bcj2.c Bra.c Bra86.c BraIA64.c Delta.c)
list(TRANSFORM _lzma_sources PREPEND "${LZMA_SDK_DIR}/")

add_library(lzmasdk STATIC ${_lzma_sources})
set_target_properties(lzmasdk PROPERTIES C_STANDARD 99 POSITION_INDEPENDENT_CODE ON)
# The decoder is the hot path of every installation: always optimise it, even in debug builds.
target_compile_options(lzmasdk PRIVATE -O2 -w)
target_include_directories(lzmasdk SYSTEM PUBLIC "${LZMA_SDK_DIR}")
# Instrumented in the sanitizer tree, so our use of the decoder is checked too, with one
# suppression: the SDK reads 16-, 32- and 64-bit numbers from unaligned addresses on purpose
# where the processor allows it (CpuArch.h: header parser, CRC, branch filters). That is
# its own choice, not a fault of ours; every other check stays on.
tarvix_sanitize(lzmasdk)
if(TARVIX_SANITIZE)
  target_compile_options(lzmasdk PRIVATE -fno-sanitize=alignment)
endif()
