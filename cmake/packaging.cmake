# What `cmake --install` puts where, and the .deb that `make package` builds.

# udev reads only /usr/lib/udev/rules.d (and /etc), never /usr/local: with another prefix the
# rule still goes where udev finds it.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(_udev_default "lib/udev/rules.d")
else()
  set(_udev_default "/usr/lib/udev/rules.d")
endif()
set(KORVIS_UDEV_RULES_DIR "${_udev_default}" CACHE STRING "Where the programmers' udev rule is installed")

# The desktop entry, the AppStream metainfo and the group files' MIME type share one id.
set(KORVIS_APP_ID "ru.informertimora.korvis")
set(KORVIS_MAINTAINER "Informer Timora <korvis@informer-timora.example>"
    CACHE STRING "Maintainer of the package and contact in its copyright file: Name <address>")

install(FILES dist/linux/70-korvis-programmer.rules DESTINATION ${KORVIS_UDEV_RULES_DIR})
install(FILES dist/linux/${KORVIS_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES dist/linux/${KORVIS_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES dist/linux/korvis-mime.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages
        RENAME ${KORVIS_APP_ID}.xml)
install(FILES dist/linux/korvis-48.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/48x48/apps
        RENAME korvis.png)
install(FILES dist/linux/korvis.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(DIRECTORY dist/firmware/ DESTINATION ${CMAKE_INSTALL_DATADIR}/korvis/firmware)
install(FILES dist/linux/korvis.lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME korvis)
# A stripped install (the package) also drops the compilers' version notes, as Debian's own
# packages do.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(program korvis lmk)
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${program}\")
    endforeach()
  endif()")

# Manual pages and the changelog go compressed, as Debian keeps them; -n leaves the name and
# time out, so that the same sources give the same package.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(_doc_dir "${PROJECT_BINARY_DIR}/doc")
configure_file(dist/linux/changelog.in "${_doc_dir}/changelog" @ONLY)
configure_file(dist/linux/copyright "${_doc_dir}/copyright" @ONLY)
set(_compressed "${_doc_dir}/changelog.gz")
add_custom_command(OUTPUT "${_doc_dir}/changelog.gz"
  COMMAND ${GZIP_PROGRAM} -9nkf "${_doc_dir}/changelog"
  DEPENDS "${_doc_dir}/changelog" VERBATIM)
foreach(_page korvis lmk)
  add_custom_command(OUTPUT "${_doc_dir}/${_page}.1.gz"
    COMMAND ${GZIP_PROGRAM} -9nc "${PROJECT_SOURCE_DIR}/dist/linux/${_page}.1" > "${_doc_dir}/${_page}.1.gz"
    DEPENDS "${PROJECT_SOURCE_DIR}/dist/linux/${_page}.1")
  list(APPEND _compressed "${_doc_dir}/${_page}.1.gz")
  install(FILES "${_doc_dir}/${_page}.1.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
add_custom_target(korvis_docs ALL DEPENDS ${_compressed})
install(FILES "${_doc_dir}/changelog.gz" "${_doc_dir}/copyright" DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "korvis")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Informer Timora")
set(CPACK_PACKAGE_CONTACT "${KORVIS_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "route group builder and cartridge writer for transport informers")
# Lines of at most 80 characters, as Debian shows them.
set(CPACK_PACKAGE_DESCRIPTION "Korvis builds route groups (route, stop-template and voice files) into
the cartridge images of on-board public-transport informers and writes them
through up to 16 LMK USB programmers at once, keeping the programmers'
firmware current. korvis is the Qt desktop program, lmk its command-line twin.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# The libraries come from the shared-library dependencies; the preview window plays its sound
# through Qt Multimedia, which talks to a PulseAudio (or PipeWire) sound server.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6multimedia6")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "udev, pulseaudio | pipewire-pulse, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${PROJECT_SOURCE_DIR}/dist/linux/postinst")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
