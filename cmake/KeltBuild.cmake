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
  file(WRITE ${script} "${body}")
  # -fno-gnu-unique lets the bundle unload and load again in one process.
  target_compile_options(${target} PRIVATE -fno-gnu-unique)
  target_link_options(${target} PRIVATE
    -Wl,--version-script=${script} -Wl,--exclude-libs,ALL -Wl,--no-undefined)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${script})
  if(KB_LIBS)
    target_link_libraries(${target} PRIVATE ${KB_LIBS})
  endif()
endfunction()

# kelt_link_later(<target> <PUBLIC|PRIVATE|INTERFACE> <lib>...)
# Links each lib that exists once the whole tree is configured; libs whose
# folders have not landed yet are skipped. Lets a library name its
# neighbours without caring in which order the folders are added.
function(kelt_link_later target scope)
  foreach(lib ${ARGN})
    # Deferred arguments are expanded when the call runs, so bake the values in.
    cmake_language(EVAL CODE
      "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL _kelt_link_if_target [[${target}]] [[${scope}]] [[${lib}]])")
  endforeach()
endfunction()

function(_kelt_link_if_target target scope lib)
  if(TARGET ${lib} OR lib MATCHES "^-|^dl$|^m$")
    target_link_libraries(${target} ${scope} ${lib})
  endif()
endfunction()
