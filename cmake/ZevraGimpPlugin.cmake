# A GIMP plug-in folder, as both GIMP plug-ins make it: the program, the four
# native modules it hosts and the host library that defines the system calls
# the modules import, side by side. The program finds the library through an
# rpath of $ORIGIN rather than having it compiled in with -rdynamic, so that
# the names a module resolves are exactly the host library's, the same binary
# the tests and the command-line tool run, and the folder can be copied
# anywhere. `folder_target` is the custom target that fills the folder.
function(zevra_gimp_plugin_folder program folder folder_target)
  set_target_properties(${program} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${folder}
                        BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "$ORIGIN")
  set(folder_files)
  foreach(module Depth White Alpha Black)
    list(APPEND folder_files ${folder}/Zevra_${module}.so)
    add_custom_command(OUTPUT ${folder}/Zevra_${module}.so
      COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:zevra_module_${module}> ${folder}/
      DEPENDS zevra_module_${module}
      VERBATIM)
  endforeach()
  list(APPEND folder_files ${folder}/libzevra_host.so)
  add_custom_command(OUTPUT ${folder}/libzevra_host.so
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:zevra_host> ${folder}/
    DEPENDS zevra_host
    VERBATIM)
  add_custom_target(${folder_target} ALL DEPENDS ${folder_files})
  add_dependencies(${program} ${folder_target})
endfunction()
