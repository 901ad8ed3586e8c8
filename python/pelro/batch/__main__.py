"""The command line of pelro.batch: ``python3 -m pelro.batch process|study ...``."""

import sys

from . import _cli

if __name__ == "__main__":
    sys.exit(_cli.main())
