# Builds the Debian package from the build tree into OUT_DIR, checks that it holds
# what a user installs and reads first, and that lintian finds no error in it.
# Arguments: BUILD_DIR, OUT_DIR, VERSION.

file(REMOVE_RECURSE "${OUT_DIR}")
file(MAKE_DIRECTORY "${OUT_DIR}")
execute_process(COMMAND cpack -G DEB --config "${BUILD_DIR}/CPackConfig.cmake" -B "${OUT_DIR}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cpack failed (${rc}): ${out}${err}")
endif()
file(GLOB debs "${OUT_DIR}/sarn_*.deb")
list(LENGTH debs count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one package in ${OUT_DIR}, found: ${debs}")
endif()

execute_process(COMMAND dpkg-deb --contents ${debs} RESULT_VARIABLE rc OUTPUT_VARIABLE contents)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "dpkg-deb --contents failed (${rc})")
endif()
foreach(entry
    ./usr/bin/SarnRead ./usr/bin/SarnWrite ./usr/bin/sarnmeter ./usr/bin/sarnfile ./usr/bin/sarnpoll
    ./usr/bin/sarn-meter-sim
    ./usr/share/sarn/SarnWrite.LCD
    ./usr/share/man/man1/SarnRead.1.gz ./usr/share/man/man1/sarnmeter.1.gz
    ./usr/share/man/man1/sarnfile.1.gz ./usr/share/man/man1/sarn-meter-sim.1.gz
    ./usr/share/man/man1/sarnpoll.1.gz ./usr/share/bash-completion/completions/sarnpoll
    ./usr/share/bash-completion/completions/sarnmeter
    ./usr/share/bash-completion/completions/sarnfile
    ./usr/share/bash-completion/completions/sarn-meter-sim
    ./usr/share/applications/sarnread.desktop
    ./usr/share/icons/hicolor/scalable/apps/sarnread.svg
    ./usr/share/mime/packages/sarnread.xml
    ./usr/share/metainfo/ru.bravik.sarnread.metainfo.xml
    ./usr/share/man/man1/SarnWrite.1.gz
    ./usr/share/applications/sarnwrite.desktop
    ./usr/share/icons/hicolor/scalable/apps/sarnwrite.svg
    ./usr/share/mime/packages/sarnwrite.xml
    ./usr/share/metainfo/ru.bravik.sarnwrite.metainfo.xml
    ./usr/share/sarn/SarnRead.eng ./usr/share/sarn/SarnWrite.eng
    ./usr/share/doc/sarn/examples/sarnread-poll@.service
    ./usr/share/doc/sarn/examples/sarnread-poll@.timer
    ./usr/share/doc/sarn/examples/sarnread-poll.cron
    ./usr/share/doc/sarn/copyright)
  string(REPLACE "." "\\." pattern "${entry}")
  if(NOT contents MATCHES " ${pattern}\n")
    message(FATAL_ERROR "the package lacks ${entry}:\n${contents}")
  endif()
endforeach()

# The example units name the program where the package puts it.
execute_process(COMMAND dpkg-deb --fsys-tarfile ${debs} OUTPUT_FILE "${OUT_DIR}/data.tar")
execute_process(COMMAND tar -xOf "${OUT_DIR}/data.tar" ./usr/share/doc/sarn/examples/sarnread-poll@.service
  OUTPUT_VARIABLE unit)
if(NOT unit MATCHES "\nExecStart=/usr/bin/SarnRead ")
  message(FATAL_ERROR "the packaged service does not start /usr/bin/SarnRead:\n${unit}")
endif()

# The package's version is the programs' and its change log's.
execute_process(COMMAND dpkg-deb --field ${debs} Version OUTPUT_VARIABLE version
  OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND tar -xOf "${OUT_DIR}/data.tar" ./usr/share/doc/sarn/changelog.gz
  COMMAND gzip -dc OUTPUT_VARIABLE changelog)
if(NOT version STREQUAL "${VERSION}" OR NOT changelog MATCHES "^sarn \\(${VERSION}\\)")
  message(FATAL_ERROR "package version '${version}', change log '${changelog}', expected ${VERSION}")
endif()

# Dependencies come from shlibdeps: the Qt libraries the programs link.
execute_process(COMMAND dpkg-deb --field ${debs} Depends OUTPUT_VARIABLE depends)
if(NOT depends MATCHES "libqt6core6")
  message(FATAL_ERROR "the package does not depend on Qt: '${depends}'")
endif()
# Nor on what they load at run time: the SVG image and icon plugins.
if(NOT depends MATCHES "(^|, )libqt6svg6")
  message(FATAL_ERROR "the package does not depend on the SVG plugins (libqt6svg6): '${depends}'")
endif()
# Every program and tool is built with the hardening Debian asks for.
execute_process(COMMAND lintian -I --tags hardening-no-bindnow,hardening-no-fortify-functions,hardening-no-pie,hardening-no-relro,hardening-no-stackprotector ${debs}
  OUTPUT_VARIABLE hardening ERROR_VARIABLE hardening_err)
if(hardening MATCHES "hardening-")
  message(FATAL_ERROR "lintian finds programs without hardening:\n${hardening}${hardening_err}")
endif()

execute_process(COMMAND lintian --fail-on error ${debs} RESULT_VARIABLE rc
  OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "lintian reports errors (${rc}):\n${out}${err}")
endif()
message(STATUS "${debs}: lintian finds no error\n${out}")
