# velmora_embed_page(<target>)
# Builds the page in web/ with Vite into the build tree, then turns the
# export into a generated asset table (tools/asset_gen) compiled into <target>.
# The page is rebuilt whenever a file of web/ (outside node_modules) changes.
function(velmora_embed_page target)
  set(web "${PROJECT_SOURCE_DIR}/web")
  find_program(VELMORA_NODE node)
  find_program(VELMORA_NPM npm)
  if(NOT VELMORA_NODE OR NOT VELMORA_NPM)
    message(FATAL_ERROR "node and npm are needed to build the page in web/: run scripts/bootstrap")
  endif()
  find_program(VELMORA_RSVG_CONVERT rsvg-convert)
  if(NOT VELMORA_RSVG_CONVERT)
    message(FATAL_ERROR "rsvg-convert (librsvg2-bin) is needed to render the icon: run scripts/bootstrap")
  endif()
  if(NOT EXISTS "${web}/node_modules/.bin/vite")
    message(FATAL_ERROR "The page's npm packages are missing in web/node_modules: run scripts/bootstrap")
  endif()

  file(GLOB_RECURSE page_sources CONFIGURE_DEPENDS "${web}/src/*")
  list(APPEND page_sources
    "${web}/index.html" "${web}/404.html" "${web}/icon.svg"
    "${web}/package.json" "${web}/package-lock.json" "${web}/tsconfig.json"
    "${web}/vite.config.ts" "${web}/vite-plugins.ts")

  # The maker's site host: the build setting of the top-level CMakeLists.txt.
  if(VELMORA_MAKER_HOST STREQUAL "")
    message(FATAL_ERROR "VELMORA_MAKER_HOST is not set: the top-level CMakeLists.txt sets it")
  endif()
  # Kept in a file that changes only with the setting, so that a new host
  # rebuilds the page as it rebuilds the native side.
  set(maker_host_file "${CMAKE_BINARY_DIR}/web/maker_host.txt")
  file(CONFIGURE OUTPUT "${maker_host_file}" CONTENT "${VELMORA_MAKER_HOST}\n")
  list(APPEND page_sources "${maker_host_file}")

  set(export_dir "${CMAKE_BINARY_DIR}/web/out")
  set(stamp "${CMAKE_BINARY_DIR}/web/export.stamp")
  add_custom_command(OUTPUT "${stamp}"
    BYPRODUCTS "${export_dir}/index.html"
    COMMAND "${CMAKE_COMMAND}" -E env "VITE_MAKER_HOST=${VELMORA_MAKER_HOST}"
            "${VELMORA_NPM}" run --silent build -- --outDir "${export_dir}" --emptyOutDir --logLevel warn
    COMMAND "${CMAKE_COMMAND}" -E touch "${stamp}"
    WORKING_DIRECTORY "${web}"
    DEPENDS ${page_sources}
    COMMENT "Building the page (vite build)"
    VERBATIM)

  set(generated "${CMAKE_CURRENT_BINARY_DIR}/embedded_assets.cpp")
  # asset_gen may be built with the sanitizers; glib keeps caches for the
  # process's life, which the leak checker would report.
  add_custom_command(OUTPUT "${generated}"
    COMMAND "${CMAKE_COMMAND}" -E env ASAN_OPTIONS=detect_leaks=0
            $<TARGET_FILE:asset_gen> "${export_dir}" "${web}/icon.svg" "${generated}"
    DEPENDS asset_gen "${stamp}" "${web}/icon.svg"
    COMMENT "Embedding the page's assets"
    VERBATIM)
  target_sources(${target} PRIVATE "${generated}")
  target_link_libraries(${target} PRIVATE PkgConfig::BROTLI)
endfunction()
