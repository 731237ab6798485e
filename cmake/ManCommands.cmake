# Writes the part of kelmora-cli's manual page that help2man cannot find on its
# own: the options of every subcommand, which the program's --help leaves to
# `kelmora-cli COMMAND --help`. The subcommands are read from --help itself.
#   cmake -DCLI=<kelmora-cli> -DOUTPUT=<file> -P ManCommands.cmake

function(run_help var)
  execute_process(COMMAND ${CLI} ${ARGN} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "kelmora-cli ${ARGN} --help failed: ${status}")
  endif()
  set(${var} "${help}" PARENT_SCOPE)
endfunction()

run_help(overview)
string(FIND "${overview}" "Subcommands:" start)
if(start EQUAL -1)
  message(FATAL_ERROR "kelmora-cli --help lists no subcommands")
endif()
string(SUBSTRING "${overview}" ${start} -1 overview)
string(REGEX MATCHALL "\n  [a-z][a-z-]*" commands "${overview}")

set(roff "[COMMANDS]\n")
foreach(command IN LISTS commands)
  string(STRIP "${command}" command)
  run_help(help ${command})
  # The help is shown as it is printed; roff must only not read it as requests
  # or escapes, and must keep the option dashes plain for copying.
  string(REPLACE "\\" "\\e" help "${help}")
  string(REPLACE "-" "\\-" help "${help}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
  string(APPEND roff ".SS \"kelmora\\-cli ${command}\"\n.nf\n${help}.fi\n")
endforeach()
file(WRITE "${OUTPUT}" "${roff}")
