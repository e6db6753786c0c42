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
# Without npm, or without the registry, the build fails and says why, unless
# configured with -DEMBERLY_WEB_FONTS=OFF: the fonts folder then stays empty
# and the page uses the system's faces.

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
  option(EMBERLY_WEB_FONTS
         "Embed the dashboard's web fonts, fetched by npm at build time; OFF serves the page in the system's faces"
         ON)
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
            -DWANTED=${EMBERLY_WEB_FONTS}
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

# A fetch that failed stops the build, and no stamp is left, so the next
# build tries again.
function(fonts_failed note)
  message(FATAL_ERROR "web fonts: ${note}; configure with -DEMBERLY_WEB_FONTS=OFF to build "
                      "without them (the page then uses the system's faces)")
endfunction()

file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
if(NOT WANTED)
  fonts_done("EMBERLY_WEB_FONTS is OFF; building without embedded fonts")
  return()
endif()

find_program(NPM npm)
if(NOT NPM)
  fonts_failed("npm not found")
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
  fonts_failed("npm ci failed (${rc}: ${first})")
endif()

foreach(f ${EMBERLY_FONT_FILES})
  set(path ${WORK}/node_modules/@fontsource/${f})
  if(NOT EXISTS ${path})
    file(REMOVE_RECURSE ${OUT})
    fonts_failed("${f} is missing from the package")
  endif()
  file(COPY ${path} DESTINATION ${OUT})
endforeach()
list(LENGTH EMBERLY_FONT_FILES n)
fonts_done("${n} font files ready")
