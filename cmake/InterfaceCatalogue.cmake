# velunt_add_interface_catalogue(<target>)
# Compiles resources/i18n/velunt_en.ts (flattened into one context, see flatten_catalogue.cmake)
# with lrelease and puts it into <target> as the resource :/velunt/i18n/velunt_en.qm.
function(velunt_add_interface_catalogue target)
  set(ts "${CMAKE_SOURCE_DIR}/resources/i18n/velunt_en.ts")
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/i18n")
  set(flat "${dir}/velunt_en.flat.ts")
  set(qm "${dir}/velunt_en.qm")
  file(MAKE_DIRECTORY "${dir}")
  add_custom_command(OUTPUT "${qm}"
    COMMAND ${CMAKE_COMMAND} -DINPUT=${ts} -DOUTPUT=${flat} -P ${CMAKE_SOURCE_DIR}/cmake/flatten_catalogue.cmake
    COMMAND Qt6::lrelease -silent ${flat} -qm ${qm}
    DEPENDS "${ts}" "${CMAKE_SOURCE_DIR}/cmake/flatten_catalogue.cmake" Qt6::lrelease
    COMMENT "Compiling the English interface catalogue"
    VERBATIM)
  set_source_files_properties("${qm}" PROPERTIES GENERATED TRUE)
  qt_add_resources(${target} "velunt_interface_catalogue"
    PREFIX "/velunt/i18n"
    BASE "${dir}"
    FILES "${qm}")
endfunction()
