# Every target of ours compiles with the same strict warnings, treated as errors.
add_library(dmm_warnings INTERFACE)
target_compile_options(dmm_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Werror
    -Wshadow -Wconversion -Wsign-conversion -Wold-style-cast
    -Wnon-virtual-dtor -Woverloaded-virtual
    -Wimplicit-fallthrough -Wformat=2
    # GCC 12 reports false overlaps inside its own std::string code when optimising.
    $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)

# dmm_add_library(NAME SOURCES... DEPENDS ...): one static library per subsystem folder.
function(dmm_add_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_DEPENDS} PRIVATE dmm_warnings)
endfunction()
