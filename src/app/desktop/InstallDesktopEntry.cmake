# Runs at installation: writes the desktop entry with the installed program's full path in Exec
# and TryExec straight into its place (installations into several prefixes may run at once, so
# nothing is staged in the build folder). Set before: VOXLANE_DESKTOP_ENTRY_TEMPLATE,
# VOXLANE_INSTALL_BINDIR and VOXLANE_INSTALL_APPLICATIONSDIR (both relative to the prefix).
set(program "${CMAKE_INSTALL_PREFIX}/${VOXLANE_INSTALL_BINDIR}/voxlane")

# Exec: one quoted argument. Inside the quotes '"', '`', '$' and '\' take a backslash, '%' is
# doubled, and then every backslash is doubled once more because the value is a string.
set(quoted "${program}")
string(REPLACE "\\" "\\\\" quoted "${quoted}")
string(REGEX REPLACE "([\"`$])" "\\\\\\1" quoted "${quoted}")
string(REPLACE "%" "%%" quoted "${quoted}")
string(REPLACE "\\" "\\\\" quoted "${quoted}")
set(VOXLANE_EXEC "\"${quoted}\"")
# TryExec: a plain string.
string(REPLACE "\\" "\\\\" VOXLANE_TRY_EXEC "${program}")

get_filename_component(name "${VOXLANE_DESKTOP_ENTRY_TEMPLATE}" NAME_WLE)
set(entry "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${VOXLANE_INSTALL_APPLICATIONSDIR}/${name}")
message(STATUS "Installing: ${entry}")
configure_file("${VOXLANE_DESKTOP_ENTRY_TEMPLATE}" "${entry}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${entry}")
