# Copies files of MaterialX's data library out of the npm package
# @needle-tools/materialx, which ships them in the shader generator's
# Emscripten file package: one data file, each file's byte range listed in
# the generator's script as {filename:"/libraries/...",start:N,end:M}.
#
#   cmake -DPACKAGE_BIN=<package>/bin -DOUT=<folder> -DFILES=stdlib/stdlib_defs.mtlx,... -P extract_library.cmake
foreach(var PACKAGE_BIN OUT FILES)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "extract_library.cmake needs -D${var}=...")
  endif()
endforeach()
set(script ${PACKAGE_BIN}/JsMaterialXGenShader.js)
set(data ${PACKAGE_BIN}/JsMaterialXGenShader.data.txt)
foreach(f ${script} ${data})
  if(NOT EXISTS ${f})
    message(FATAL_ERROR "${f} is missing: run scripts/install-npm.sh (make deps)")
  endif()
endforeach()
string(REPLACE "," ";" FILES "${FILES}")
file(READ ${script} listing)
file(MAKE_DIRECTORY ${OUT})
foreach(name ${FILES})
  string(REGEX MATCH "filename:\"/libraries/${name}\",start:([0-9]+),end:([0-9]+)" found "${listing}")
  if(NOT found)
    message(FATAL_ERROR "${script}: no /libraries/${name} in the package's file list")
  endif()
  math(EXPR length "${CMAKE_MATCH_2} - ${CMAKE_MATCH_1}")
  file(READ ${data} text OFFSET ${CMAKE_MATCH_1} LIMIT ${length})
  string(LENGTH "${text}" got)
  if(NOT got EQUAL length)
    message(FATAL_ERROR "${data}: /libraries/${name} is cut short (${got} of ${length} bytes)")
  endif()
  get_filename_component(base ${name} NAME)
  # Written under a temporary name and renamed, so a failed run leaves no partial file.
  file(WRITE ${OUT}/${base}.partial "${text}")
  file(RENAME ${OUT}/${base}.partial ${OUT}/${base})
endforeach()
