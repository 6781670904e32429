# fish completion for veltamore: its commands, each command's options, and
# files or directories where they are asked for. Installed in
# share/fish/vendor_completions.d.

set -l commands hash manifest check merge
complete -c veltamore -f

complete -c veltamore -n "not __fish_seen_subcommand_from $commands" -a hash -d 'print the SHA-256 digest of each file'
complete -c veltamore -n "not __fish_seen_subcommand_from $commands" -a manifest -d 'print the digest of every file under a directory'
complete -c veltamore -n "not __fish_seen_subcommand_from $commands" -a check -d 'hash every file a list names and compare'
complete -c veltamore -n "not __fish_seen_subcommand_from $commands" -a merge -d 'merge sorted manifests into one'
complete -c veltamore -n "not __fish_seen_subcommand_from $commands" -s h -l help -d 'show the help and exit'
complete -c veltamore -n "not __fish_seen_subcommand_from $commands" -s V -l version -d 'show the version and exit'

complete -c veltamore -n "__fish_seen_subcommand_from hash" -F
complete -c veltamore -n "__fish_seen_subcommand_from hash" -s h -l help -d 'show the help and exit'
complete -c veltamore -n "__fish_seen_subcommand_from hash" -l tag -d 'write tag lines'
complete -c veltamore -n "__fish_seen_subcommand_from hash" -s z -l zero -d 'end each line with NUL'
complete -c veltamore -n "__fish_seen_subcommand_from hash" -s j -l jobs -x -d 'read N files at a time'

complete -c veltamore -n "__fish_seen_subcommand_from manifest" -a "(__fish_complete_directories)"
complete -c veltamore -n "__fish_seen_subcommand_from manifest" -s h -l help -d 'show the help and exit'
complete -c veltamore -n "__fish_seen_subcommand_from manifest" -s C -l directory -x -a "(__fish_complete_directories)" -d 'name files relative to DIR'
complete -c veltamore -n "__fish_seen_subcommand_from manifest" -l relative -d 'name files relative to the directory'
complete -c veltamore -n "__fish_seen_subcommand_from manifest" -s o -l output -r -F -d 'write to FILE'
complete -c veltamore -n "__fish_seen_subcommand_from manifest" -l tag -d 'write tag lines'
complete -c veltamore -n "__fish_seen_subcommand_from manifest" -l json -d 'write a JSON object of path to digest'
complete -c veltamore -n "__fish_seen_subcommand_from manifest" -s z -l zero -d 'end each line with NUL'
complete -c veltamore -n "__fish_seen_subcommand_from manifest" -s j -l jobs -x -d 'read N files at a time'
complete -c veltamore -n "__fish_seen_subcommand_from manifest" -l exclude -x -d 'leave out the entries that match the pattern'
complete -c veltamore -n "__fish_seen_subcommand_from manifest" -l exclude-from -r -F -d 'leave out what the patterns in FILE match'
complete -c veltamore -n "__fish_seen_subcommand_from manifest" -l no-follow -d 'do not follow links'
complete -c veltamore -n "__fish_seen_subcommand_from manifest" -s v -l verbose -d 'also name every entry left out on purpose'
complete -c veltamore -n "__fish_seen_subcommand_from manifest" -l no-progress -d 'show no progress line'
complete -c veltamore -n "__fish_seen_subcommand_from manifest" -s q -l quiet -d 'the same as --no-progress'
complete -c veltamore -n "__fish_seen_subcommand_from manifest" -l shard -x -d 'read only the files of shard I of N'
complete -c veltamore -n "__fish_seen_subcommand_from manifest" -l record-options -d 'begin with a comment line of the walk options'

complete -c veltamore -n "__fish_seen_subcommand_from check" -F
complete -c veltamore -n "__fish_seen_subcommand_from check" -s h -l help -d 'show the help and exit'
complete -c veltamore -n "__fish_seen_subcommand_from check" -s C -l directory -x -a "(__fish_complete_directories)" -d 'take the names in the list from inside DIR'
complete -c veltamore -n "__fish_seen_subcommand_from check" -l new -x -a "(__fish_complete_directories)" -d 'also report the files that are not listed'
complete -c veltamore -n "__fish_seen_subcommand_from check" -l ignore-missing -d 'say nothing of listed files that are gone'
complete -c veltamore -n "__fish_seen_subcommand_from check" -s q -l quiet -d 'print only failures'
complete -c veltamore -n "__fish_seen_subcommand_from check" -l status -d 'print nothing but errors'
complete -c veltamore -n "__fish_seen_subcommand_from check" -s w -l warn -d 'warn about each line that is not a digest line'
complete -c veltamore -n "__fish_seen_subcommand_from check" -l strict -d 'fail when a line is not a digest line'
complete -c veltamore -n "__fish_seen_subcommand_from check" -l allow-empty -d 'pass a list without any digest line'
complete -c veltamore -n "__fish_seen_subcommand_from check" -s z -l zero -d 'read a list whose lines end with NUL'
complete -c veltamore -n "__fish_seen_subcommand_from check" -l no-progress -d 'show no progress line'
complete -c veltamore -n "__fish_seen_subcommand_from check" -s j -l jobs -x -d 'read N files at a time'
complete -c veltamore -n "__fish_seen_subcommand_from check" -l exclude -x -d 'leave out the entries that match the pattern'
complete -c veltamore -n "__fish_seen_subcommand_from check" -l exclude-from -r -F -d 'leave out what the patterns in FILE match'
complete -c veltamore -n "__fish_seen_subcommand_from check" -l no-follow -d 'do not follow links'
complete -c veltamore -n "__fish_seen_subcommand_from check" -s v -l verbose -d 'also name every entry left out on purpose'
complete -c veltamore -n "__fish_seen_subcommand_from check" -l shard -x -d 'check only the lines of shard I of N'

complete -c veltamore -n "__fish_seen_subcommand_from merge" -F
complete -c veltamore -n "__fish_seen_subcommand_from merge" -s h -l help -d 'show the help and exit'
complete -c veltamore -n "__fish_seen_subcommand_from merge" -s o -l output -r -F -d 'write to FILE'
complete -c veltamore -n "__fish_seen_subcommand_from merge" -l tag -d 'require tag lines'
complete -c veltamore -n "__fish_seen_subcommand_from merge" -s z -l zero -d 'require lines that end with NUL'
