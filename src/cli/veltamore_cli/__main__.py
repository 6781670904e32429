import sys

from veltamore_cli import main

sys.exit(main())
