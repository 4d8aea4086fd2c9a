# Fails when a source under one of the FOLDERS (comma-separated, relative
# to ROOT) includes a header of the decoding library's inside: decoder/,
# bitstream/, transform/, format/, support/ or api/, or any tamrak/ header
# but the public tamrak/tamrak.h and tamrak/version.h. The converter and the tools stand on
# the public interface alone (the encoder, a library of its own, may be used).
#   cmake -DROOT=... -DFOLDERS=driver,tools -P public_includes.cmake
string(REPLACE "," ";" FOLDERS "${FOLDERS}")
set(internal "^(decoder|bitstream|transform|format|support|api)/")
set(found "")
foreach(folder IN LISTS FOLDERS)
  if(NOT IS_DIRECTORY "${ROOT}/${folder}")
    message(FATAL_ERROR "no folder ${ROOT}/${folder}")
  endif()
  file(GLOB_RECURSE sources "${ROOT}/${folder}/*.h" "${ROOT}/${folder}/*.hpp"
       "${ROOT}/${folder}/*.cpp" "${ROOT}/${folder}/*.c")
  foreach(source IN LISTS sources)
    file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include")
    foreach(line IN LISTS lines)
      if(NOT line MATCHES "#[ \t]*include[ \t]*[\"<]([^\">]+)[\">]")
        continue()
      endif()
      set(header "${CMAKE_MATCH_1}")
      if(header MATCHES "${internal}" OR
         (header MATCHES "^tamrak/" AND NOT header MATCHES "^tamrak/(tamrak|version)\\.h$"))
        file(RELATIVE_PATH name "${ROOT}" "${source}")
        string(APPEND found "  ${name}: ${header}\n")
      endif()
    endforeach()
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "headers of the library's inside included:\n${found}")
endif()
message(STATUS "only the public headers of the library are included from ${FOLDERS}")
