# Build-time step of the package, run with cmake -P: the texts taken from the program's identity
# (CPack settings, desktop entry) and the hicolor icons drawn from the page icon.
# and the documents Debian asks for: copyright, and the changelog compressed.
# Needs PACKAGE_INFO, EXECUTABLE_NAME, ICON_SOURCE, RSVG_CONVERT, COPYRIGHT, CHANGELOG and OUT.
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

include(${OUT}/package-info.cmake)
file(STRINGS ${CHANGELOG} newest LIMIT_COUNT 1)
if(NOT newest MATCHES "^${CPACK_PACKAGE_NAME} \\(${CPACK_PACKAGE_VERSION}\\) ")
  message(FATAL_ERROR "${CHANGELOG} does not start with ${CPACK_PACKAGE_VERSION}: ${newest}")
endif()
set(doc ${share}/doc/${CPACK_PACKAGE_NAME})
file(MAKE_DIRECTORY ${doc})
file(COPY_FILE ${COPYRIGHT} ${doc}/copyright)
execute_process(COMMAND gzip -9nc ${CHANGELOG} OUTPUT_FILE ${doc}/changelog.gz
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${CHANGELOG} not compressed (${result})")
endif()
file(TOUCH ${OUT}/stage.stamp)
