# JUCE's modules as the build compiles them: a copy of the installed package's modules in the build
# tree, with the patches of this folder applied to it, and every JUCE target find_package(JUCE) made
# pointed at the copy. The installed package stays untouched.
#
#   tz48_use_patched_juce_modules()     # after find_package(JUCE), before any JUCE target is made
#
# The patches are applied in file-name order (NNNN-what.patch), each to the whole modules folder
# with -p1 (paths a/<module>/... and b/<module>/...); any text above the first "---" line is their
# description. A patch that does not apply exactly (no fuzz) fails the configure. A patch changes
# existing files only: the module targets list the files the installed package has. JUCE's sources
# end their lines with CR LF, so the patch lines do too (make them with diff -u from copies edited
# in place; .gitattributes keeps them byte for byte).
#
# The copy is made afresh in a staging folder at every configure and only the files that differ
# are written into the copy the build reads, so configuring again changes nothing and a changed
# patch rebuilds only what depends on the files it touches.

include_guard(GLOBAL)

set(TZ48_JUCE_PATCH_DIR "${CMAKE_CURRENT_LIST_DIR}" CACHE INTERNAL "Patches applied to JUCE's modules")

function(_tz48_sync_tree from to)
    file(GLOB_RECURSE wanted LIST_DIRECTORIES FALSE RELATIVE "${from}" "${from}/*")
    file(GLOB_RECURSE present LIST_DIRECTORIES FALSE RELATIVE "${to}" "${to}/*")

    foreach(file IN LISTS wanted)
        get_filename_component(folder "${to}/${file}" DIRECTORY)
        file(MAKE_DIRECTORY "${folder}")
        file(COPY_FILE "${from}/${file}" "${to}/${file}" ONLY_IF_DIFFERENT)
    endforeach()

    list(REMOVE_ITEM present ${wanted})
    foreach(file IN LISTS present)
        file(REMOVE "${to}/${file}")
    endforeach()
endfunction()

function(tz48_use_patched_juce_modules)
    set(installed "${JUCE_MODULES_DIR}")

    if(NOT installed OR NOT EXISTS "${installed}/juce_core/juce_core.h")
        message(FATAL_ERROR "tz48_use_patched_juce_modules: no JUCE modules found; call it after find_package(JUCE)")
    endif()

    set(copy "${CMAKE_BINARY_DIR}/juce-modules")

    # Already pointed at the copy in this configure run: nothing to do.
    if(installed STREQUAL copy)
        return()
    endif()

    find_program(TZ48_PATCH_EXECUTABLE patch)
    if(NOT TZ48_PATCH_EXECUTABLE)
        message(FATAL_ERROR "The JUCE modules are patched at configure time with GNU patch, which is missing: "
                            "install the Debian package patch (scripts/setup.sh installs it).")
    endif()

    file(GLOB patches LIST_DIRECTORIES FALSE CONFIGURE_DEPENDS "${TZ48_JUCE_PATCH_DIR}/*.patch")
    list(SORT patches)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${patches})

    set(staging "${CMAKE_BINARY_DIR}/juce-modules.staging")
    file(REMOVE_RECURSE "${staging}")
    file(MAKE_DIRECTORY "${staging}")
    file(COPY "${installed}/" DESTINATION "${staging}")

    foreach(patch IN LISTS patches)
        get_filename_component(patch_name "${patch}" NAME)

        # A patch that fails leaves only the staging folder half-patched, and that goes: the copy
        # the build reads keeps what the last good configure made.
        execute_process(
            COMMAND "${TZ48_PATCH_EXECUTABLE}" --silent -p1 --batch --forward --fuzz=0
                    --no-backup-if-mismatch --reject-file=- -d "${staging}" -i "${patch}"
            RESULT_VARIABLE result
            OUTPUT_VARIABLE output
            ERROR_VARIABLE output)

        if(NOT result EQUAL 0)
            file(REMOVE_RECURSE "${staging}")
            message(FATAL_ERROR
                "The JUCE patch ${patch_name} does not apply to the installed JUCE modules "
                "(${installed}, JUCE ${JUCE_VERSION}) with the patches before it applied:\n${output}\n"
                "Remake the patch against this JUCE, or remove it: ${patch}")
        endif()

        message(STATUS "JUCE modules: applied ${patch_name}")
    endforeach()

    file(MAKE_DIRECTORY "${copy}")
    _tz48_sync_tree("${staging}" "${copy}")
    file(REMOVE_RECURSE "${staging}")

    # Every path into the installed modules (module sources, include folders, the VST3 SDK and LV2
    # headers, the module paths JUCE's own functions read) now names the copy.
    get_property(targets DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" PROPERTY BUILDSYSTEM_TARGETS)
    set(properties
        INTERFACE_SOURCES
        INTERFACE_INCLUDE_DIRECTORIES
        INTERFACE_SYSTEM_INCLUDE_DIRECTORIES
        INTERFACE_LINK_DIRECTORIES
        INTERFACE_COMPILE_DEFINITIONS
        INTERFACE_COMPILE_OPTIONS
        INTERFACE_JUCE_MODULE_SOURCES
        INTERFACE_JUCE_MODULE_HEADERS
        INTERFACE_JUCE_MODULE_PATH)
    set(redirected 0)

    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(NOT type STREQUAL "INTERFACE_LIBRARY")
            continue()
        endif()

        foreach(property IN LISTS properties)
            get_target_property(value ${target} ${property})
            string(FIND "${value}" "${installed}" at)
            if(value AND at GREATER -1)
                string(REPLACE "${installed}" "${copy}" value "${value}")
                set_property(TARGET ${target} PROPERTY ${property} "${value}")
                set(redirected 1)
            endif()
        endforeach()
    endforeach()

    if(NOT redirected)
        message(FATAL_ERROR "tz48_use_patched_juce_modules: the JUCE targets were not found in this folder; "
                            "call it in the folder that calls find_package(JUCE)")
    endif()

    set(JUCE_MODULES_DIR "${copy}" CACHE INTERNAL "The path to JUCE modules")
endfunction()
