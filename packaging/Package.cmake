# Everything that makes Melvar an installed program beside the plug-ins: the
# standalone app as `melvar` with its menu entry and icon, melvar-render's
# manual page, the copyright and changelog; and the Debian package of it all
# (`cmake --build build --target package`). Included from the top-level
# CMakeLists.txt after the plug-ins' install rules, in the normal build only.
#
# The package installs under /usr (CPACK_PACKAGING_INSTALL_PREFIX): the
# plug-in bundles into /usr/lib/lv2 and /usr/lib/vst3, the programs into
# /usr/bin. A plain `cmake --install` keeps its own prefix and gets the same
# files under it.

find_program(MELVAR_RSVG_CONVERT rsvg-convert REQUIRED)
find_program(MELVAR_GZIP gzip REQUIRED)

set(MELVAR_PACKAGING_DIR ${CMAKE_CURRENT_SOURCE_DIR}/packaging)
set(MELVAR_PACKAGING_OUT ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${MELVAR_PACKAGING_OUT})

# melvar-render's manual page, written from its --help at every build of it;
# gzip -n keeps no time stamp, so the same page gives the same bytes.
set(MELVAR_MANPAGE ${MELVAR_PACKAGING_OUT}/melvar-render.1)
add_custom_command(OUTPUT ${MELVAR_MANPAGE} ${MELVAR_MANPAGE}.gz
    COMMAND ${CMAKE_COMMAND} -DRENDER=$<TARGET_FILE:melvar-render> -DVERSION=${PROJECT_VERSION}
            -DOUT=${MELVAR_MANPAGE} -P ${MELVAR_PACKAGING_DIR}/ManPage.cmake
    COMMAND ${MELVAR_GZIP} -9nf -k ${MELVAR_MANPAGE}
    DEPENDS melvar-render ${MELVAR_PACKAGING_DIR}/ManPage.cmake
    COMMENT "Writing melvar-render's manual page from its --help"
    VERBATIM)

# The app's manual page, with the version filled in.
configure_file(${MELVAR_PACKAGING_DIR}/melvar.1.in ${MELVAR_PACKAGING_OUT}/melvar.1 @ONLY)
add_custom_command(OUTPUT ${MELVAR_PACKAGING_OUT}/melvar.1.gz
    COMMAND ${MELVAR_GZIP} -9nf -k ${MELVAR_PACKAGING_OUT}/melvar.1
    DEPENDS ${MELVAR_PACKAGING_OUT}/melvar.1
    VERBATIM)

# The icon's bitmaps, drawn from the SVG.
set(MELVAR_ICON_SIZES 48 128 256)
set(MELVAR_ICONS "")
foreach(size IN LISTS MELVAR_ICON_SIZES)
    set(icon ${MELVAR_PACKAGING_OUT}/icon-${size}/melvar.png)
    add_custom_command(OUTPUT ${icon}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${MELVAR_PACKAGING_OUT}/icon-${size}
        COMMAND ${MELVAR_RSVG_CONVERT} -w ${size} -h ${size} -o ${icon} ${MELVAR_PACKAGING_DIR}/melvar.svg
        DEPENDS ${MELVAR_PACKAGING_DIR}/melvar.svg
        VERBATIM)
    list(APPEND MELVAR_ICONS ${icon})
endforeach()

set(MELVAR_CHANGELOG ${MELVAR_PACKAGING_OUT}/changelog.gz)
add_custom_command(OUTPUT ${MELVAR_CHANGELOG}
    COMMAND ${MELVAR_GZIP} -9nc ${MELVAR_PACKAGING_DIR}/changelog > ${MELVAR_CHANGELOG}
    DEPENDS ${MELVAR_PACKAGING_DIR}/changelog)

add_custom_target(melvar-install-files ALL
    DEPENDS ${MELVAR_MANPAGE}.gz ${MELVAR_PACKAGING_OUT}/melvar.1.gz ${MELVAR_ICONS} ${MELVAR_CHANGELOG})

install(PROGRAMS $<TARGET_FILE:Melvar_Standalone> DESTINATION bin RENAME melvar)
install(FILES ${MELVAR_PACKAGING_DIR}/melvar.desktop DESTINATION share/applications)
install(FILES ${MELVAR_PACKAGING_DIR}/melvar.svg DESTINATION share/icons/hicolor/scalable/apps)
foreach(size IN LISTS MELVAR_ICON_SIZES)
    install(FILES ${MELVAR_PACKAGING_OUT}/icon-${size}/melvar.png DESTINATION share/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${MELVAR_MANPAGE}.gz ${MELVAR_PACKAGING_OUT}/melvar.1.gz DESTINATION share/man/man1)
install(FILES ${MELVAR_PACKAGING_DIR}/copyright ${MELVAR_CHANGELOG} DESTINATION share/doc/melvar)

# The app is installed as a plain file (it is renamed), so the strip that
# `cmake --install --strip` and the package give targets is done here; the
# compiler's .comment section goes from both programs too.
install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
        foreach(program melvar melvar-render)
            execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded --remove-section=.comment
                                    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/\${program}\")
        endforeach()
    endif()
")

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME melvar)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Melvar Audio")
set(CPACK_PACKAGE_CONTACT "Melvar Audio <dev@melvar.audio>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "real-time pitch correction for a singing voice")
set(CPACK_PACKAGE_DESCRIPTION
    "Melvar hears a monophonic vocal, finds the sung pitch, decides which note the
singer aims at (a key and scale, a custom note set, every semitone, or a MIDI
keyboard) and resynthesises the voice at that pitch.
.
This package holds Melvar as an LV2 and a VST3 plug-in, as a standalone app
for JACK or ALSA, and melvar-render, which runs audio files through it offline.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://melvar.audio")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The libraries the binaries link, worked out by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# JUCE opens these itself at run time (dlopen), where dpkg-shlibdeps cannot
# see them: X11 for every window, JACK for the app's JACK driver.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libx11-6, libxext6, libxinerama1, libxrandr2, libxcursor1")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libjack-jackd2-0 | libjack0")
include(CPack)
