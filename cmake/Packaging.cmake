# `cpack -G DEB` in a build folder makes an installable Debian package of what `cmake --install`
# installs. Its dependencies are the run-time packages only: the shared libraries the binary
# links (found by dpkg-shlibdeps) and the plugins and QML modules it loads (scripts/deps/runtime.txt).
set(CPACK_PACKAGE_NAME quillfen)
set(CPACK_PACKAGE_VENDOR Vexabin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Searchable library of audio samples")
set(CPACK_PACKAGE_DESCRIPTION "Quillfen turns folders of audio samples into a searchable library: scan, filter, search by description, audition with a waveform and a trim range, export or drag out the trim, tags and favourites.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Vexabin <packages@vexabin.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

file(STRINGS ${PROJECT_SOURCE_DIR}/scripts/deps/runtime.txt runtime_lines)
set(runtime_packages)
foreach(line ${runtime_lines})
  string(REGEX REPLACE "#.*" "" line "${line}")
  string(REGEX MATCHALL "[^ \t]+" names "${line}")
  list(APPEND runtime_packages ${names})
endforeach()
list(JOIN runtime_packages ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
# The desktop's sound server (PulseAudio, or PipeWire's PulseAudio service) is suggested, never pulled in.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "pipewire-pulse | pulseaudio")

# Only the application goes into the package (the build tool for icons installs nothing).
include(CPack)
