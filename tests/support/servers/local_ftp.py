"""What the test FTP servers share: the account they serve and serving it on 127.0.0.1."""
import argparse

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.servers import FTPServer


def argument_parser():
    """A parser with the server's port and its one account (user, password, root)."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    return parser


def serve(handler, args):
    """Serves the account with full rights through the handler class until killed."""
    handler.authorizer = DummyAuthorizer()
    handler.authorizer.add_user(args.user, args.password, args.root, perm="elradfmwMT")
    FTPServer(("127.0.0.1", args.port), handler).serve_forever()
