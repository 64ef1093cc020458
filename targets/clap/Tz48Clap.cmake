# CLAP plug-in wrapper around a JUCE plug-in's shared code.
#
#   tz48_add_clap_plugin(<name> <juce shared-code target>
#       [OUTPUT_NAME <file stem>]          # default: <name>; the file is <stem>.clap
#       [ID <reverse-domain id>] [NAME <text>] [VENDOR <text>] [URL <url>]
#       [MANUAL_URL <url>] [SUPPORT_URL <url>] [VERSION <x.y.z>] [DESCRIPTION <text>]
#       [FEATURES <feature>...])
#
# Produces the MODULE library <stem>.clap (no "lib" prefix) that exports only clap_entry. The
# shared-code target is the static library juce_add_plugin makes (built with -fPIC); its
# createPluginFilter() supplies the processor. Identity fields left out take the product's values.

include_guard(GLOBAL)

set(TZ48_CLAP_WRAPPER_DIR "${CMAKE_CURRENT_LIST_DIR}" CACHE INTERNAL "Sources of the CLAP wrapper")

find_path(TZ48_CLAP_INCLUDE_DIR clap/entry.h
    PATHS /usr/share/dpf/distrho/src
    NO_DEFAULT_PATH
    DOC "Folder holding the CLAP 1.1 headers (clap/entry.h)")

if(NOT TZ48_CLAP_INCLUDE_DIR)
    message(FATAL_ERROR "CLAP headers not found: install dpf-source or set TZ48_CLAP_INCLUDE_DIR")
endif()

# Debian's JUCE decodes through the system codecs. The imported target is global because the
# function may be called from any folder of the build.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TZ48_CLAP_CODECS REQUIRED IMPORTED_TARGET GLOBAL flac vorbisfile vorbisenc vorbis ogg)

# tz48_clap_wrapper_into(<target> <juce shared-code target> [ID ...] [NAME ...] ... [FEATURES ...])
# Compiles the wrapper into an existing target (the plug-in library below, or a test program that
# drives an instance in its own process) with the identity fields of tz48_add_clap_plugin.
function(tz48_clap_wrapper_into target shared_code_target)
    cmake_parse_arguments(ARG ""
        "ID;NAME;VENDOR;URL;MANUAL_URL;SUPPORT_URL;VERSION;DESCRIPTION"
        "FEATURES" ${ARGN})

    if(NOT TARGET ${shared_code_target})
        message(FATAL_ERROR "tz48_clap_wrapper_into: ${shared_code_target} is not a target")
    endif()

    set(defaults_ID "com.quillmarsh.tz48")
    set(defaults_NAME "Quillmarsh TZ-48")
    set(defaults_VENDOR "Quillmarsh")
    set(defaults_URL "https://quillmarsh.example")
    set(defaults_MANUAL_URL "")
    set(defaults_SUPPORT_URL "")
    set(defaults_VERSION "1.0.0")
    set(defaults_DESCRIPTION "Quillmarsh_TZ48")
    set(defaults_FEATURES audio-effect filter distortion bitcrusher stereo)

    foreach(field ID NAME VENDOR URL MANUAL_URL SUPPORT_URL VERSION DESCRIPTION FEATURES)
        if(NOT DEFINED ARG_${field})
            set(ARG_${field} "${defaults_${field}}")
        endif()
    endforeach()

    # The features become a list of C string literals: "a","b",...
    set(feature_literals "")
    foreach(feature IN LISTS ARG_FEATURES)
        if(feature_literals)
            string(APPEND feature_literals ",")
        endif()
        string(APPEND feature_literals "\"${feature}\"")
    endforeach()

    set(dir "${TZ48_CLAP_WRAPPER_DIR}")
    target_sources(${target} PRIVATE
        "${dir}/ClapDescriptor.cpp"
        "${dir}/ClapEditorHost.cpp"
        "${dir}/ClapEntry.cpp"
        "${dir}/ClapEventBridge.cpp"
        "${dir}/ClapExtensions.cpp"
        "${dir}/ClapJuceRuntime.cpp"
        "${dir}/ClapParameters.cpp"
        "${dir}/ClapPluginInstance.cpp"
        "${dir}/ClapX11Probe.cpp")

    # The wrapper sees the module headers the way JUCE's own format wrappers do, and the project's
    # folders for the rules it shares with the processor (processor/Tz48ChannelClaims.h).
    target_include_directories(${target} PRIVATE
        $<TARGET_PROPERTY:${shared_code_target},INCLUDE_DIRECTORIES>
        "${dir}"
        "${PROJECT_SOURCE_DIR}")
    target_include_directories(${target} SYSTEM PRIVATE "${TZ48_CLAP_INCLUDE_DIR}")

    target_compile_definitions(${target} PRIVATE
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        "TZ48_CLAP_ID=\"${ARG_ID}\""
        "TZ48_CLAP_NAME=\"${ARG_NAME}\""
        "TZ48_CLAP_VENDOR=\"${ARG_VENDOR}\""
        "TZ48_CLAP_URL=\"${ARG_URL}\""
        "TZ48_CLAP_MANUAL_URL=\"${ARG_MANUAL_URL}\""
        "TZ48_CLAP_SUPPORT_URL=\"${ARG_SUPPORT_URL}\""
        "TZ48_CLAP_VERSION=\"${ARG_VERSION}\""
        "TZ48_CLAP_DESCRIPTION=\"${ARG_DESCRIPTION}\""
        "TZ48_CLAP_FEATURES=${feature_literals}")

    target_compile_features(${target} PRIVATE cxx_std_20)
    target_link_libraries(${target} PRIVATE ${shared_code_target} PkgConfig::TZ48_CLAP_CODECS ${CMAKE_DL_LIBS})

    if(TARGET tz48_warnings)
        target_link_libraries(${target} PRIVATE tz48_warnings)
    endif()
endfunction()

function(tz48_add_clap_plugin name shared_code_target)
    cmake_parse_arguments(ARG "" "OUTPUT_NAME" "" ${ARGN})

    if(NOT ARG_OUTPUT_NAME)
        set(ARG_OUTPUT_NAME "${name}")
    endif()

    add_library(${name} MODULE)
    tz48_clap_wrapper_into(${name} ${shared_code_target} ${ARG_UNPARSED_ARGUMENTS})

    set(dir "${TZ48_CLAP_WRAPPER_DIR}")
    target_link_options(${name} PRIVATE
        "-Wl,--no-undefined"
        "-Wl,--version-script=${dir}/exports.map")

    set_target_properties(${name} PROPERTIES
        PREFIX ""
        SUFFIX ".clap"
        OUTPUT_NAME "${ARG_OUTPUT_NAME}"
        POSITION_INDEPENDENT_CODE TRUE
        C_VISIBILITY_PRESET hidden
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN TRUE
        LINK_DEPENDS "${dir}/exports.map")
endfunction()
