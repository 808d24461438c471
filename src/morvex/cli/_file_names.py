"""How the command line names files: ``-`` for standard input or output, and
the suffix of encrypted files. Apart from the commands, so that the parser
reads them without loading any command."""

STDIO = "-"  # the name of standard input or output on the command line
ENCRYPTED_SUFFIX = ".mvx"
