# fish completion for brindlemark-cli. Each option is one line; an option with a fixed set of
# values gets -x -a 'one two'.

# PATH_ONE and PATH_TWO are directories or snapshot files (named *.snapshot here); the first may
# be a subcommand.
complete -c brindlemark-cli -n 'not __fish_seen_subcommand_from snapshot verify' -f -a '(__fish_complete_directories) (for f in (commandline -ct)*.snapshot; test -f $f; and echo $f; end)'
complete -c brindlemark-cli -n __fish_use_subcommand -f -a snapshot -d 'Record a tree into a snapshot file'
complete -c brindlemark-cli -n __fish_use_subcommand -f -a verify -d 'Report what changed in a tree since its snapshot'

# export --format sha256sum SNAPSHOT.
complete -c brindlemark-cli -n '__fish_use_subcommand' -a export -d 'Write a snapshot as a checksum list'
complete -c brindlemark-cli -n '__fish_seen_subcommand_from export' -F
complete -c brindlemark-cli -n '__fish_seen_subcommand_from export' -l format -x -a 'sha256sum' -d 'The format of the list'

complete -c brindlemark-cli -s o -l options -x -d 'The whole option word, hex with 0x or decimal'
complete -c brindlemark-cli -l compare -x -a 'size content mtime atime btime attributes readonly hidden system archive mode owner group xattrs acl none' -d 'The tests of files and directories'
complete -c brindlemark-cli -l compare-files -x -a 'size content mtime atime btime attributes readonly hidden system archive mode owner group xattrs acl none' -d 'The tests of files'
complete -c brindlemark-cli -l compare-dirs -x -a 'size content mtime atime btime attributes readonly hidden system archive mode owner group xattrs acl none' -d 'The tests of directories'
complete -c brindlemark-cli -l no-cross-check -d 'Scan path one only'
complete -c brindlemark-cli -l no-recurse -d 'Do not walk into subdirectories'
complete -c brindlemark-cli -l similarities -d 'List the pairs found equal, not the differences'
complete -c brindlemark-cli -l detect-moves -d 'A file moved between the trees is one row'
complete -c brindlemark-cli -l threads -x -d 'List and compare on N threads'
complete -c brindlemark-cli -l exclude -x -d 'Leave out what the pattern matches'
complete -c brindlemark-cli -l include -x -d 'Bring back what the pattern matches'
complete -c brindlemark-cli -l exclude-from -r -F -d 'The patterns of a file, one a line'
complete -c brindlemark-cli -l exclude-per-directory -r -d 'The pattern files of this name in each directory'
complete -c brindlemark-cli -l time-tolerance -x -d 'Times that differ by no more are equal'
complete -c brindlemark-cli -l ignore-hour-shift -d 'Times that differ by an hour are equal'
complete -c brindlemark-cli -n 'not __fish_seen_subcommand_from verify' -l format -x -a 'tsv csv jsonl status' -d 'The output format'
complete -c brindlemark-cli -l name-only -d 'Print the paths below the roots alone'
complete -c brindlemark-cli -s z -l null -d 'End fields with NUL and rows with two'
complete -c brindlemark-cli -l lf -d 'End lines with LF alone'
complete -c brindlemark-cli -l crlf -d 'End lines with CR LF'
complete -c brindlemark-cli -l color -x -a 'never always auto' -d 'Colour each line by its state'
complete -c brindlemark-cli -l csv-formula-guard -d 'Put a \' before csv paths a spreadsheet would take for a formula'
complete -c brindlemark-cli -l relative -d 'Print the paths below the roots'
complete -c brindlemark-cli -s q -l quiet -d 'Print nothing; exit 1 at the first difference'
complete -c brindlemark-cli -l summary -d 'Print the counts of same and different pairs'
complete -c brindlemark-cli -l progress -d 'Show progress on standard error'
complete -c brindlemark-cli -l no-progress -d 'Never show progress'
complete -c brindlemark-cli -l ssh -x -d 'The command that reaches the host of an ssh:// side'
complete -c brindlemark-cli -l remote-cli -x -d 'The program that makes the snapshot on the host'
complete -c brindlemark-cli -s h -l help -d 'Show the help and exit'
complete -c brindlemark-cli -l version -d 'Show the version and exit'

# brindlemark-cli snapshot [OPTION]... ROOT FILE: a directory, then the file to write.
complete -c brindlemark-cli -n '__fish_seen_subcommand_from snapshot' -F
complete -c brindlemark-cli -n '__fish_seen_subcommand_from snapshot' -l hash -x -a 'xxh3-128 sha256' -d 'The digest of file contents'
complete -c brindlemark-cli -n '__fish_seen_subcommand_from snapshot' -l exclude -x -d 'Leave out what the pattern matches'
complete -c brindlemark-cli -n '__fish_seen_subcommand_from snapshot' -l include -x -d 'Bring back what the pattern matches'
complete -c brindlemark-cli -n '__fish_seen_subcommand_from snapshot' -l exclude-from -r -F -d 'The patterns of a file, one a line'
complete -c brindlemark-cli -n '__fish_seen_subcommand_from snapshot' -l reuse -r -F -d 'Take unchanged files\' digests from an older snapshot'
complete -c brindlemark-cli -n '__fish_seen_subcommand_from snapshot' -l verify-sample -x -d 'Read this share of the reused files all the same'
complete -c brindlemark-cli -n '__fish_seen_subcommand_from snapshot' -l sample-seed -x -d 'Pick the sample from this number'
complete -c brindlemark-cli -n '__fish_seen_subcommand_from snapshot' -l progress -d 'Show progress on standard error'
complete -c brindlemark-cli -n '__fish_seen_subcommand_from snapshot' -l no-progress -d 'Never show progress'
complete -c brindlemark-cli -n '__fish_seen_subcommand_from snapshot' -l help -d 'Show the help and exit'

# brindlemark-cli verify [OPTION]... SNAPSHOT [ROOT]: a snapshot file, then a directory.
complete -c brindlemark-cli -n '__fish_seen_subcommand_from verify' -F
complete -c brindlemark-cli -n '__fish_seen_subcommand_from verify' -l format -x -a 'text jsonl' -d 'The report or JSON lines'
complete -c brindlemark-cli -n '__fish_seen_subcommand_from verify' -l threads -x -d 'List, compare and read on N threads'
complete -c brindlemark-cli -n '__fish_seen_subcommand_from verify' -l progress -d 'Show progress on standard error'
complete -c brindlemark-cli -n '__fish_seen_subcommand_from verify' -l no-progress -d 'Never show progress'
complete -c brindlemark-cli -n '__fish_seen_subcommand_from verify' -l help -d 'Show the help and exit'
