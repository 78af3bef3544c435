#!/usr/bin/python3
"""An FTP server (pyftpdlib) whose data connections move at most --rate bytes a second,
so that a test can act while a transfer runs.

Run with /usr/bin/python3, which has Debian's pyftpdlib.
"""
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler

from local_ftp import argument_parser, serve


def main():
    parser = argument_parser()
    parser.add_argument("--rate", type=int, default=64 * 1024)
    args = parser.parse_args()

    class Throttled(ThrottledDTPHandler):
        read_limit = args.rate
        write_limit = args.rate

    class Handler(FTPHandler):
        dtp_handler = Throttled

    serve(Handler, args)


if __name__ == "__main__":
    main()
