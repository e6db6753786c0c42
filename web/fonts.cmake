# The dashboard's web fonts (Inter and Playfair Display, latin subsets, the
# weights the theme uses), fetched from npm at build time and built into the
# program beside the public files, where the page finds them at /fonts/.
# The font files are never committed: web/fonts/package-lock.json pins them.
#
# Included from the server's CMakeLists, this file defines the build step
# and sets:
#   EMBERLY_FONTS_DIR    a folder whose fonts/ subfolder holds the .woff2 files
#   EMBERLY_FONTS_STAMP  the file that marks the step done (depend on it)
# Run with `cmake -P` (as the build step does) it performs the fetch.
#
# Without npm, or without the registry, the build still succeeds: the fonts
# folder stays empty, a message says so, and the page uses its fallback faces.
# Delete the stamp to try again.

set(EMBERLY_FONT_FILES
  inter/files/inter-latin-400-normal.woff2
  inter/files/inter-latin-500-normal.woff2
  inter/files/inter-latin-600-normal.woff2
  inter/files/inter-latin-700-normal.woff2
  playfair-display/files/playfair-display-latin-400-normal.woff2
  playfair-display/files/playfair-display-latin-500-normal.woff2
  playfair-display/files/playfair-display-latin-600-normal.woff2
  playfair-display/files/playfair-display-latin-400-italic.woff2)

if(NOT CMAKE_SCRIPT_MODE_FILE)
  set(EMBERLY_FONTS_DIR ${CMAKE_BINARY_DIR}/web-fonts)
  set(EMBERLY_FONTS_STAMP ${CMAKE_BINARY_DIR}/web-fonts.stamp)
  set(_fonts_src ${CMAKE_CURRENT_LIST_DIR}/fonts)
  add_custom_command(
    OUTPUT ${EMBERLY_FONTS_STAMP}
    COMMAND ${CMAKE_COMMAND}
            -DSRC=${_fonts_src}
            -DWORK=${CMAKE_BINARY_DIR}/web-fonts-npm
            -DOUT=${EMBERLY_FONTS_DIR}/fonts
            -DSTAMP=${EMBERLY_FONTS_STAMP}
            -P ${CMAKE_CURRENT_LIST_FILE}
    DEPENDS ${_fonts_src}/package.json ${_fonts_src}/package-lock.json
            ${CMAKE_CURRENT_LIST_FILE}
    COMMENT "Fetching the dashboard's web fonts"
    VERBATIM)
  add_custom_target(emberly_fonts DEPENDS ${EMBERLY_FONTS_STAMP})
  return()
endif()

# ---- script mode: fetch and copy

function(fonts_done note)
  message(STATUS "web fonts: ${note}")
  file(WRITE ${STAMP} "${note}\n")
endfunction()

file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})

find_program(NPM npm)
if(NOT NPM)
  fonts_done("npm not found; building without embedded fonts (the page uses system faces)")
  return()
endif()

file(MAKE_DIRECTORY ${WORK})
file(COPY ${SRC}/package.json ${SRC}/package-lock.json DESTINATION ${WORK})
execute_process(
  COMMAND ${NPM} ci --ignore-scripts --no-audit --no-fund --prefer-offline
          --fetch-retries=1 --fetch-timeout=30000 --cache ${WORK}/cache
  WORKING_DIRECTORY ${WORK}
  RESULT_VARIABLE rc
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err
  TIMEOUT 300)
if(NOT rc EQUAL 0)
  string(REGEX REPLACE "\n.*" "" first "${err}")
  fonts_done("npm ci failed (${rc}: ${first}); building without embedded fonts")
  return()
endif()

foreach(f ${EMBERLY_FONT_FILES})
  set(path ${WORK}/node_modules/@fontsource/${f})
  if(NOT EXISTS ${path})
    file(REMOVE_RECURSE ${OUT})
    file(MAKE_DIRECTORY ${OUT})
    fonts_done("${f} is missing from the package; building without embedded fonts")
    return()
  endif()
  file(COPY ${path} DESTINATION ${OUT})
endforeach()
list(LENGTH EMBERLY_FONT_FILES n)
fonts_done("${n} font files ready")
