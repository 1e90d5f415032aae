# add_kelt_bundle(<target> EXPORTS <sym>... SOURCES <src>... [LIBS <lib>...])
#
# An engine plug-in bundle (or any shared object loaded by name) that exports
# only the listed entry points. Everything else, including the static
# libraries linked in, stays hidden, so several bundles loaded into one host
# never share or interpose each other's symbols.
function(add_kelt_bundle target)
  cmake_parse_arguments(KB "" "" "EXPORTS;SOURCES;LIBS" ${ARGN})
  add_library(${target} MODULE ${KB_SOURCES})
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
  set(body "{\n  global:\n")
  foreach(sym ${KB_EXPORTS})
    string(APPEND body "    ${sym};\n")
  endforeach()
  string(APPEND body "  local: *;\n};\n")
  # Written only when its text changes: a rewritten script would relink the
  # bundle on every configure, even while a test has it loaded.
  if(EXISTS ${script})
    file(READ ${script} old)
  else()
    set(old "")
  endif()
  if(NOT old STREQUAL body)
    file(WRITE ${script} "${body}")
  endif()
  # -fno-gnu-unique lets the bundle unload and load again in one process.
  target_compile_options(${target} PRIVATE -fno-gnu-unique)
  target_link_options(${target} PRIVATE
    -Wl,--version-script=${script} -Wl,--exclude-libs,ALL -Wl,--no-undefined)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${script})
  if(KB_LIBS)
    target_link_libraries(${target} PRIVATE ${KB_LIBS})
  endif()
endfunction()

# kelt_require(<target> <lib>...)
# Stops the configure when a library <target> needs is not defined (its
# folder is missing or was left out with KELT_ONLY), naming it, instead of
# letting the link fail later or the dependency go missing unnoticed.
# Folders are added in the order of the top CMakeLists.txt, so a library
# is required only by folders added after its own.
function(kelt_require target)
  foreach(lib ${ARGN})
    if(NOT TARGET ${lib})
      message(FATAL_ERROR
        "${target} needs the library ${lib}, which is not part of this configuration "
        "(is its folder missing, or left out of KELT_ONLY?)")
    endif()
  endforeach()
endfunction()
