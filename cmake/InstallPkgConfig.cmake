# Run by `cmake --install`: writes VELDRADLL1.pc for the prefix of this
# install (which --prefix may change after configuring) and
# installs it. Given: VELDRA_PC_TEMPLATE, VELDRA_PC_BUILD_FILE,
# VELDRA_PC_DESTINATION and the variables that the template names.
set(VELDRA_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
configure_file("${VELDRA_PC_TEMPLATE}" "${VELDRA_PC_BUILD_FILE}" @ONLY)
file(INSTALL "${VELDRA_PC_BUILD_FILE}"
     DESTINATION "${CMAKE_INSTALL_PREFIX}/${VELDRA_PC_DESTINATION}")
