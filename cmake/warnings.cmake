# Warnings on, and treated as errors, for the project's own targets.
function(k5216a_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Werror)
endfunction()
