"""How tools/hacluster ends and speaks: a failure carries its message and
exit status up to the command line, which prints it on standard error."""
import sys


class Failure(Exception):
    """Ends the program with the message on standard error and the status."""

    def __init__(self, message, status=1):
        super().__init__(message)
        self.status = status


def say(message):
    print("hacluster: " + message, file=sys.stderr, flush=True)
