#!/usr/bin/python3
"""An FTP server (pyftpdlib) whose data connections move at most --rate bytes a second,
so that a test can act while a transfer runs.

Run with /usr/bin/python3, which has Debian's pyftpdlib.
"""
import argparse

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--rate", type=int, default=64 * 1024)
    args = parser.parse_args()

    class Throttled(ThrottledDTPHandler):
        read_limit = args.rate
        write_limit = args.rate

    class Handler(FTPHandler):
        dtp_handler = Throttled

    Handler.authorizer = DummyAuthorizer()
    Handler.authorizer.add_user(args.user, args.password, args.root, perm="elradfmwMT")
    FTPServer(("127.0.0.1", args.port), Handler).serve_forever()


if __name__ == "__main__":
    main()
