# Installing and packaging the desktop application: `cmake --install` lays it out under a prefix
# as any Linux desktop program (GNUInstallDirs), and CPack makes a Debian package of that layout.
# The core library is private to the program: it goes to <libdir>/tovrin-mail, found through the
# executable's RPATH, so it never collides with another library in the system's folder.
include(GNUInstallDirs)

set(TOVRIN_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/tovrin-mail)
set(packaging_dir ${PROJECT_SOURCE_DIR}/packaging)

set_target_properties(tovrin-mail PROPERTIES
  INSTALL_RPATH "$ORIGIN/../${TOVRIN_PRIVATE_LIBDIR}"
  OUTPUT_NAME tovrin-mail)
install(TARGETS tovrin-mail RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS tovrin_core LIBRARY DESTINATION ${TOVRIN_PRIVATE_LIBDIR})
# The web engine's side of the HTML views, loaded by the program from there (web_parts.hpp).
install(TARGETS tovrin_app_web LIBRARY DESTINATION ${TOVRIN_PRIVATE_LIBDIR})

# The desktop entry, the AppStream data and the icon are named by the application's identifier.
configure_file(${packaging_dir}/tovrin-mail.desktop.in
  ${CMAKE_CURRENT_BINARY_DIR}/packaging/${TOVRIN_APPLICATION_ID}.desktop @ONLY)
configure_file(${packaging_dir}/tovrin-mail.metainfo.xml.in
  ${CMAKE_CURRENT_BINARY_DIR}/packaging/${TOVRIN_APPLICATION_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/${TOVRIN_APPLICATION_ID}.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/${TOVRIN_APPLICATION_ID}.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${packaging_dir}/icons/tovrin-mail.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME ${TOVRIN_APPLICATION_ID}.svg)
foreach(size 16 22 24 32 48 64 128 256 512)
  install(FILES ${packaging_dir}/icons/tovrin-mail-${size}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME ${TOVRIN_APPLICATION_ID}.png)
endforeach()

# The Debian package. Library dependencies come from dpkg-shlibdeps; what is loaded at run time
# and so invisible to it (QML modules, the platform and SVG icon plugins, the spelling dictionary)
# is named here. The editors' dictionaries come converted in the package (app/web); the phishing
# checks read Hunspell's own, which they cannot do without: a dependency, not a recommendation.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tovrin-mail)
set(CPACK_PACKAGE_VENDOR "Tovrin Mail")
set(CPACK_PACKAGE_CONTACT "Tovrin Mail developers <developers@tovrinmail.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Mail, calendar, contacts and tasks client")
set(CPACK_PACKAGE_DESCRIPTION "Tovrin Mail keeps mail, calendar, contacts and tasks from Microsoft 365,
Google, Exchange and any IMAP/SMTP server in one window, with a local copy for offline work.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps looks for the private core library where the build made it.
get_target_property(core_build_dir tovrin_core BINARY_DIR)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${core_build_dir})
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "qml6-module-qtqml, qml6-module-qtqml-models, qml6-module-qtqml-workerscript, qml6-module-qtquick, qml6-module-qtquick-controls, qml6-module-qtquick-templates, qml6-module-qtquick-layouts, qml6-module-qtquick-window, qml6-module-qtquick-dialogs, qml6-module-qtwebengine, qml6-module-qtwebchannel, qml6-module-qtmultimedia, qml6-module-qt-labs-folderlistmodel, qt6-qpa-plugins, libqt6svg6, hunspell-en-us")
# The editor's emoji picker draws in colour where no desktop font does.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, gnome-keyring, fonts-noto-color-emoji")
set(CPACK_STRIP_FILES ON)
include(CPack)

# The package as a person installs it: built, unpacked into a scratch root and started from there.
# Not in sanitizer builds, whose programs need the sanitizer runtime beside them.
if(TOVRIN_TESTS AND NOT TOVRIN_SANITIZE AND NOT TOVRIN_TSAN)
  add_test(NAME tovrin_package_installs
    COMMAND ${PROJECT_SOURCE_DIR}/packaging/tests/package_test.sh ${CMAKE_BINARY_DIR} ${TOVRIN_APPLICATION_ID})
  set_tests_properties(tovrin_package_installs PROPERTIES LABELS "install" TIMEOUT 600)
endif()
