# fish completion for brindlemark-cli. Each option is one line; an option with a fixed set of
# values gets -x -a 'one two'.

# PATH_ONE and PATH_TWO are directories.
complete -c brindlemark-cli -f -a '(__fish_complete_directories)'

complete -c brindlemark-cli -s o -l options -x -d 'The whole option word, hex with 0x or decimal'
complete -c brindlemark-cli -l similarities -d 'List the pairs found equal, not the differences'
complete -c brindlemark-cli -l summary -d 'Print the counts of same and different pairs'
complete -c brindlemark-cli -l progress -d 'Show progress on standard error'
complete -c brindlemark-cli -l no-progress -d 'Never show progress'
complete -c brindlemark-cli -s h -l help -d 'Show the help and exit'
complete -c brindlemark-cli -l version -d 'Show the version and exit'
