# Writes the man page from the program's own help with help2man: the
# program's --help is its description, and each command's --help a section
# of its own, so that the page says what the program says.
#   cmake -DPROGRAM=veltamore -DHELP2MAN=help2man -DOUTPUT=veltamore.1 -P man_page.cmake
set(commands hash manifest check merge)
set(name "hash files, write the manifest of a directory, check one")

function(run_help2man help_option result)
  execute_process(
    COMMAND ${HELP2MAN} --no-info --no-discard-stderr --name=${name}
            --help-option=${help_option} --version-option=--version ${PROGRAM}
    OUTPUT_VARIABLE page
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "help2man failed on '${PROGRAM} ${help_option}'")
  endif()
  set(${result} "${page}" PARENT_SCOPE)
endfunction()

# The examples end each help; help2man takes their lines for a paragraph
# to fill, which would run them together.
function(keep_example_lines text result)
  string(REGEX MATCH "\\.SS \"examples?:\"\n\\.IP\n" heading "${text}")
  if(heading)
    string(REPLACE "${heading}" "${heading}.nf\n" text "${text}")
    string(APPEND text ".fi\n")
  endif()
  set(${result} "${text}" PARENT_SCOPE)
endfunction()

# The usage line under the description, not run into it; and no word broken
# at the end of a line, so that every option is shown whole.
function(keep_usage_line text result)
  string(REPLACE "\nusage: " "\n.br\nusage: " text "${text}")
  set(${result} "${text}" PARENT_SCOPE)
endfunction()

run_help2man(--help page)
keep_example_lines("${page}" page)
keep_usage_line("${page}" page)
string(REPLACE "\n.SH NAME\n" "\n.nh\n.SH NAME\n" page "${page}")
# Each command's page without its title and name: what follows
# DESCRIPTION, as a section named after the command.
foreach(command IN LISTS commands)
  run_help2man("${command} --help" command_page)
  string(FIND "${command_page}" ".SH DESCRIPTION\n" start)
  if(start EQUAL -1)
    message(FATAL_ERROR "help2man wrote no description for '${command}'")
  endif()
  math(EXPR start "${start} + 16")
  string(SUBSTRING "${command_page}" ${start} -1 body)
  keep_example_lines("${body}" body)
  keep_usage_line("${body}" body)
  string(TOUPPER "veltamore ${command}" title)
  string(APPEND page ".SH \"${title}\"\n${body}")
endforeach()
string(APPEND page ".SH \"SEE ALSO\"\n.BR sha256sum (1)\n")
file(WRITE "${OUTPUT}" "${page}")
