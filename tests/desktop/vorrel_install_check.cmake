# Installs the build into a fresh prefix and checks that it holds every expected file, that
# each menu entry starts an installed program and names an installed icon, and that the
# installed command lines and vorrel-desktop start.
#   cmake -DBUILD_DIR=... -DPREFIX=... -DEXPECTED=bin/zelk,... -P vorrel_install_check.cmake

file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${status}): ${errors}")
endif()

# A desktop program answers --version without a display.
set(ENV{QT_QPA_PLATFORM} offscreen)
string(REPLACE "," ";" expected "${EXPECTED}")
foreach(file IN LISTS expected)
  if(NOT EXISTS "${PREFIX}/${file}")
    message(FATAL_ERROR "missing after installation: ${file}")
  endif()
  # The programs that answer --version without opening a window.
  if(file MATCHES "^bin/(zelk|vorrel|vorrel-desktop)$")
    execute_process(COMMAND "${PREFIX}/${file}" --version RESULT_VARIABLE ran OUTPUT_QUIET
                    ERROR_QUIET TIMEOUT 60)
    if(NOT ran EQUAL 0)
      message(FATAL_ERROR "the installed ${file} does not start: ${file} --version gave ${ran}")
    endif()
  endif()
endforeach()

file(GLOB entries "${PREFIX}/share/applications/*.desktop")
foreach(entry IN LISTS entries)
  file(STRINGS "${entry}" lines)
  set(exec "")
  set(icon "")
  set(type "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^Exec=([^ ]+)")
      set(exec "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^Icon=(.+)$")
      set(icon "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^Type=(.+)$")
      set(type "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  if(NOT type STREQUAL "Application")
    message(FATAL_ERROR "${entry}: Type is '${type}', not Application")
  endif()
  if(exec STREQUAL "" OR NOT EXISTS "${PREFIX}/bin/${exec}")
    message(FATAL_ERROR "${entry}: Exec names '${exec}', which is not installed in bin")
  endif()
  if(icon STREQUAL "" OR NOT EXISTS "${PREFIX}/share/icons/hicolor/scalable/apps/${icon}.svg")
    message(FATAL_ERROR "${entry}: Icon names '${icon}', which is not installed")
  endif()
endforeach()

file(GLOB icons "${PREFIX}/share/icons/hicolor/scalable/apps/*.svg")
foreach(icon IN LISTS icons)
  file(READ "${icon}" svg LIMIT 4000)
  if(NOT svg MATCHES "<svg[^>]*xmlns=\"http://www.w3.org/2000/svg\"")
    message(FATAL_ERROR "${icon} is not an SVG document")
  endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
