# Run by `cmake --install`: writes the desktop entry naming the program under the prefix of
# this installation (known only now) and installs it; DESTDIR applies as to every file.
set(exe "${CMAKE_INSTALL_PREFIX}/${TIDEMOOR_BINDIR}/tidemoor")
# What the Exec key could carry only with escapes is refused instead of guessed at.
if(exe MATCHES "[\"`$%\\\\\n\r]")
  message(FATAL_ERROR "the desktop entry cannot name a program at ${exe}")
endif()
set(TIDEMOOR_TRY_EXEC "${exe}")
set(TIDEMOOR_EXEC "${exe}")
# Other reserved characters are fine inside double quotes.
if(exe MATCHES "[ \t'<>~|&;*?#()]")
  set(TIDEMOOR_EXEC "\"${exe}\"")
endif()
configure_file("${TIDEMOOR_DESKTOP_IN}" "${TIDEMOOR_DESKTOP_OUT}" @ONLY)
file(INSTALL "${TIDEMOOR_DESKTOP_OUT}"
     DESTINATION "${CMAKE_INSTALL_PREFIX}/${TIDEMOOR_DATADIR}/applications")
