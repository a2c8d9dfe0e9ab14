# Build-time step of the package, run with cmake -P: the texts taken from the program's identity
# (CPack settings, desktop entry) and the hicolor icons drawn from the page icon.
# Needs PACKAGE_INFO, EXECUTABLE_NAME, ICON_SOURCE, RSVG_CONVERT and OUT.
set(share ${OUT}/stage/share)
file(REMOVE_RECURSE ${OUT}/stage)
execute_process(
  COMMAND ${PACKAGE_INFO} ${OUT}/package-info.cmake ${share} ${EXECUTABLE_NAME}
  OUTPUT_VARIABLE identifier OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR identifier STREQUAL "")
  message(FATAL_ERROR "package information not written (${result})")
endif()
# The sizes of the installer icons: 32x32, 128x128 and 128x128@2x.
foreach(size IN ITEMS 32 128 256)
  set(folder ${share}/icons/hicolor/${size}x${size}/apps)
  file(MAKE_DIRECTORY ${folder})
  execute_process(
    COMMAND ${RSVG_CONVERT} --width=${size} --height=${size} --keep-aspect-ratio
      --output=${folder}/${identifier}.png ${ICON_SOURCE}
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "icon of ${size} pixels not drawn from ${ICON_SOURCE} (${result})")
  endif()
endforeach()
file(TOUCH ${OUT}/stage.stamp)
