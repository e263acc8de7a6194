# Where `cmake --install` puts the server and what the Debian package (cpack -G DEB, from
# the release build of the vesperine target) holds. The web app is built beforehand
# (npm run build in web/) and taken from VESPERINE_WEB_DIST.
include(GNUInstallDirs)

if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX /usr CACHE PATH "install prefix" FORCE)
endif()
set(VESPERINE_WEB_DIST ${CMAKE_SOURCE_DIR}/web/dist CACHE PATH "the built web app")
set(VESPERINE_VERSION 2.0.0)
set(_share ${CMAKE_INSTALL_DATADIR}/vesperine)
set(_doc ${CMAKE_INSTALL_DATADIR}/doc/vesperine)
set(_deb ${CMAKE_SOURCE_DIR}/deploy/debian)

install(TARGETS vesperine RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The region database is the one file the server reads from res/ (the token tables are
# compiled in).
install(FILES ${CMAKE_SOURCE_DIR}/res/ip2region.db DESTINATION ${_share}/res)
install(FILES ${CMAKE_SOURCE_DIR}/sql/schema.sql DESTINATION ${_share}/sql)
install(DIRECTORY ${VESPERINE_WEB_DIST}/ DESTINATION ${_share}/web)
# Debian places these outside the prefix.
install(FILES ${CMAKE_SOURCE_DIR}/deploy/vesperine.service DESTINATION /lib/systemd/system)
install(FILES ${CMAKE_SOURCE_DIR}/deploy/nginx.conf DESTINATION /etc/nginx/sites-available
        RENAME vesperine)
install(FILES ${_deb}/vesperine.sysusers DESTINATION lib/sysusers.d
        RENAME vesperine.conf)
# The service runs in /var/lib/vesperine, where the server looks for res/.
set(_state ${CMAKE_BINARY_DIR}/package-files)
file(MAKE_DIRECTORY ${_state})
file(CREATE_LINK ${CMAKE_INSTALL_PREFIX}/${_share}/res ${_state}/res SYMBOLIC)
install(FILES ${_state}/res DESTINATION /var/lib/vesperine)

# Debian's documentation files, compressed without a time stamp.
find_program(GZIP_PROGRAM gzip REQUIRED)
foreach(f changelog vesperine.1)
  execute_process(COMMAND ${GZIP_PROGRAM} -9nc ${_deb}/${f} OUTPUT_FILE ${_state}/${f}.gz
                  COMMAND_ERROR_IS_FATAL ANY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_deb}/${f})
endforeach()
install(FILES ${_deb}/copyright ${_state}/changelog.gz ${CMAKE_SOURCE_DIR}/README.md
        DESTINATION ${_doc})
install(FILES ${_state}/vesperine.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vesperine)
set(CPACK_PACKAGE_VERSION ${VESPERINE_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "self-hosted chat server for OpenAI-style models")
# The synopsis comes from the summary; this is the extended text.
set(CPACK_PACKAGE_DESCRIPTION
    "Vesperine serves a JSON API and one WebSocket per conversation, relays
prompts to an OpenAI-style chat-completions service as a stream, and keeps
accounts, chats, roles, settings and API keys in MySQL or MariaDB.
.
The package holds the server, its systemd unit, an nginx site and the
browser front end with its administration pages.")
set(VESPERINE_MAINTAINER "Vesperine developers <vesperine@example.org>"
    CACHE STRING "the Maintainer of the Debian package")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VESPERINE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Depends: the packages of the libraries the binary links, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "nginx-light | nginx, mariadb-server | default-mysql-server")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${_deb}/postinst ${_deb}/prerm ${_deb}/postrm
                                       ${_deb}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
