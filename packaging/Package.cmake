# The Debian package, made by CPack from the install rules: `cpack` in the
# build folder (scripts/package does it), or the `package` target.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME "${PROJECT_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Varnelo")
set(CPACK_PACKAGE_CONTACT "Varnelo")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${VELMORA_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
  "Помощник в поиске работы и развитии карьеры, который целиком работает на
вашем компьютере: локальная языковая модель, встроенные советы и чтение
ответов вслух.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "misc")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://${VELMORA_MAKER_HOST}/")
# The libraries' packages as dpkg-shlibdeps finds them (it finds ONNX Runtime
# in the package itself, through the binary's RUNPATH), then the voice data
# and the link opener used at run time.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "espeak-ng-data, xdg-utils")
include(CPack)
