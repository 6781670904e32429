# Writes the man page from the program's own help with help2man: the
# program's --help is its description, and each command's --help a section
# of its own, so that the page says what the program says.
#   cmake -DPROGRAM=veltamore -DHELP2MAN=help2man -DOUTPUT=veltamore.1 -P man_page.cmake
set(commands hash manifest check merge)
set(name "hash files, write the manifest of a directory, check one")
set(included "${OUTPUT}.sections")

function(run_help2man help_option result)
  execute_process(
    COMMAND ${HELP2MAN} --no-info --no-discard-stderr --name=${name}
            --help-option=${help_option} --version-option=--version ${ARGN} ${PROGRAM}
    OUTPUT_VARIABLE page
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "help2man failed on '${PROGRAM} ${help_option}'")
  endif()
  set(${result} "${page}" PARENT_SCOPE)
endfunction()

# Each command's page without its title and name: what follows DESCRIPTION,
# under a section named after the command.
set(sections "")
foreach(command IN LISTS commands)
  run_help2man("${command} --help" page)
  string(FIND "${page}" ".SH DESCRIPTION\n" start)
  if(start EQUAL -1)
    message(FATAL_ERROR "help2man wrote no description for '${command}'")
  endif()
  math(EXPR start "${start} + 16")
  string(SUBSTRING "${page}" ${start} -1 body)
  string(TOUPPER "veltamore ${command}" title)
  string(APPEND sections "[${title}]\n${body}\n")
endforeach()
string(APPEND sections "[SEE ALSO]\n.BR sha256sum (1)\n")
file(WRITE "${included}" "${sections}")

run_help2man(--help page --include=${included})
file(WRITE "${OUTPUT}" "${page}")
