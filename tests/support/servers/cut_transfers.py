#!/usr/bin/python3
"""An FTP server for the tests that cuts transfers short on purpose.

The first download and the first upload of a file whose name holds "cut-N" (N a number
of bytes) end after N bytes: the server closes the data connection there, keeps what it
received, and answers 426. Every later transfer of that file runs whole, so a resumed
download ("REST" and "RETR") or a resumed upload ("APPE") completes it.

Usage: cut_transfers.py --port P --root R --user U --password W
"""
import argparse
import logging
import os
import re

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler
from pyftpdlib.ioloop import RetryError
from pyftpdlib.servers import FTPServer

CUT_NAME = re.compile(r"cut-(\d+)")
ALREADY_CUT = set()  # (direction, path) of the transfers cut so far
CUT_REPLY = "426 Connection cut by the test server."


class CuttingDTPHandler(DTPHandler):
    _limit = None
    _limit_known = False

    def limit(self):
        """The byte count at which this transfer ends, or None for a whole transfer."""
        if not self._limit_known and self.file_obj is not None:
            self._limit_known = True
            match = CUT_NAME.search(os.path.basename(self.file_obj.name))
            key = ("up" if self.receive else "down", self.file_obj.name)
            if match and key not in ALREADY_CUT:
                ALREADY_CUT.add(key)
                self._limit = int(match.group(1))
        return self._limit

    def cut(self):
        self._resp = (CUT_REPLY, logging.info)
        self.close()

    def send(self, data):
        limit = self.limit()
        if limit is None:
            return super().send(data)
        room = limit - self.tot_bytes_sent
        if room <= 0:
            self.cut()
            return 0
        return super().send(data[:room])

    def handle_read(self):
        limit = self.limit()
        if limit is None:
            return super().handle_read()
        try:
            chunk = self.recv(self.ac_in_buffer_size)
        except RetryError:
            return
        if not chunk:
            return
        room = limit - self.tot_bytes_received
        self.tot_bytes_received += len(chunk)
        self.file_obj.write(chunk[:room])
        if self.tot_bytes_received >= limit:
            self.cut()

    handle_read_event = handle_read


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    args = parser.parse_args()

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm="elradfmwMT")
    handler = FTPHandler
    handler.authorizer = authorizer
    handler.dtp_handler = CuttingDTPHandler
    handler.use_sendfile = False  # every byte goes through send(), where the cut happens
    server = FTPServer(("127.0.0.1", args.port), handler)
    server.serve_forever()


if __name__ == "__main__":
    main()
