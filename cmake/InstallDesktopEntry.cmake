# Writes the menu entry at install time: resources/velunt.desktop with Exec and TryExec naming the
# installed program, so the entry works whether or not the prefix's bin folder is on PATH.
# Set by the caller: VELUNT_DESKTOP_TEMPLATE, VELUNT_INSTALL_BINDIR, VELUNT_INSTALL_DATADIR.

if(IS_ABSOLUTE "${VELUNT_INSTALL_BINDIR}")
  set(_program "${VELUNT_INSTALL_BINDIR}/velunt")
else()
  set(_program "${CMAKE_INSTALL_PREFIX}/${VELUNT_INSTALL_BINDIR}/velunt")
endif()
if(IS_ABSOLUTE "${VELUNT_INSTALL_DATADIR}")
  set(_applications "$ENV{DESTDIR}${VELUNT_INSTALL_DATADIR}/applications")
else()
  set(_applications "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${VELUNT_INSTALL_DATADIR}/applications")
endif()

# Exec= takes the program as a quoted argument (", `, $ and \ escaped inside the quotes, % doubled);
# both keys are string values, whose own escape for \ comes on top.
set(_quoted "${_program}")
string(REPLACE "\\" "\\\\" _quoted "${_quoted}")
string(REPLACE "\"" "\\\"" _quoted "${_quoted}")
string(REPLACE "`" "\\`" _quoted "${_quoted}")
string(REPLACE "$" "\\$" _quoted "${_quoted}")
string(REPLACE "%" "%%" _quoted "${_quoted}")
set(_exec "\"${_quoted}\"")
string(REPLACE "\\" "\\\\" _exec "${_exec}")
set(_tryexec "${_program}")
string(REPLACE "\\" "\\\\" _tryexec "${_tryexec}")

file(READ "${VELUNT_DESKTOP_TEMPLATE}" _entry)
string(REPLACE "Exec=velunt\n" "TryExec=${_tryexec}\nExec=${_exec}\n" _entry "${_entry}")
file(MAKE_DIRECTORY "${_applications}")
message(STATUS "Installing: ${_applications}/velunt.desktop")
file(WRITE "${_applications}/velunt.desktop" "${_entry}")
