# What an installation holds beside the programs and the icons (which their own
# folders install), and the Debian package that tools/package makes of it.

install(FILES README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kelmora)

# The command line's manual page, written from its own --help and --version and
# every subcommand's --help, so that it never disagrees with the program.
# help2man runs it in a UTF-8 locale: in its default C locale the help's
# examples of mojibake become question marks. Debian keeps manual pages gzipped.
find_program(HELP2MAN help2man REQUIRED)
find_program(GZIP gzip REQUIRED)
set(manPage ${PROJECT_BINARY_DIR}/kelmora-cli.1)
add_custom_command(OUTPUT ${manPage}.gz
  COMMAND ${CMAKE_COMMAND} -DCLI=$<TARGET_FILE:kelmora-cli> -DOUTPUT=${manPage}.commands
          -P ${CMAKE_CURRENT_LIST_DIR}/ManCommands.cmake
  COMMAND ${HELP2MAN} --no-info --locale=C.UTF-8 --include=${manPage}.commands --output=${manPage}
          "--name=repair double-encoded text in MySQL and MariaDB columns" $<TARGET_FILE:kelmora-cli>
  COMMAND ${GZIP} --best --no-name --force ${manPage}
  DEPENDS kelmora-cli ${CMAKE_CURRENT_LIST_DIR}/ManCommands.cmake
  COMMENT "Writing the manual page of kelmora-cli"
  VERBATIM)
add_custom_target(kelmora-cli-man ALL DEPENDS ${manPage}.gz)
install(FILES ${manPage}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The package is the product, so it carries the product version; the project's
# own version is that of the program files.
set(CPACK_GENERATOR DEB)
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_NAME kelmora)
set(CPACK_PACKAGE_VERSION ${KELMORA_PRODUCT_VERSION})
set(CPACK_PACKAGE_VENDOR Trassiv)
set(CPACK_PACKAGE_CONTACT "Trassiv <trassiv@example.org>")
set(CPACK_PACKAGE_HOMEPAGE_URL https://trassiv.example.org/kelmora)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "repair double-encoded text in MySQL and MariaDB tables")
set(CPACK_PACKAGE_DESCRIPTION [[
Kelmora repairs text that was stored double-encoded in MySQL or MariaDB:
UTF-8 bytes once read as Windows-1252 and encoded again, so that "á" sits
in the table as "Ã¡". It connects to a server, shows a chosen column of a
table one record at a time and repairs the current record or every row,
writing the rows back and committing.]])
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION database)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The client library is loaded at run time, so no link of the programs names it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS libmariadb3)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
