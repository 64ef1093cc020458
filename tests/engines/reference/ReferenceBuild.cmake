# The product built a second time against the earlier algorithms of the blocks that were made
# faster (headers in this folder, reached through shadow/ ahead of the product's own headers).
# The whole product namespace is renamed in that build, so both builds link into one test or
# benchmark binary; they meet only through the plain runner interfaces of EquivalenceRunners.h.
if(TARGET tz48_equivalence)
    return()
endif()

set(TZ48_REFERENCE_DIR "${PROJECT_SOURCE_DIR}/tests/engines/reference")
file(GLOB TZ48_REFERENCE_SOURCES CONFIGURE_DEPENDS
    "${PROJECT_SOURCE_DIR}/engines/*.cpp"
    "${PROJECT_SOURCE_DIR}/engines/blocks/*.cpp"
    "${PROJECT_SOURCE_DIR}/paddeck/*.cpp"
    "${PROJECT_SOURCE_DIR}/processor/core/*.cpp")
# The blocks whose earlier algorithm lives in this folder as a header.
list(FILTER TZ48_REFERENCE_SOURCES EXCLUDE REGEX "/engines/blocks/(ChannelZoneFilter|SarConverter|LadderDacTable|InputStage)\\.cpp$")
# The deck's converter bank as it stepped each voice alone (its header and source in shadow/paddeck).
list(FILTER TZ48_REFERENCE_SOURCES EXCLUDE REGEX "/paddeck/Tz48Tdm8ConverterBank\\.cpp$")
list(APPEND TZ48_REFERENCE_SOURCES "${TZ48_REFERENCE_DIR}/shadow/paddeck/Tz48Tdm8ConverterBank.cpp")

add_library(tz48_reference STATIC ${TZ48_REFERENCE_SOURCES} "${TZ48_REFERENCE_DIR}/ReferenceRunners.cpp")
target_include_directories(tz48_reference BEFORE PRIVATE "${TZ48_REFERENCE_DIR}/shadow" "${TZ48_REFERENCE_DIR}")
target_include_directories(tz48_reference PRIVATE "${PROJECT_SOURCE_DIR}")
target_compile_definitions(tz48_reference PRIVATE quillmarsh=quillmarsh_reference)
target_compile_features(tz48_reference PUBLIC cxx_std_20)
# As for the product: the lane kernels' 512-bit values never cross a call.
target_compile_options(tz48_reference PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-psabi>)

add_library(tz48_equivalence STATIC "${TZ48_REFERENCE_DIR}/ProductRunners.cpp")
target_include_directories(tz48_equivalence PUBLIC "${TZ48_REFERENCE_DIR}")
target_link_libraries(tz48_equivalence PUBLIC tz48_core tz48_paddeck tz48_reference)
