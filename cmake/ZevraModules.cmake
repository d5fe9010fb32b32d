# zevra_add_module(NAME <Depth|White|Alpha|Black> [SOURCES ...] [LIBRARIES ...]
#                  [TEST_MODULE <target>])
#
# LIBRARIES: the filter's own libraries (filters/CMakeLists.txt), linked ahead
# of the system's import libraries, which resolve what they call. The module
# carries NAME's property list (resources/) and the shell's objects.
# TEST_MODULE: a module built the same way for a test alone, named <target>
# and kept in the calling folder's build folder, not among the build's modules.
#
# Windows: Zevra_<NAME>.8bf (x86-64) or Zevra_<NAME>32.8bf (32-bit x86), a DLL
# that exports only PluginMain, carries only its property list as a resource,
# imports only kernel32, user32 and msvcrt and has no time stamp.
# Linux: Zevra_<NAME>.so, the same sources with the same PluginMain export and
# the property list in an ELF section ".pipl"; the system calls are resolved
# from the program that loads it.

set(ZEVRA_MODULE_COMPILE_OPTIONS -fno-exceptions -fno-rtti)
set(ZEVRA_MODULE_DIR ${CMAKE_BINARY_DIR}/modules)

function(zevra_add_module)
  cmake_parse_arguments(ARG "" "NAME;TEST_MODULE" "SOURCES;LIBRARIES" ${ARGN})
  set(target zevra_module_${ARG_NAME})
  set(output_name Zevra_${ARG_NAME})
  if(WIN32 AND ZEVRA_PROCESSOR_BITS EQUAL 32)
    set(output_name Zevra_${ARG_NAME}32)
  endif()
  set(output_directory ${ZEVRA_MODULE_DIR})
  if(ARG_TEST_MODULE)
    set(target ${ARG_TEST_MODULE})
    set(output_name ${ARG_TEST_MODULE})
    set(output_directory ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  set(module_objects $<TARGET_OBJECTS:zevra_shell> $<TARGET_OBJECTS:zevra_property_list_${ARG_NAME}>)

  if(WIN32)
    add_library(${target} SHARED ${ARG_SOURCES} ${module_objects} ${PROJECT_SOURCE_DIR}/shell/PluginMain.def)
    if(ZEVRA_PROCESSOR_BITS EQUAL 32)
      set(entry _DllMain@12)
    else()
      set(entry DllMain)
    endif()
    # No C runtime start-up code: the entry point only reports success, and the
    # module imports nothing but the calls it makes.
    target_link_options(${target} PRIVATE -nostdlib -nostartfiles -Wl,-e,${entry} -s
                        -Wl,--no-insert-timestamp -Wl,--enable-reloc-section)
    target_link_libraries(${target} PRIVATE ${ARG_LIBRARIES} msvcrt kernel32 user32 gcc)
    set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX ".8bf" OUTPUT_NAME ${output_name}
                          RUNTIME_OUTPUT_DIRECTORY ${output_directory})
  else()
    add_library(${target} MODULE ${ARG_SOURCES} ${module_objects})
    target_link_libraries(${target} PRIVATE ${ARG_LIBRARIES})
    set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${output_name}
                          LIBRARY_OUTPUT_DIRECTORY ${output_directory})
  endif()
  target_compile_options(${target} PRIVATE ${ZEVRA_MODULE_COMPILE_OPTIONS})
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden)
  zevra_warnings(${target})
  if(NOT ARG_TEST_MODULE)
    set_property(GLOBAL APPEND PROPERTY ZEVRA_MODULES ${target})
  endif()
endfunction()
