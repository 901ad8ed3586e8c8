# Common settings for every target of the project: language level, warnings, hidden visibility,
# position-independent code (the subsystem libraries end up in the shared library) and the optional
# sanitizer instrumentation.
option(PELRO_SANITIZE "Instrument every target with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

function(pelro_target_defaults target)
    target_compile_features(${target} PUBLIC cxx_std_17)
    set_target_properties(${target} PROPERTIES
        CXX_EXTENSIONS OFF
        CXX_VISIBILITY_PRESET hidden
        C_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON
        POSITION_INDEPENDENT_CODE ON)
    if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
        target_compile_options(${target} PRIVATE -Wall -Wextra)
    endif()
    if(PELRO_SANITIZE)
        target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer
                                                 -fno-sanitize-recover=undefined)
        target_link_options(${target} PRIVATE -fsanitize=address,undefined)
    endif()
endfunction()

# A static library of one subsystem.
function(pelro_subsystem target)
    add_library(${target} STATIC ${ARGN})
    pelro_target_defaults(${target})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()
