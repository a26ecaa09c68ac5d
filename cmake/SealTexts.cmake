# velmora_seal_texts(<target> NAMESPACE <ns> TEXTS <name> <file> [<name> <file> ...])
# Adds a generated source to <target> that holds the files enciphered with the
# build's key as `const velmora::SealedText <name>` in namespace <ns>.
function(velmora_seal_texts target)
  cmake_parse_arguments(ARG "" "NAMESPACE" "TEXTS" ${ARGN})
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_sealed_texts.cpp")
  set(pairs)
  set(deps)
  list(LENGTH ARG_TEXTS n)
  math(EXPR last "${n} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET ARG_TEXTS ${i} name)
    list(GET ARG_TEXTS ${j} file)
    get_filename_component(file "${file}" ABSOLUTE)
    list(APPEND pairs "${name}=${file}")
    list(APPEND deps "${file}")
  endforeach()
  add_custom_command(OUTPUT "${out}"
    COMMAND seal_texts "${VELMORA_SEAL_KEY}" "${out}" "${ARG_NAMESPACE}" ${pairs}
    DEPENDS seal_texts ${deps}
    COMMENT "Sealing texts for ${target}" VERBATIM)
  target_sources(${target} PRIVATE "${out}")
endfunction()
