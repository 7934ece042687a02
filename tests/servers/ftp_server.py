#!/usr/bin/python3
"""FTP test server on 127.0.0.1 (pyftpdlib), started by the C++ test fixture.

Serves --root to the user --user/--password (list, read, write, delete, rename, make and
remove folders) and to anonymous read-only, in passive and active mode. A file whose name
starts with "slow-" is sent at SLOW_RATE bytes per second, evenly. Binds a free port,
writes it as a decimal line to the file descriptor --ready-fd and closes that descriptor;
every command and reply is logged to stderr. Exits when its parent process goes away.
"""

import argparse
import logging
import os
import threading
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer


SLOW_RATE = 256 * 1024


class DataHandler(ThrottledDTPHandler):
    """Sends "slow-..." files in small pieces, paced to SLOW_RATE on average."""

    def send(self, data):
        name = os.path.basename(getattr(getattr(self, "file_obj", None), "name", "") or "")
        if not name.startswith("slow-"):
            return DTPHandler.send(self, data)
        sent = DTPHandler.send(self, data[:8192])
        now = time.monotonic()
        if not hasattr(self, "_paced_since"):
            self._paced_since, self._paced = now, 0
        self._paced += sent
        ahead = self._paced_since + self._paced / SLOW_RATE - now
        if ahead > 0.005:
            def resume():
                self.add_channel(events=self.ioloop.WRITE)

            self.del_channel()
            self._cancel_throttler()
            self._throttler = self.ioloop.call_later(ahead, resume, _errback=self.handle_error)
        return sent


def exit_with_parent():
    parent = os.getppid()

    def watch():
        while os.getppid() == parent:
            time.sleep(0.2)
        os._exit(0)

    threading.Thread(target=watch, daemon=True).start()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--ready-fd", type=int, required=True)
    args = parser.parse_args()

    exit_with_parent()
    logging.basicConfig(level=logging.DEBUG, format="%(asctime)s %(message)s")

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm="elradfmwMT")
    authorizer.add_anonymous(args.root, perm="elr")

    class Handler(FTPHandler):
        pass

    Handler.authorizer = authorizer
    Handler.dtp_handler = DataHandler
    Handler.banner = "Quillet test FTP server ready."
    server = FTPServer(("127.0.0.1", 0), Handler)
    server.max_cons = 256

    port = server.socket.getsockname()[1]
    os.write(args.ready_fd, b"%d\n" % port)
    os.close(args.ready_fd)
    server.serve_forever(handle_exit=False)


if __name__ == "__main__":
    main()
