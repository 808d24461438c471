"""``python -m morvex``: the morvex command line."""

import sys

from morvex.cli import main

sys.exit(main())
