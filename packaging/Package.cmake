# The Debian package, made by CPack from the install rules: `cpack` in the
# build folder (scripts/package does it), or the `package` target.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME "${PROJECT_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "${VELMORA_MAINTAINER_NAME}")
set(CPACK_PACKAGE_CONTACT "${VELMORA_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${VELMORA_SUMMARY}")
set(CPACK_PACKAGE_DESCRIPTION
  "Помощник в поиске работы и развитии карьеры, который целиком работает на
вашем компьютере: локальная языковая модель, встроенные советы и чтение
ответов вслух.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "misc")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://${VELMORA_MAKER_HOST}/")
# Depends: the libraries' packages as dpkg-shlibdeps finds them for the built
# program (ONNX Runtime, in no package, is left out), then the voice data, the
# link opener and the web view's WAV decoder (a GStreamer plugin the view loads
# at run time, so no library scan finds it) used at run time. package_depends.cmake runs dpkg-shlibdeps
# when cpack starts; CPack's own run would add ldconfig calls to postinst and
# postrm for any library under /usr/lib, and the one library here is private,
# found only through the program's RUNPATH.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(VELMORA_RUNTIME_DEPENDS "espeak-ng-data, xdg-utils, gstreamer1.0-plugins-good")
configure_file(package_depends.cmake.in package_depends.cmake.gen @ONLY)
file(GENERATE OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/package_depends.cmake"
  INPUT "${CMAKE_CURRENT_BINARY_DIR}/package_depends.cmake.gen")
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_BINARY_DIR}/package_depends.cmake")
include(CPack)
