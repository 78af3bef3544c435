#!/usr/bin/python3
"""An FTP server (pyftpdlib) whose file transfers misbehave on purpose.

  --cut-after N    reset the data connection of a transfer after N bytes; the final
                   reply is then "426 Connection closed; transfer aborted."
  --cut-by-name    cut like --cut-after, but only files whose name holds "cut-N", after N
                   bytes; --times then counts the downloads and the uploads of each file apart
  --orderly-close  end a cut with an orderly close instead of a reset, so that every byte
                   sent before the cut reaches the client
  --final-reply R  answer a transfer with R instead of its final reply
  --on COMMANDS    the transfer commands that misbehave (default RETR,STOR,APPE)
  --times K        how many transfers misbehave (default 1); later ones are normal
  --multi-line-opening
                   answer every RETR with an opening reply of three lines, as RFC 959
                   allows: the middle line without a reply code, the file's size on the
                   last ("150 (N bytes)")
  --refuse R       answer the first --times of the --on commands for each file name with
                   R (say "450 Busy.") before anything else happens
  --refuse-match X only names that hold the text X are refused (default: every name)
  --discard-cut    remove what a cut upload left on the server, as servers that keep no
                   partial files do
  --extra-bytes N  send N bytes more than the file holds (with --multi-line-opening the
                   opening reply still announces the file's own size)
  --store-half     keep only the first half of an upload that arrived whole, and still
                   answer "226"

Run with /usr/bin/python3, which has Debian's pyftpdlib.
"""
import os
import re
import socket
import struct

from pyftpdlib.handlers import DTPHandler, FTPHandler

from local_ftp import argument_parser, serve

CUT_NAME = re.compile(r"cut-(\d+)")


def parse_arguments():
    parser = argument_parser()
    cut = parser.add_mutually_exclusive_group()
    cut.add_argument("--cut-after", type=int)
    cut.add_argument("--cut-by-name", action="store_true")
    parser.add_argument("--orderly-close", action="store_true")
    parser.add_argument("--final-reply")
    parser.add_argument("--on", default="RETR,STOR,APPE")
    parser.add_argument("--times", type=int, default=1)
    parser.add_argument("--multi-line-opening", action="store_true")
    parser.add_argument("--refuse")
    parser.add_argument("--refuse-match", default="")
    parser.add_argument("--discard-cut", action="store_true")
    parser.add_argument("--extra-bytes", type=int, default=0)
    parser.add_argument("--store-half", action="store_true")
    return parser.parse_args()


def faulty_dtp_handler(args):
    commands = set(args.on.split(","))
    remaining = {}  # transfers still to misbehave, by what --times counts for

    class FaultyDTPHandler(DTPHandler):
        faulty = None  # decided once, by the first look at the transfer
        cut_after = args.cut_after
        cut_pending = False

        def is_faulty(self):
            if self.faulty is None:
                self.faulty = self.cmd_channel.current_command in commands and self.take_turn()
            return self.faulty

        # Counts this transfer against --times; False once the misbehaving ones are used up.
        def take_turn(self):
            counted_for = None
            if args.cut_by_name:
                match = CUT_NAME.search(os.path.basename(self.file_obj.name))
                if not match:
                    return False
                self.cut_after = int(match.group(1))
                counted_for = (self.receive, self.file_obj.name)
            left = remaining.get(counted_for, args.times)
            if left <= 0:
                return False
            remaining[counted_for] = left - 1
            return True

        def bytes_left(self):
            if not self.is_faulty() or self.cut_after is None:
                return None
            return max(0, self.cut_after - self.get_transmitted_bytes())

        # The cut runs from the loop, not from inside a send or a read of the channel.
        def schedule_cut(self):
            if not self.cut_pending:
                self.cut_pending = True
                self.ioloop.call_later(0, self.cut)

        def cut(self):
            if self._closed:
                return
            if not args.orderly_close:
                self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self._resp = (args.final_reply or "426 Connection closed; transfer aborted.", lambda *_: None)
            self.close()
            if args.discard_cut and self.receive:
                os.remove(self.file_obj.name)

        def send(self, data):
            left = self.bytes_left()
            if left is None:
                return DTPHandler.send(self, data)
            sent = DTPHandler.send(self, data[:left]) if left > 0 else 0
            if self.bytes_left() == 0:
                self.schedule_cut()
            return sent

        def handle_read(self):
            left = self.bytes_left()
            if left is None:
                return DTPHandler.handle_read(self)
            if left > 0:
                self.ac_in_buffer_size = min(DTPHandler.ac_in_buffer_size, left)
                DTPHandler.handle_read(self)
            if self.bytes_left() == 0:
                self.schedule_cut()

        handle_read_event = handle_read

        def push_with_producer(self, producer):
            DTPHandler.push_with_producer(self, producer)
            if args.extra_bytes and self.is_faulty():
                DTPHandler.push(self, b"x" * args.extra_bytes)

        def close(self):
            if args.final_reply and self._resp and not self.cut_pending and self.is_faulty():
                self._resp = (args.final_reply, self._resp[1])
            was_closed = self._closed
            DTPHandler.close(self)
            # Before the client's next command is read: its listing sees the half.
            if (args.store_half and not was_closed and self.receive and self.transfer_finished
                    and self.is_faulty()):
                os.truncate(self.file_obj.name, os.path.getsize(self.file_obj.name) // 2)

    return FaultyDTPHandler


def faulty_handler(options):
    commands = set(options.on.split(","))
    refusals = {}  # refusals made, by file name

    class FaultyHandler(FTPHandler):
        use_sendfile = False  # every byte must pass through send() to be counted
        current_command = None
        retrieved = None  # the path and size of the file RETR sends

        # The data channel does not always learn its command (not when it was connected
        # at PORT), so the control channel remembers the one it runs.
        def process_command(self, cmd, *args, **kwargs):
            self.current_command = cmd
            if self.refuses(cmd, args[0] if args else ""):
                # A refusal comes before any data connection, as with servers that
                # connect only for a transfer they take on: the one made at PORT goes
                # quietly.
                if self.data_channel is not None:
                    self.data_channel.close()
                self.respond(options.refuse)
                return
            FTPHandler.process_command(self, cmd, *args, **kwargs)

        def refuses(self, cmd, name):
            if not options.refuse or cmd not in commands or options.refuse_match not in name:
                return False
            made = refusals.get(name, 0)
            refusals[name] = made + 1
            return made < options.times

        def ftp_RETR(self, file):
            if os.path.isfile(file):
                self.retrieved = (os.path.basename(file), os.path.getsize(file))
            return FTPHandler.ftp_RETR(self, file)

        def respond(self, resp, *args, **kwargs):
            if (options.multi_line_opening and self.current_command == "RETR"
                    and self.retrieved and resp[:4] in ("125 ", "150 ")):
                code = resp[:3]
                name, size = self.retrieved
                resp = "%s-%s\r\nfor file %s\r\n%s (%d bytes)" % (code, resp[4:], name, code, size)
            FTPHandler.respond(self, resp, *args, **kwargs)

    return FaultyHandler


def main():
    args = parse_arguments()
    handler = faulty_handler(args)
    # Refused commands do not count as misbehaving transfers.
    handler.dtp_handler = faulty_dtp_handler(args) if not args.refuse else DTPHandler
    serve(handler, args)


if __name__ == "__main__":
    main()
