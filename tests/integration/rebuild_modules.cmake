# Builds the modules again from the same sources, with the same toolchain, in
# a scratch folder at another path, and compares them byte for byte with the
# build's own: a module records neither when nor where it was built.
#   cmake -DSOURCE_DIR=... -DMODULE_DIR=... -DSCRATCH_DIR=... -DGENERATOR=...
#         -DTOOLCHAIN_FILE=... -DBUILD_TYPE=... -P rebuild_modules.cmake
foreach(variable SOURCE_DIR MODULE_DIR SCRATCH_DIR GENERATOR TOOLCHAIN_FILE BUILD_TYPE)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()

file(GLOB modules RELATIVE ${MODULE_DIR} ${MODULE_DIR}/*.8bf)
if(NOT modules)
  message(FATAL_ERROR "no modules in ${MODULE_DIR}")
endif()

file(REMOVE_RECURSE ${SCRATCH_DIR})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${SCRATCH_DIR} -G ${GENERATOR}
          -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE} -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DZEVRA_BUILD_TESTS=OFF
  RESULT_VARIABLE configured OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "configuring the scratch build failed:\n${output}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${SCRATCH_DIR}
                RESULT_VARIABLE built OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "the scratch build failed:\n${output}")
endif()

file(GLOB rebuilt RELATIVE ${SCRATCH_DIR}/modules ${SCRATCH_DIR}/modules/*.8bf)
if(NOT rebuilt STREQUAL modules)
  message(FATAL_ERROR "the scratch build made ${rebuilt}, the build has ${modules}")
endif()
set(differing "")
foreach(module IN LISTS modules)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${MODULE_DIR}/${module} ${SCRATCH_DIR}/modules/${module}
                  RESULT_VARIABLE different)
  if(NOT different EQUAL 0)
    list(APPEND differing ${module})
  endif()
endforeach()
if(differing)
  message(FATAL_ERROR "built twice, these modules differ: ${differing} (scratch build kept in ${SCRATCH_DIR})")
endif()
file(REMOVE_RECURSE ${SCRATCH_DIR})
list(LENGTH modules count)
message(STATUS "${count} modules rebuilt byte for byte: ${modules}")
