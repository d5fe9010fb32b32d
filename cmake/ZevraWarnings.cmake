# Warnings are errors in the project's own code.
set(ZEVRA_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Werror)

function(zevra_warnings target)
  target_compile_options(${target} PRIVATE ${ZEVRA_WARNINGS})
endfunction()
